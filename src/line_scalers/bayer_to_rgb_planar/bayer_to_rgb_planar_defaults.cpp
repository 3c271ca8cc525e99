// SPDX-License-Identifier: Apache-2.0
// The built-in scaler table and its six kernels: the plain demosaic, the demosaic with 2x and 4x
// horizontal filtering, and the vertical copy and 2x and 4x filters.
//
// Every kernel writes whole 128-byte vectors at 128-byte aligned addresses, the last partial
// vector of a row in full. The arithmetic runs in 16- and 32-bit lanes; no sum can reach 32768
// and every result fits a byte, so the outputs are exact weighted sums rounded down.
#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_defaults.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "utils/bayer.h"
#include "utils/buffer_utils.h"
#include "utils/numeric_utils.h"
#include "vec_avx2.h"

namespace Tarvo {

void transform_to_bggr(const tarvo_format_t format, const uint8_t* src_bayer, int src_stride,
                       const uint8_t** src0, const uint8_t** src1, uint8_t** dst_r, uint8_t** dst_g,
                       uint8_t** dst_b) {
  (void)dst_g;
  const unsigned f = static_cast<unsigned>(format);
  const ptrdiff_t first_line_offset = f > 1u ? src_stride : 0;
  const ptrdiff_t second_line_offset = f > 1u ? 0 : src_stride;
  *src0 = src_bayer + first_line_offset;
  *src1 = src_bayer + second_line_offset;
  if ((f | 2u) == 3u) {
    uint8_t* t = *dst_r;
    *dst_r = *dst_b;
    *dst_b = t;
  }
}

namespace {

constexpr size_t kVecAlign = 128;

inline bool stride_ok(uint32_t stride, uint32_t multiple) {
  return stride != 0 && stride % multiple == 0;
}

// Byte weights repeating every four bytes, or every two.
VEC_INLINE vec16_t weights4(uint8_t w0, uint8_t w1, uint8_t w2, uint8_t w3) {
  const uint32_t group = static_cast<uint32_t>(w0) | static_cast<uint32_t>(w1) << 8 |
                         static_cast<uint32_t>(w2) << 16 | static_cast<uint32_t>(w3) << 24;
  return (vec16_t)(vec16s_t{} + group);
}

VEC_INLINE vec16_t weights2(uint8_t w0, uint8_t w1) { return weights4(w0, w1, w0, w1); }

// ---------------------------------------------------------------------------------------------
// Plain demosaic.

int demosaic_hls_simd(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b, const uint8_t* src_bayer,
                      const frame_params_t& input, const frame_params_t& output) {
  if (!stride_ok(input.stride, 128)) return 1;
  if (!stride_ok(output.stride, 128)) return 2;
  if (!is_aligned(src_bayer, kVecAlign)) return 3;
  if (!is_aligned(dst_r, kVecAlign)) return 4;
  if (!is_aligned(dst_g, kVecAlign)) return 5;
  if (!is_aligned(dst_b, kVecAlign)) return 6;
  if (align_up<uint64_t>(output.res.width, kVecAlign) > output.stride) return 7;
  if (input.res.width != 2u * static_cast<uint64_t>(output.res.width)) return 8;

  const uint32_t n = (output.res.width + 127u) / 128u;
  if (n == 0) return 0;

  const uint8_t* src0;
  const uint8_t* src1;
  transform_to_bggr(input.format, src_bayer, static_cast<int>(input.stride), &src0, &src1, &dst_r,
                    &dst_g, &dst_b);
  for (size_t i = 0; i < 8 * size_t{n}; ++i) {
    // 16 pixels from 32 bytes of each line.
    const vec16_t a0 = vec16_load(src0 + 32 * i), a1 = vec16_load(src0 + 32 * i + 16);
    const vec16_t b0 = vec16_load(src1 + 32 * i), b1 = vec16_load(src1 + 32 * i + 16);
    vec16_store(dst_b + 16 * i, vec16_even(a0, a1));
    vec16_store(dst_g + 16 * i, vec16_odd(a0, a1));
    vec16_store(dst_r + 16 * i, vec16_odd(b0, b1));
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Per-vector horizontal filters, on vectors held as 16-byte parts in memory. x[i] is cur[i],
// with prev below lane 0 and next above lane 127. The neighbours of a part inside cur are read
// with unaligned loads; those of the first and the last part come from prev and next by shifts.

// h[k] = (x[2k - 1] + 3 x[2k] + 3 x[2k + 1] + x[2k + 2]) >> 3, k = 0 to 63, formed in 16-bit
// lane k: the lane holds x[2k], x[2k + 1] in cur, x[2k - 2], x[2k - 1] in the vector two bytes
// lower and x[2k + 2], x[2k + 3] in the vector two bytes higher.
VEC_INLINE vec_parts_t process_2x_parts(const vec_parts_t& prev, const vec_parts_t& cur,
                                        const vec_parts_t& next, const vec_parts_t& prev_result) {
  vec16h_t h[8];
  VEC_FOR_PARTS(j) {
    const vec16_t c = cur.p[j];
    const vec16_t lower = j == 0 ? vec16_align<14>(prev.p[7], c) : vec16_load_at(cur, 16 * j - 2);
    const vec16_t upper = j == 7 ? vec16_align<2>(c, next.p[0]) : vec16_load_at(cur, 16 * j + 2);
    h[j] = (vec16_maddubs(c, weights2(3, 3)) + vec16_maddubs(lower, weights2(0, 1)) +
            vec16_maddubs(upper, weights2(1, 0))) >>
           3;
  }
  vec_parts_t r;
  _Pragma("GCC unroll 4") for (int j = 0; j < 4; ++j) {
    r.p[j] = prev_result.p[j + 4];
    r.p[j + 4] = vec16_pack16(h[2 * j], h[2 * j + 1]);
  }
  return r;
}

// h[k] = (sum over t of w[t] x[4k - 3 + t]) >> 6, k = 0 to 31, w = 1 3 6 10 12 12 10 6 3 1. With
// the 32-bit lanes as groups of four samples, output k takes bytes 1 to 3 of group k - 1
// (weights 1, 3, 6), all of group k (10, 12, 12, 10) and bytes 0 to 2 of group k + 1 (6, 3, 1):
// byte products summed in pairs into 16-bit lanes, then the two lanes of each group.
VEC_INLINE vec16s_t process_4x_part(const vec_parts_t& prev, const vec_parts_t& cur,
                                    const vec_parts_t& next, int j) {
  const vec16_t c = cur.p[j];
  const vec16_t lower = j == 0 ? vec16_align<12>(prev.p[7], c) : vec16_load_at(cur, 16 * j - 4);
  const vec16_t upper = j == 7 ? vec16_align<4>(c, next.p[0]) : vec16_load_at(cur, 16 * j + 4);
  const vec16h_t pairs = vec16_maddubs(lower, weights4(0, 1, 3, 6)) +
                         vec16_maddubs(c, weights4(10, 12, 12, 10)) +
                         vec16_maddubs(upper, weights4(6, 3, 1, 0));
  return vec16_madd16(pairs, vec16h_t{} + 1) >> 6;
}

VEC_INLINE vec_parts_t process_4x_parts(const vec_parts_t& prev, const vec_parts_t& cur,
                                        const vec_parts_t& next, const vec_parts_t& prev_result) {
  vec_parts_t r;
  _Pragma("GCC unroll 6") for (int j = 0; j < 6; ++j) r.p[j] = prev_result.p[j + 2];
  // Each half of the 32 new outputs is packed as soon as it is formed.
  _Pragma("GCC unroll 2") for (int half = 0; half < 2; ++half) {
    const vec16h_t a = vec16_pack32(process_4x_part(prev, cur, next, 4 * half),
                                    process_4x_part(prev, cur, next, 4 * half + 1));
    const vec16h_t b = vec16_pack32(process_4x_part(prev, cur, next, 4 * half + 2),
                                    process_4x_part(prev, cur, next, 4 * half + 3));
    r.p[6 + half] = vec16_pack16(a, b);
  }
  return r;
}

}  // namespace

vec128_t process_2x(const vec128_t* v_prev, const vec128_t* v_cur, const vec128_t* v_next,
                    vec128_t v_prev_result) {
  return vec_join(process_2x_parts(vec_load_parts(v_prev), vec_load_parts(v_cur),
                                   vec_load_parts(v_next), vec_split(v_prev_result)));
}

vec128_t process_4x(const vec128_t* v_prev, const vec128_t* v_cur, const vec128_t* v_next,
                    vec128_t v_prev_result) {
  return vec_join(process_4x_parts(vec_load_parts(v_prev), vec_load_parts(v_cur),
                                   vec_load_parts(v_next), vec_split(v_prev_result)));
}

namespace {

// ---------------------------------------------------------------------------------------------
// Demosaic with horizontal filtering.
//
// The filters read the normalised lines as they are, without de-interleaving them: 16-bit lane i
// of the first line holds blue sample i in its low byte and green sample i in its high byte, and
// the odd bytes of the second line are the red samples. A mask or a shift leaves one plane's
// samples in 16-bit lanes, and a 16-bit multiply-add with the taps of two neighbouring samples
// gives 32-bit partial sums; the neighbours come from unaligned loads at small byte offsets.
// The line is handled in units of 2 * factor * L::kBytes bytes, each giving L::kBytes outputs
// per plane. Units whose loads would reach past either end of the line read a small copy of
// that end instead, extended with the first or the last quad's samples.
//
// The code is written over a lane set L (VecLanes16, or VecLanes32 where the processor has
// AVX2); within each 16-byte half of a part the arithmetic is the same. It is inlined into the
// flattened entry points of each lane set.

// Sample loads of one plane: the low or the high byte of each 16-bit lane at p.
enum class Plane { kLo, kHi };

template <class L, Plane kPlane>
inline typename L::h samples(const uint8_t* p) {
  if constexpr (kPlane == Plane::kLo) {
    return L::lo(p);
  } else {
    return L::hi(p);
  }
}

// Four vectors of 32-bit sums, in output order, shifted right and narrowed to bytes: per half,
// the packs take the lanes of their two operands in turn.
template <class L, int kShift>
inline typename L::b narrow_sums(const typename L::s* s) {
  return L::pack16(L::pack32(s[0], s[1]) >> kShift, L::pack32(s[2], s[3]) >> kShift);
}

// 2x, one plane of one unit (4 parts of each line): outputs 0 to 4 * L::kBytes / 4 - 1. In each
// 16-byte half of a part (8 samples), 32-bit lane k is the sum of output k of that half,
// x[2k - 1] + 3 x[2k] + 3 x[2k + 1] + x[2k + 2], from the lanes at offsets -1 and +1.
template <class L, Plane kPlane, class Parts>
inline typename L::b filter_2x_plane(const Parts& parts) {
  typename L::s s[4];
  _Pragma("GCC unroll 4") for (int j = 0; j < 4; ++j) {
    const uint8_t* q = parts.at(j);
    s[j] = L::madd(samples<L, kPlane>(q - 2), L::taps(1, 3, 1, 3)) +
           L::madd(samples<L, kPlane>(q + 2), L::taps(3, 1, 3, 1));
  }
  return L::order_groups4(narrow_sums<L, 3>(s));
}

// 2x, blue and green of one unit of the first line, with byte shuffles: each 16-byte half of a
// part is dealt into its 8 blue and its 8 green samples, so that one byte multiply-add takes the
// taps of both planes. In the half, 16-bit lane k (k < 4) becomes the sum of blue output k and
// lane 4 + k that of green output k: x[2k - 1] + 3 x[2k] from the samples at offset -1 and
// 3 x[2k + 1] + x[2k + 2] from those at +1.
template <class L, class Parts>
inline void filter_2x_blue_green(typename L::b* blue, typename L::b* green, const Parts& parts) {
  typename L::h s[4];
  _Pragma("GCC unroll 4") for (int j = 0; j < 4; ++j) {
    const uint8_t* q = parts.at(j);
    s[j] = (L::maddubs(L::deal(L::loadu(q - 2)), L::weights2(1, 3)) +
            L::maddubs(L::deal(L::loadu(q + 2)), L::weights2(3, 1))) >>
           3;
  }
  // Per half, groups of four bytes: blue and green of part 0, then of part 1 (and 2, 3).
  const typename L::b p01 = L::pack16(s[0], s[1]), p23 = L::pack16(s[2], s[3]);
  *blue = L::order_groups4(L::even_groups4(p01, p23));
  *green = L::order_groups4(L::odd_groups4(p01, p23));
}

// 2x, red of one unit of the second line, with byte shuffles: the red samples (odd bytes) of
// two parts are dealt into one vector, per half those of the first part then of the second, and
// byte multiply-adds form the sums as for blue and green.
template <class L, class Parts>
inline typename L::b filter_2x_red(const Parts& parts) {
  typename L::h s[2];
  _Pragma("GCC unroll 2") for (int j = 0; j < 2; ++j) {
    const uint8_t* q0 = parts.at(2 * j);
    const uint8_t* q1 = parts.at(2 * j + 1);
    const typename L::b lower = L::hi_halves(L::deal(L::loadu(q0 - 2)), L::deal(L::loadu(q1 - 2)));
    const typename L::b upper = L::hi_halves(L::deal(L::loadu(q0 + 2)), L::deal(L::loadu(q1 + 2)));
    s[j] = (L::maddubs(lower, L::weights2(1, 3)) + L::maddubs(upper, L::weights2(3, 1))) >> 3;
  }
  return L::order_groups4(L::pack16(s[0], s[1]));
}

// 4x, one plane of one unit (8 parts of each line). Output k takes samples 4k - 3 to 4k + 6;
// each 16-byte half of a part (8 samples) gives two outputs as two 32-bit partial sums each,
// from the lanes at offsets -3, +1 and +5. With 16-byte parts the lanes at +5 of one part are
// the lanes at -3 of the next. Pairs of partial sums are then added in 16 bits.
template <class L, Plane kPlane, class Parts>
inline typename L::b filter_4x_plane(const Parts& parts) {
  const typename L::h w_lo = L::taps(1, 3, 6, 10), w_mid = L::taps(12, 12, 10, 6),
                      w_hi = L::taps(3, 1, 0, 0);
  typename L::h lo = samples<L, kPlane>(parts.at(0) - 6);
  typename L::s partial[2], s[4];
  _Pragma("GCC unroll 8") for (int j = 0; j < 8; ++j) {
    const uint8_t* q = parts.at(j);
    if ((L::kBytes != 16 || !Parts::kContiguous) && j > 0) lo = samples<L, kPlane>(q - 6);
    const typename L::h hi = samples<L, kPlane>(q + 10);
    partial[j & 1] =
        L::madd(lo, w_lo) + L::madd(samples<L, kPlane>(q + 2), w_mid) + L::madd(hi, w_hi);
    lo = hi;
    if (j & 1) s[j / 2] = L::madd(L::pack32(partial[0], partial[1]), L::ones());
  }
  return L::order_groups2(narrow_sums<L, 6>(s));
}

// Where the parts of a unit are read: in place, one after another...
template <class L>
struct InPlace {
  static constexpr bool kContiguous = true;
  const uint8_t* p;
  const uint8_t* at(int j) const { return p + L::kBytes * j; }
};

// ... or each from its own copy of the line around it.
struct Scattered {
  static constexpr bool kContiguous = false;
  const uint8_t* const* p;
  const uint8_t* at(int j) const { return p[j]; }
};

// 4x, blue and green of one unit of the first line, with byte shuffles. Each 16-byte half of a
// part (8 samples, outputs 0 and 1) is dealt into its blue and green samples at the offsets -3
// and +1; byte multiply-adds with the first eight taps leave, per plane, four 16-bit partial
// sums of each output, which pair sums reduce to two per output, in the order blue 0, green 0,
// blue 1, green 1. The last two taps of each output (samples 5, 6 and 9, 10) are gathered from
// the samples at +5 into that order, added, and a last pair sum gives the 32-bit sums.
template <class L, class Parts>
inline void filter_4x_blue_green(typename L::b* blue, typename L::b* green, const Parts& parts) {
  const typename L::b w8 = L::weights8(1, 3, 6, 10, 12, 12, 10, 6);
  const typename L::b w_last = L::weights8(3, 1, 0, 0, 3, 1, 0, 0);
  constexpr uint8_t z = 0x80;  // a zero byte
  const typename L::b last_pairs = L::weights8(0, 2, z, z, 1, 3, z, z);
  const typename L::b last_pairs_hi = L::weights8(8, 10, z, z, 9, 11, z, z);
  const typename L::b last_idx = L::lo_halves(last_pairs, last_pairs_hi);
  typename L::h packed[4];
  typename L::s f[2];
  _Pragma("GCC unroll 8") for (int j = 0; j < 8; ++j) {
    const uint8_t* q = parts.at(j);
    const typename L::h u0 = L::maddubs(L::deal(L::loadu(q - 6)), w8);
    const typename L::h u1 = L::maddubs(L::deal(L::loadu(q + 2)), w8);
    const typename L::h last = L::maddubs(L::shuffle(L::loadu(q + 10), last_idx), w_last);
    f[j & 1] = L::madd(L::pack32(L::madd(u0, L::ones()), L::madd(u1, L::ones())) + last, L::ones());
    if (j & 1) packed[j / 2] = L::pack32(f[0], f[1]) >> 6;
  }
  // Per half: bytes blue, green, blue, green of parts 0 to 3 (and 4 to 7), dealt into the four
  // parts' blue then green bytes.
  const typename L::b d0 = L::deal(L::pack16(packed[0], packed[1]));
  const typename L::b d1 = L::deal(L::pack16(packed[2], packed[3]));
  *blue = L::order_groups2(L::lo_halves(d0, d1));
  *green = L::order_groups2(L::hi_halves(d0, d1));
}

// One unit of both lines into L::kBytes outputs of each row.
template <class L, int kFactor, class Parts>
inline void filter_unit(uint8_t* out_r, uint8_t* out_g, uint8_t* out_b, const Parts& l0,
                        const Parts& l1) {
  if constexpr (kFactor == 2 && L::kByteShuffles) {
    typename L::b blue, green;
    filter_2x_blue_green<L>(&blue, &green, l0);
    L::store(out_b, blue);
    L::store(out_g, green);
    L::store(out_r, filter_2x_red<L>(l1));
  } else if constexpr (kFactor == 2) {
    L::store(out_b, filter_2x_plane<L, Plane::kLo>(l0));
    L::store(out_g, filter_2x_plane<L, Plane::kHi>(l0));
    L::store(out_r, filter_2x_plane<L, Plane::kHi>(l1));
  } else if constexpr (L::kByteShuffles) {
    typename L::b blue, green;
    filter_4x_blue_green<L>(&blue, &green, l0);
    L::store(out_b, blue);
    L::store(out_g, green);
    L::store(out_r, filter_4x_plane<L, Plane::kHi>(l1));
  } else {
    L::store(out_b, filter_4x_plane<L, Plane::kLo>(l0));
    L::store(out_g, filter_4x_plane<L, Plane::kHi>(l0));
    L::store(out_r, filter_4x_plane<L, Plane::kHi>(l1));
  }
}

// Bytes from `from` to `to` (even) of the line extended on both sides, into buf: before byte 0
// the first quad's two bytes repeat, from byte `width` (even) on the last quad's. The copy and
// the fills run in whole 16-byte moves: buf must hold to - from + 15 bytes, and the line must be
// readable up to `width` rounded up to 16 bytes.
inline void stage_line(uint8_t* buf, const uint8_t* line, ptrdiff_t from, ptrdiff_t to,
                       ptrdiff_t width) {
  const auto fill = [](uint8_t* p, ptrdiff_t n, const uint8_t* pair) {
    const uint32_t two = 0x10001u * (static_cast<uint32_t>(pair[0]) | uint32_t{pair[1]} << 8);
    const vec16_t v = (vec16_t)(vec16s_t{} + two);
    for (ptrdiff_t i = 0; i < n; i += 16) vec16_storeu(p + i, v);
  };
  const ptrdiff_t mid_from = std::max<ptrdiff_t>(from, 0);
  const ptrdiff_t mid_to = std::min(to, width);
  if (from < 0) fill(buf, -from, line);
  for (ptrdiff_t i = mid_from; i < mid_to; i += 16)
    vec16_storeu(buf + (i - from), vec16_loadu(line + i));
  const ptrdiff_t right = std::max(from, width);
  if (to > right) fill(buf + (right - from), to - right, line + width - 2);
}

// The checks of the two filtered kernels, in order; 0 when all pass.
int check_filter_hls(const uint8_t* dst_r, const uint8_t* dst_g, const uint8_t* dst_b,
                     const uint8_t* src_bayer, const frame_params_t& input,
                     const frame_params_t& output, uint32_t factor) {
  if (!is_bayer(input.format)) return 1;
  if (!stride_ok(input.stride, 256)) return 3;
  if (!stride_ok(output.stride, 128)) return 4;
  if (!is_aligned(src_bayer, kVecAlign)) return 5;
  if (!is_aligned(dst_r, kVecAlign)) return 6;
  if (!is_aligned(dst_g, kVecAlign)) return 7;
  if (!is_aligned(dst_b, kVecAlign)) return 8;
  if (align_up<uint64_t>(output.res.width, kVecAlign) > output.stride) return 9;
  if (input.res.width != 2u * factor * static_cast<uint64_t>(output.res.width)) return 10;
  return 0;
}

// The shared body of the two filtered kernels, after the checks, for a non-zero width.
template <class L, int kFactor>
inline void demosaic_filter_hls(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                const uint8_t* src_bayer, const frame_params_t& input) {
  // Units of kUnit bytes per line, L::kBytes outputs per plane each; every 256-byte piece of
  // the line is computed, the padding past the last quad holding the last quad's samples. A
  // unit is kUnit / L::kBytes parts, whose loads reach at most kMargin bytes beyond the part.
  constexpr ptrdiff_t kUnit = 2 * kFactor * L::kBytes;
  constexpr ptrdiff_t kPart = L::kBytes;
  constexpr int kParts = static_cast<int>(kUnit / kPart);
  constexpr ptrdiff_t kOut = L::kBytes;
  constexpr ptrdiff_t kMargin = 16;
  const ptrdiff_t w = input.res.width;
  const ptrdiff_t num_units = (w + 255) / 256 * (256 / kUnit);
  // Units 1 to direct - 1 read the lines in place; their loads stay below byte w.
  const ptrdiff_t direct = w >= kUnit + kMargin ? (w - kMargin) / kUnit : 0;

  const uint8_t* src0;
  const uint8_t* src1;
  transform_to_bggr(input.format, src_bayer, static_cast<int>(input.stride), &src0, &src1, &dst_r,
                    &dst_g, &dst_b);
  const uint8_t* const lines[2] = {src0, src1};

  // The other units read each part in place where its loads stay inside the line, and
  // otherwise from a copy of the line around it extended past its ends: the first part from
  // `head`, parts reaching past byte w from `tail`, and parts that lie wholly past it (whose
  // samples are all the last quad's) from `fill`. The copies are made before the units in
  // place run, so that their loads do not wait for the copies' stores.
  const ptrdiff_t tail_first = std::max(kPart, (w - kPart - kMargin) / kPart * kPart + kPart);
  const ptrdiff_t fill_first = std::max(tail_first, (w + kMargin + kPart - 1) / kPart * kPart);
  alignas(32) uint8_t head[2][kPart + 3 * kMargin];
  alignas(32) uint8_t tail[2][4 * kPart + 6 * kMargin];
  alignas(32) uint8_t fill[2][kPart + 3 * kMargin];
  for (int l = 0; l < 2; ++l) {
    stage_line(head[l], lines[l], -kMargin, kPart + kMargin, w);
    stage_line(tail[l], lines[l], tail_first - kMargin, fill_first + kMargin, w);
    stage_line(fill[l], lines[l], w, w + kPart + 2 * kMargin, w);
  }
  const auto part_at = [&](int l, ptrdiff_t pos) -> const uint8_t* {
    if (pos == 0) return head[l] + kMargin;
    if (pos >= fill_first) return fill[l] + kMargin;
    if (pos >= tail_first) return tail[l] + (pos - tail_first + kMargin);
    return lines[l] + pos;
  };

  for (ptrdiff_t u = 1; u < direct; ++u)
    filter_unit<L, kFactor>(dst_r + kOut * u, dst_g + kOut * u, dst_b + kOut * u,
                            InPlace<L>{src0 + kUnit * u}, InPlace<L>{src1 + kUnit * u});
  for (ptrdiff_t u = 0; u < num_units; u = u == 0 && direct > 1 ? direct : u + 1) {
    const uint8_t* parts[2][kParts];
    for (int l = 0; l < 2; ++l)
      for (int j = 0; j < kParts; ++j) parts[l][j] = part_at(l, kUnit * u + kPart * j);
    filter_unit<L, kFactor>(dst_r + kOut * u, dst_g + kOut * u, dst_b + kOut * u,
                            Scattered{parts[0]}, Scattered{parts[1]});
  }
  // The last output vector's lanes past the computed outputs are 0.
  const vec16_t zero = vec16_t{};
  const ptrdiff_t row_end = (kOut * num_units + 127) / 128 * 128;
  for (ptrdiff_t i = kOut * num_units; i < row_end; i += 16) {
    vec16_store(dst_r + i, zero);
    vec16_store(dst_g + i, zero);
    vec16_store(dst_b + i, zero);
  }
}

template <int kFactor>
VEC_FLATTEN int demosaic_filter_hls_base(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                         const uint8_t* src_bayer, const frame_params_t& input,
                                         const frame_params_t& output) {
  const int status = check_filter_hls(dst_r, dst_g, dst_b, src_bayer, input, output, kFactor);
  // An empty line pair has no first or last quad to replicate: nothing to do.
  if (status == 0 && input.res.width != 0)
    demosaic_filter_hls<VecLanes16, kFactor>(dst_r, dst_g, dst_b, src_bayer, input);
  return status;
}

#if defined(TARVO_VEC_AVX2_VARIANT)
template <int kFactor>
VEC_AVX2_ENTRY int demosaic_filter_hls_avx2(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                            const uint8_t* src_bayer, const frame_params_t& input,
                                            const frame_params_t& output) {
  const int status = check_filter_hls(dst_r, dst_g, dst_b, src_bayer, input, output, kFactor);
  if (status == 0 && input.res.width != 0)
    demosaic_filter_hls<VecLanes32, kFactor>(dst_r, dst_g, dst_b, src_bayer, input);
  return status;
}
#endif

}  // namespace

hls_bayer_to_rgb_planar_func_t demosaic_filter_hls_path(uint32_t factor, int path) {
  if (factor != 4 && factor != 8) return nullptr;
  if (path == 0) return factor == 4 ? demosaic_filter_hls_base<2> : demosaic_filter_hls_base<4>;
#if defined(TARVO_VEC_AVX2_VARIANT)
  if (path == 1 && vec_cpu_has_avx2())
    return factor == 4 ? demosaic_filter_hls_avx2<2> : demosaic_filter_hls_avx2<4>;
#endif
  return nullptr;
}

namespace {

// The fastest path that the processor runs, chosen at the first call.
hls_bayer_to_rgb_planar_func_t best_filter_hls(uint32_t factor) {
  hls_bayer_to_rgb_planar_func_t k = nullptr;
  for (int path = 0; path < kFilterHlsPaths; ++path)
    if (hls_bayer_to_rgb_planar_func_t p = demosaic_filter_hls_path(factor, path)) k = p;
  return k;
}

int demosaic_filter_2x_hls_simd(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                const uint8_t* src_bayer, const frame_params_t& input,
                                const frame_params_t& output) {
  static const hls_bayer_to_rgb_planar_func_t kernel = best_filter_hls(4);
  return kernel(dst_r, dst_g, dst_b, src_bayer, input, output);
}

int demosaic_filter_4x_hls_simd(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                const uint8_t* src_bayer, const frame_params_t& input,
                                const frame_params_t& output) {
  static const hls_bayer_to_rgb_planar_func_t kernel = best_filter_hls(8);
  return kernel(dst_r, dst_g, dst_b, src_bayer, input, output);
}

// ---------------------------------------------------------------------------------------------
// Vertical kernels.

// The tests shared by the three vertical kernels, in order; 0 when all pass.
int check_vls(const uint8_t* dst_r, const uint8_t* dst_g, const uint8_t* dst_b,
              const uint8_t** srcs, int srcs_numlines, int expected_numlines,
              const frame_params_t& input, const frame_params_t& output, uint32_t factor) {
  if (srcs_numlines != expected_numlines) return 1;
  if (!stride_ok(input.stride, 128)) return 2;
  if (!stride_ok(output.stride, 128)) return 3;
  for (int i = 0; i < srcs_numlines; ++i)
    if (!is_aligned(srcs[i], kVecAlign)) return 4;
  if (!is_aligned(dst_r, kVecAlign)) return 5;
  if (!is_aligned(dst_g, kVecAlign)) return 6;
  if (!is_aligned(dst_b, kVecAlign)) return 7;
  if (align_up<uint64_t>(output.res.width, kVecAlign) > output.stride) return 8;
  if (input.res.height != 2u * factor * static_cast<uint64_t>(output.res.height)) return 9;
  return 0;
}

int default_vls_1x(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b, const uint8_t** srcs,
                   int srcs_numlines, const frame_params_t& input, const frame_params_t& output) {
  const int status = check_vls(dst_r, dst_g, dst_b, srcs, srcs_numlines, 3, input, output, 1);
  if (status != 0) return status;
  const uint32_t n = (output.res.width + 127u) / 128u;
  for (size_t i = 0; i < 8 * size_t{n}; ++i) {
    vec16_store(dst_r + 16 * i, vec16_load(srcs[0] + 16 * i));
    vec16_store(dst_g + 16 * i, vec16_load(srcs[1] + 16 * i));
    vec16_store(dst_b + 16 * i, vec16_load(srcs[2] + 16 * i));
  }
  return 0;
}

// The filtered vertical kernels: output byte x of a plane is the weighted sum of byte x of the
// window's rows of that plane, over whole 128-byte vectors. The code is written over a lane set
// L and inlined into the flattened entry points of each lane set, like the horizontal filters.
// Where L has byte shuffles, the bytes of two rows are interleaved so that one byte
// multiply-add applies the weights of both rows: per 16-byte half, the zips of bytes 0 to 7 and
// 8 to 15 give 16-bit sums that the final pack puts back in byte order. Otherwise the even and
// the odd bytes of each row are summed in separate 16-bit lanes and rejoined by placing the odd
// results in the high bytes.

// The weights of window row t, t = 0 to kLines - 1, and the final shift.
template <int kFactor>
struct VlsTaps;

template <>
struct VlsTaps<2> {
  static constexpr int kLines = 4;
  static constexpr uint8_t kWeight[kLines] = {1, 3, 3, 1};
  static constexpr int kShift = 3;
};

template <>
struct VlsTaps<4> {
  static constexpr int kLines = 10;
  static constexpr uint8_t kWeight[kLines] = {1, 3, 6, 10, 12, 12, 10, 6, 3, 1};
  static constexpr int kShift = 6;
};

// One part (L::kBytes bytes at offset i) of one output row from the rows of one plane.
template <class L, int kFactor>
inline typename L::b filter_vls_part(const uint8_t* const* rows, size_t i) {
  using T = VlsTaps<kFactor>;
  if constexpr (L::kByteShuffles) {
    // Rows 2k and 2k + 1 in pairs; no sum reaches 32768 (at most 64 * 255).
    typename L::h lo{}, hi{};
    _Pragma("GCC unroll 5") for (int k = 0; k < T::kLines / 2; ++k) {
      const typename L::b a = L::load(rows[2 * k] + i), c = L::load(rows[2 * k + 1] + i);
      const typename L::b w = L::weights2(T::kWeight[2 * k], T::kWeight[2 * k + 1]);
      lo += L::maddubs(L::zip_lo(a, c), w);
      hi += L::maddubs(L::zip_hi(a, c), w);
    }
    return L::pack16(lo >> T::kShift, hi >> T::kShift);
  } else {
    // The weights are symmetric: row t is paired with row kLines - 1 - t.
    typename L::h even{}, odd{};
    _Pragma("GCC unroll 5") for (int t = 0; t < T::kLines / 2; ++t) {
      const typename L::h a = (typename L::h)L::load(rows[t] + i);
      const typename L::h c = (typename L::h)L::load(rows[T::kLines - 1 - t] + i);
      const uint16_t w = T::kWeight[t];
      even += ((a & 0xff) + (c & 0xff)) * w;
      odd += ((a >> 8) + (c >> 8)) * w;
    }
    return (typename L::b)((even >> T::kShift) | ((odd >> T::kShift) << 8));
  }
}

// The shared body of the filtered vertical kernels, after the checks: n output vectors of each
// plane.
template <class L, int kFactor>
inline void filter_vls(uint8_t* const* dsts, const uint8_t* const* srcs, uint32_t n) {
  constexpr int kLines = VlsTaps<kFactor>::kLines;
  for (int p = 0; p < 3; ++p) {
    const uint8_t* rows[kLines];
    for (int t = 0; t < kLines; ++t) rows[t] = srcs[3 * t + p];
    uint8_t* const dst = dsts[p];
    for (size_t i = 0; i < 128 * size_t{n}; i += L::kBytes)
      L::store(dst + i, filter_vls_part<L, kFactor>(rows, i));
  }
}

template <int kFactor>
VEC_FLATTEN int filter_vls_base(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                const uint8_t** srcs, int srcs_numlines,
                                const frame_params_t& input, const frame_params_t& output) {
  const int status = check_vls(dst_r, dst_g, dst_b, srcs, srcs_numlines,
                               3 * VlsTaps<kFactor>::kLines, input, output, kFactor);
  if (status != 0) return status;
  uint8_t* const dsts[3] = {dst_r, dst_g, dst_b};
  filter_vls<VecLanes16, kFactor>(dsts, srcs, (output.res.width + 127u) / 128u);
  return 0;
}

#if defined(TARVO_VEC_AVX2_VARIANT)
template <int kFactor>
VEC_AVX2_ENTRY int filter_vls_avx2(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                   const uint8_t** srcs, int srcs_numlines,
                                   const frame_params_t& input, const frame_params_t& output) {
  const int status = check_vls(dst_r, dst_g, dst_b, srcs, srcs_numlines,
                               3 * VlsTaps<kFactor>::kLines, input, output, kFactor);
  if (status != 0) return status;
  uint8_t* const dsts[3] = {dst_r, dst_g, dst_b};
  filter_vls<VecLanes32, kFactor>(dsts, srcs, (output.res.width + 127u) / 128u);
  return 0;
}
#endif

}  // namespace

vls_rgb_planar_func_t filter_vls_path(uint32_t factor, int path) {
  if (factor != 2 && factor != 4) return nullptr;
  if (path == 0) return factor == 2 ? filter_vls_base<2> : filter_vls_base<4>;
#if defined(TARVO_VEC_AVX2_VARIANT)
  if (path == 1 && vec_cpu_has_avx2()) return factor == 2 ? filter_vls_avx2<2> : filter_vls_avx2<4>;
#endif
  return nullptr;
}

namespace {

// The fastest vertical path that the processor runs, chosen at the first call.
vls_rgb_planar_func_t best_filter_vls(uint32_t factor) {
  vls_rgb_planar_func_t k = nullptr;
  for (int path = 0; path < kFilterVlsPaths; ++path)
    if (vls_rgb_planar_func_t p = filter_vls_path(factor, path)) k = p;
  return k;
}

int filter_2x_vls_simd(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b, const uint8_t** srcs,
                       int srcs_numlines, const frame_params_t& input,
                       const frame_params_t& output) {
  static const vls_rgb_planar_func_t kernel = best_filter_vls(2);
  return kernel(dst_r, dst_g, dst_b, srcs, srcs_numlines, input, output);
}

int filter_4x_vls_simd(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b, const uint8_t** srcs,
                       int srcs_numlines, const frame_params_t& input,
                       const frame_params_t& output) {
  static const vls_rgb_planar_func_t kernel = best_filter_vls(4);
  return kernel(dst_r, dst_g, dst_b, srcs, srcs_numlines, input, output);
}

const hls_bayer_to_rgb_planar_t default_hls_table[] = {
    {2, demosaic_hls_simd},
    {4, demosaic_filter_2x_hls_simd},
    {8, demosaic_filter_4x_hls_simd},
};

const vls_rgb_planar_t default_vls_table[] = {
    {0, 1, 0, default_vls_1x},
    {1, 2, 1, filter_2x_vls_simd},
    {3, 4, 3, filter_4x_vls_simd},
};

}  // namespace

const line_scaler_tables_t default_table = {default_hls_table, 3, default_vls_table, 3};

}  // namespace Tarvo
