// SPDX-License-Identifier: Apache-2.0
// The demosaic with 2x and 4x horizontal filtering of the built-in table, its code paths, and
// the per-vector filters that run its code.
// Included only by bayer_to_rgb_planar_defaults.cpp, the one translation unit of the kernels.
#ifndef TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_HFILTER_H
#define TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_HFILTER_H

#include <algorithm>
#include <cstring>

#include "line_scalers/bayer_to_rgb_planar/defaults_common.h"

namespace Tarvo {
namespace {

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

// The per-vector filters of one plane run the code of the filtered kernels' path 0: the 128
// samples and 8 on each side are spread into the low bytes of 16-bit lanes, as the first line
// of a pair holds its blue samples, and each unit of that line gives 16 outputs.
template <int kFactor>
vec128_t process_plane(const vec128_t* v_prev, const vec128_t* v_cur, const vec128_t* v_next,
                       vec128_t v_prev_result) {
  typedef VecLanes16 L;
  constexpr int kMargin = 8;  // samples; the units' loads reach at most 6 samples out
  constexpr int kNew = 128 / kFactor;
  const uint8_t* const prev = reinterpret_cast<const uint8_t*>(v_prev);
  const uint8_t* const cur = reinterpret_cast<const uint8_t*>(v_cur);
  const uint8_t* const next = reinterpret_cast<const uint8_t*>(v_next);
  alignas(16) uint8_t line[2 * (128 + 2 * kMargin)] = {};
  for (int i = -kMargin; i < 128 + kMargin; ++i)
    line[2 * (i + kMargin)] = i < 0 ? prev[128 + i] : i < 128 ? cur[i] : next[i - 128];
  alignas(128) uint8_t r[128];
  std::memcpy(r, reinterpret_cast<const uint8_t*>(&v_prev_result) + kNew, 128 - kNew);
  constexpr ptrdiff_t kUnit = 2 * kFactor * L::kBytes;  // bytes of the spread line per unit
  for (int u = 0; u < kNew / L::kBytes; ++u) {
    const InPlace<L> parts{line + 2 * kMargin + kUnit * u};
    const L::b out = kFactor == 2 ? filter_2x_plane<L, Plane::kLo>(parts)
                                  : filter_4x_plane<L, Plane::kLo>(parts);
    std::memcpy(r + 128 - kNew + L::kBytes * u, &out, L::kBytes);
  }
  vec128_t v;
  std::memcpy(&v, r, sizeof v);
  return v;
}

}  // namespace

vec128_t process_2x(const vec128_t* v_prev, const vec128_t* v_cur, const vec128_t* v_next,
                    vec128_t v_prev_result) {
  return process_plane<2>(v_prev, v_cur, v_next, v_prev_result);
}

vec128_t process_4x(const vec128_t* v_prev, const vec128_t* v_cur, const vec128_t* v_next,
                    vec128_t v_prev_result) {
  return process_plane<4>(v_prev, v_cur, v_next, v_prev_result);
}

namespace {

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
// kInPlace leaves out the source's stride and alignment, which the body does not need.
template <bool kInPlace>
int check_filter_hls(const uint8_t* dst_r, const uint8_t* dst_g, const uint8_t* dst_b,
                     const uint8_t* src_bayer, const frame_params_t& input,
                     const frame_params_t& output, uint32_t factor) {
  if (!is_bayer(input.format)) return kFilterNotBayer;
  if (!kInPlace && !stride_ok(input.stride, 256)) return kFilterInStride;
  if (!stride_ok(output.stride, 128)) return kFilterOutStride;
  if (!kInPlace && !is_aligned(src_bayer, kVecAlign)) return kFilterSrcAlign;
  if (!is_aligned(dst_r, kVecAlign)) return kFilterDstRAlign;
  if (!is_aligned(dst_g, kVecAlign)) return kFilterDstGAlign;
  if (!is_aligned(dst_b, kVecAlign)) return kFilterDstBAlign;
  if (align_up<uint64_t>(output.res.width, kVecAlign) > output.stride) return kFilterRowTooWide;
  if (input.res.width != 2u * factor * static_cast<uint64_t>(output.res.width)) {
    return kFilterWidthRatio;
  }
  return kStageOk;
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

// A filtered kernel on lane set L: the checks, then the body. Inlined into each path's entry.
template <class L, int kFactor, bool kInPlace>
inline int demosaic_filter_hls_checked(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                       const uint8_t* src_bayer, const frame_params_t& input,
                                       const frame_params_t& output) {
  const int status =
      check_filter_hls<kInPlace>(dst_r, dst_g, dst_b, src_bayer, input, output, kFactor);
  // An empty line pair has no first or last quad to replicate: nothing to do.
  if (status == 0 && input.res.width != 0)
    demosaic_filter_hls<L, kFactor>(dst_r, dst_g, dst_b, src_bayer, input);
  return status;
}

template <int kFactor, bool kInPlace>
VEC_FLATTEN int demosaic_filter_hls_base(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                         const uint8_t* src_bayer, const frame_params_t& input,
                                         const frame_params_t& output) {
  return demosaic_filter_hls_checked<VecLanes16, kFactor, kInPlace>(dst_r, dst_g, dst_b, src_bayer,
                                                                    input, output);
}

#if defined(TARVO_VEC_AVX2_VARIANT)
template <int kFactor, bool kInPlace>
VEC_AVX2_ENTRY int demosaic_filter_hls_avx2(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                            const uint8_t* src_bayer, const frame_params_t& input,
                                            const frame_params_t& output) {
  return demosaic_filter_hls_checked<VecLanes32, kFactor, kInPlace>(dst_r, dst_g, dst_b, src_bayer,
                                                                    input, output);
}
#endif

}  // namespace

namespace {

template <bool kInPlace>
hls_bayer_to_rgb_planar_func_t filter_hls_kernel(uint32_t factor, int path) {
  if (factor != 4 && factor != 8) return nullptr;
  if (path == 0)
    return factor == 4 ? demosaic_filter_hls_base<2, kInPlace>
                       : demosaic_filter_hls_base<4, kInPlace>;
#if defined(TARVO_VEC_AVX2_VARIANT)
  if (path == 1 && vec_cpu_has_avx2())
    return factor == 4 ? demosaic_filter_hls_avx2<2, kInPlace>
                       : demosaic_filter_hls_avx2<4, kInPlace>;
#endif
  // No AVX-512 path: the 2x filter in 64-byte parts (one 256-byte unit per piece) measured 1.11
  // and 1.33 times the AVX2 path's time (1080p to 480x270, 4K to 960x540, one thread), and the
  // 4x filter's unit would be 512 bytes, past the pieces the kernel works in.
  return nullptr;
}

}  // namespace

hls_bayer_to_rgb_planar_func_t demosaic_filter_hls_path(uint32_t factor, int path) {
  return filter_hls_kernel<false>(factor, path);
}

hls_bayer_to_rgb_planar_func_t demosaic_filter_hls_in_place_path(uint32_t factor, int path) {
  return filter_hls_kernel<true>(factor, path);
}

}  // namespace Tarvo

#endif  // TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_HFILTER_H
