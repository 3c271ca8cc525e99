// The built-in scaler table and its six kernels: the plain demosaic, the demosaic with 2x and 4x
// horizontal filtering, and the vertical copy and 2x and 4x filters.
//
// Every kernel works on whole 128-byte vectors at 128-byte aligned addresses and writes the last
// partial vector of a row in full. The arithmetic runs in 16-bit lanes; no sum can reach 65535
// and every result fits a byte, so the outputs are exact weighted sums rounded down.
#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_defaults.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "utils/bayer.h"
#include "utils/buffer_utils.h"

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

// Rounds a row width up to whole vectors without wrapping.
inline uint64_t round_up_vec(uint32_t width) {
  return (static_cast<uint64_t>(width) + 127u) & ~static_cast<uint64_t>(127u);
}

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
  if (round_up_vec(output.res.width) > output.stride) return 7;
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
// The line is handled in units of 32 * factor bytes, each giving 16 outputs per plane. Units
// whose loads would reach past either end of the line read a small copy of that end instead,
// extended with the first or the last quad's samples.

// The 16 bytes at p (any alignment) as 16-bit lanes, keeping the low or the high byte of each.
VEC_INLINE vec16h_t lo_samples(const uint8_t* p) { return (vec16h_t)vec16_loadu(p) & 0xff; }
VEC_INLINE vec16h_t hi_samples(const uint8_t* p) { return (vec16h_t)vec16_loadu(p) >> 8; }

// 16-bit lanes of repeating tap pairs or quadruples.
VEC_INLINE vec16h_t taps(uint16_t w0, uint16_t w1, uint16_t w2, uint16_t w3) {
  return vec16h_t{w0, w1, w2, w3, w0, w1, w2, w3};
}

// Four 32-bit vectors of sums, in output order, shifted right and narrowed to 16 bytes.
template <int kShift>
VEC_INLINE vec16_t narrow_sums(const vec16s_t* s) {
  return vec16_pack16(vec16_pack32(s[0], s[1]) >> kShift, vec16_pack32(s[2], s[3]) >> kShift);
}

// 2x, one 16-byte block at p (8 samples per plane): 32-bit lane k is the sum of output k,
// x[2k - 1] + 3 x[2k] + 3 x[2k + 1] + x[2k + 2], from the lanes at offsets -1 and +1.
template <vec16h_t (*kSamples)(const uint8_t*)>
VEC_INLINE vec16s_t sums_2x(const uint8_t* p) {
  return vec16_madd16(kSamples(p - 2), taps(1, 3, 1, 3)) +
         vec16_madd16(kSamples(p + 2), taps(3, 1, 3, 1));
}

// 2x, one plane of one unit of 64 bytes per line: outputs 0 to 15. Plane by plane, so that
// few sums are live at a time.
template <vec16h_t (*kSamples)(const uint8_t*)>
VEC_INLINE vec16_t filter_2x_plane(const uint8_t* p) {
  vec16s_t s[4];
  _Pragma("GCC unroll 4") for (int j = 0; j < 4; ++j) s[j] = sums_2x<kSamples>(p + 16 * j);
  return narrow_sums<3>(s);
}

VEC_INLINE void filter_2x_unit(uint8_t* out_r, uint8_t* out_g, uint8_t* out_b, const uint8_t* l0,
                               const uint8_t* l1) {
  vec16_store(out_b, filter_2x_plane<lo_samples>(l0));
  vec16_store(out_g, filter_2x_plane<hi_samples>(l0));
  vec16_store(out_r, filter_2x_plane<hi_samples>(l1));
}

// 4x, one plane of one unit of 128 bytes per line: the 16 sums of outputs 0 to 15. Output k
// takes samples 4k - 3 to 4k + 6; block j (samples 8j to 8j + 7) gives outputs 2j and 2j + 1
// as two 32-bit partial sums each, from the lanes at offsets -3, +1 and +5. The lanes at +5 of
// one block are the lanes at -3 of the next. Pairs of partial sums are then added in 16 bits.
template <vec16h_t (*kSamples)(const uint8_t*)>
VEC_INLINE void sums_4x(vec16s_t* out, const uint8_t* p) {
  const vec16h_t w_lo = taps(1, 3, 6, 10), w_mid = taps(12, 12, 10, 6), w_hi = taps(3, 1, 0, 0);
  const vec16h_t ones = vec16h_t{} + 1;
  vec16h_t lo = kSamples(p - 6);
  vec16s_t partial[2];
  _Pragma("GCC unroll 8") for (int j = 0; j < 8; ++j) {
    const vec16h_t hi = kSamples(p + 16 * j + 10);
    partial[j & 1] = vec16_madd16(lo, w_lo) + vec16_madd16(kSamples(p + 16 * j + 2), w_mid) +
                     vec16_madd16(hi, w_hi);
    lo = hi;
    if (j & 1) out[j / 2] = vec16_madd16(vec16_pack32(partial[0], partial[1]), ones);
  }
}

VEC_INLINE void filter_4x_unit(uint8_t* out_r, uint8_t* out_g, uint8_t* out_b, const uint8_t* l0,
                               const uint8_t* l1) {
  vec16s_t s[4];
  sums_4x<lo_samples>(s, l0);
  vec16_store(out_b, narrow_sums<6>(s));
  sums_4x<hi_samples>(s, l0);
  vec16_store(out_g, narrow_sums<6>(s));
  sums_4x<hi_samples>(s, l1);
  vec16_store(out_r, narrow_sums<6>(s));
}

template <int kFactor>
VEC_INLINE void filter_unit(uint8_t* out_r, uint8_t* out_g, uint8_t* out_b, const uint8_t* l0,
                            const uint8_t* l1) {
  if constexpr (kFactor == 2) {
    filter_2x_unit(out_r, out_g, out_b, l0, l1);
  } else {
    filter_4x_unit(out_r, out_g, out_b, l0, l1);
  }
}

// Bytes from `from` to `to` (even, from < width) of the line extended on both sides, into buf:
// before byte 0 the first quad's two bytes repeat, from byte `width` (even) on the last quad's.
// buf must hold to - from + 15 bytes: the fills run in whole 16-byte stores.
void stage_line(uint8_t* buf, const uint8_t* line, ptrdiff_t from, ptrdiff_t to, ptrdiff_t width) {
  const auto fill = [](uint8_t* p, ptrdiff_t n, const uint8_t* pair) {
    const uint32_t two = 0x10001u * (static_cast<uint32_t>(pair[0]) | uint32_t{pair[1]} << 8);
    const vec16_t v = (vec16_t)(vec16s_t{} + two);
    for (ptrdiff_t i = 0; i < n; i += 16) std::memcpy(p + i, &v, sizeof v);
  };
  const ptrdiff_t mid_from = from < 0 ? 0 : from;
  const ptrdiff_t mid_to = to < width ? to : width;
  if (from < 0) fill(buf, -from, line);
  std::memcpy(buf + (mid_from - from), line + mid_from, static_cast<size_t>(mid_to - mid_from));
  if (to > width) fill(buf + (mid_to - from), to - mid_to, line + width - 2);
}

// The shared body of the two filtered kernels.
template <int kFactor>
int demosaic_filter_hls_simd(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                             const uint8_t* src_bayer, const frame_params_t& input,
                             const frame_params_t& output) {
  if (!is_bayer(input.format)) return 1;
  if (!stride_ok(input.stride, 256)) return 3;
  if (!stride_ok(output.stride, 128)) return 4;
  if (!is_aligned(src_bayer, kVecAlign)) return 5;
  if (!is_aligned(dst_r, kVecAlign)) return 6;
  if (!is_aligned(dst_g, kVecAlign)) return 7;
  if (!is_aligned(dst_b, kVecAlign)) return 8;
  if (round_up_vec(output.res.width) > output.stride) return 9;
  const uint32_t width = input.res.width;
  if (width != 2u * kFactor * static_cast<uint64_t>(output.res.width)) return 10;
  // An empty line pair has no first or last quad to replicate: nothing to do.
  if (width == 0) return 0;

  // Units of kUnit bytes per line, 16 outputs per plane each; every 256-byte piece of the line
  // is computed, the padding past the last quad holding the last quad's samples.
  constexpr ptrdiff_t kUnit = 32 * kFactor;
  constexpr ptrdiff_t kMargin = 16;  // the loads reach 2 (2x) or 6 (4x) bytes beyond a unit
  const ptrdiff_t w = width;
  const ptrdiff_t num_units = (w + 255) / 256 * (256 / kUnit);
  // Units 1 to direct - 1 read the lines in place; their loads stay below byte w.
  const ptrdiff_t direct = w >= kUnit + kMargin ? (w - kMargin) / kUnit : 0;

  const uint8_t* src0;
  const uint8_t* src1;
  transform_to_bggr(input.format, src_bayer, static_cast<int>(input.stride), &src0, &src1, &dst_r,
                    &dst_g, &dst_b);
  const auto unit = filter_unit<kFactor>;

  // The line ends, extended: the first unit, and every unit from `direct` on.
  constexpr size_t kTailBytes = 256 + 2 * kUnit + 4 * kMargin;
  alignas(16) uint8_t tail[2][kTailBytes];
  const ptrdiff_t tail_from = direct * kUnit - kMargin;
  const ptrdiff_t tail_to = num_units * kUnit + kMargin;
  stage_line(tail[0], src0, tail_from, tail_to, w);
  stage_line(tail[1], src1, tail_from, tail_to, w);
  if (direct > 0) {
    alignas(16) uint8_t head[2][kUnit + 3 * kMargin];
    stage_line(head[0], src0, -kMargin, kUnit + kMargin, w);
    stage_line(head[1], src1, -kMargin, kUnit + kMargin, w);
    unit(dst_r, dst_g, dst_b, head[0] + kMargin, head[1] + kMargin);
  }
  for (ptrdiff_t u = 1; u < direct; ++u)
    unit(dst_r + 16 * u, dst_g + 16 * u, dst_b + 16 * u, src0 + kUnit * u, src1 + kUnit * u);
  for (ptrdiff_t u = direct; u < num_units; ++u) {
    const ptrdiff_t at = (u - direct) * kUnit + kMargin;
    unit(dst_r + 16 * u, dst_g + 16 * u, dst_b + 16 * u, tail[0] + at, tail[1] + at);
  }
  // The last output vector's lanes past the computed outputs are 0.
  const vec16_t zero = vec16_t{};
  const ptrdiff_t row_end = (16 * num_units + 127) / 128 * 128;
  for (ptrdiff_t i = 16 * num_units; i < row_end; i += 16) {
    vec16_store(dst_r + i, zero);
    vec16_store(dst_g + i, zero);
    vec16_store(dst_b + i, zero);
  }
  return 0;
}

int demosaic_filter_2x_hls_simd(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                const uint8_t* src_bayer, const frame_params_t& input,
                                const frame_params_t& output) {
  return demosaic_filter_hls_simd<2>(dst_r, dst_g, dst_b, src_bayer, input, output);
}

int demosaic_filter_4x_hls_simd(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                const uint8_t* src_bayer, const frame_params_t& input,
                                const frame_params_t& output) {
  return demosaic_filter_hls_simd<4>(dst_r, dst_g, dst_b, src_bayer, input, output);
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
  if (round_up_vec(output.res.width) > output.stride) return 8;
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

// The even and the odd bytes of each row are summed in separate 16-bit lanes and rejoined by
// placing the odd results in the high bytes. Each vector is handled as its 16-byte parts.
VEC_INLINE vec16h_t lo_bytes(const vec128_t* row, size_t v, int j) {
  return (vec16h_t)vec16_load(reinterpret_cast<const uint8_t*>(row + v) + 16 * j) & 0xff;
}

VEC_INLINE vec16h_t hi_bytes(const vec128_t* row, size_t v, int j) {
  return (vec16h_t)vec16_load(reinterpret_cast<const uint8_t*>(row + v) + 16 * j) >> 8;
}

VEC_INLINE void store_even_odd(vec128_t* dst, size_t v, int j, vec16h_t even, vec16h_t odd) {
  vec16_store(reinterpret_cast<uint8_t*>(dst + v) + 16 * j, (vec16_t)(even | (odd << 8)));
}

void filter_2x_vls_simd_plane(vec128_t* dst, const vec128_t* src0, const vec128_t* src1,
                              const vec128_t* src2, const vec128_t* src3, uint32_t num_vec_out) {
  for (size_t v = 0; v < num_vec_out; ++v) {
    VEC_FOR_PARTS(j) {
      const vec16h_t even = (lo_bytes(src0, v, j) + lo_bytes(src3, v, j) +
                             (lo_bytes(src1, v, j) + lo_bytes(src2, v, j)) * 3) >>
                            3;
      const vec16h_t odd = (hi_bytes(src0, v, j) + hi_bytes(src3, v, j) +
                            (hi_bytes(src1, v, j) + hi_bytes(src2, v, j)) * 3) >>
                           3;
      store_even_odd(dst, v, j, even, odd);
    }
  }
}

void filter_4x_vls_simd_plane(vec128_t* dst, const vec128_t* src0, const vec128_t* src1,
                              const vec128_t* src2, const vec128_t* src3, const vec128_t* src4,
                              const vec128_t* src5, const vec128_t* src6, const vec128_t* src7,
                              const vec128_t* src8, const vec128_t* src9, uint32_t num_vec_out) {
  // The weights are symmetric: row t is paired with row 9 - t.
  for (size_t v = 0; v < num_vec_out; ++v) {
    VEC_FOR_PARTS(j) {
      const vec16h_t even = ((lo_bytes(src0, v, j) + lo_bytes(src9, v, j)) +
                             (lo_bytes(src1, v, j) + lo_bytes(src8, v, j)) * 3 +
                             (lo_bytes(src2, v, j) + lo_bytes(src7, v, j)) * 6 +
                             (lo_bytes(src3, v, j) + lo_bytes(src6, v, j)) * 10 +
                             (lo_bytes(src4, v, j) + lo_bytes(src5, v, j)) * 12) >>
                            6;
      const vec16h_t odd = ((hi_bytes(src0, v, j) + hi_bytes(src9, v, j)) +
                            (hi_bytes(src1, v, j) + hi_bytes(src8, v, j)) * 3 +
                            (hi_bytes(src2, v, j) + hi_bytes(src7, v, j)) * 6 +
                            (hi_bytes(src3, v, j) + hi_bytes(src6, v, j)) * 10 +
                            (hi_bytes(src4, v, j) + hi_bytes(src5, v, j)) * 12) >>
                           6;
      store_even_odd(dst, v, j, even, odd);
    }
  }
}

inline const vec128_t* vrow(const uint8_t* p) { return reinterpret_cast<const vec128_t*>(p); }

int filter_2x_vls_simd(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b, const uint8_t** srcs,
                       int srcs_numlines, const frame_params_t& input,
                       const frame_params_t& output) {
  const int status = check_vls(dst_r, dst_g, dst_b, srcs, srcs_numlines, 12, input, output, 2);
  if (status != 0) return status;
  const uint32_t n = (output.res.width + 127u) / 128u;
  if (n == 0) return 0;
  uint8_t* const dsts[3] = {dst_r, dst_g, dst_b};
  for (int p = 0; p < 3; ++p)
    filter_2x_vls_simd_plane(reinterpret_cast<vec128_t*>(dsts[p]), vrow(srcs[p]), vrow(srcs[3 + p]),
                             vrow(srcs[6 + p]), vrow(srcs[9 + p]), n);
  return 0;
}

int filter_4x_vls_simd(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b, const uint8_t** srcs,
                       int srcs_numlines, const frame_params_t& input,
                       const frame_params_t& output) {
  const int status = check_vls(dst_r, dst_g, dst_b, srcs, srcs_numlines, 30, input, output, 4);
  if (status != 0) return status;
  const uint32_t n = (output.res.width + 127u) / 128u;
  if (n == 0) return 0;
  uint8_t* const dsts[3] = {dst_r, dst_g, dst_b};
  for (int p = 0; p < 3; ++p)
    filter_4x_vls_simd_plane(reinterpret_cast<vec128_t*>(dsts[p]), vrow(srcs[p]), vrow(srcs[3 + p]),
                             vrow(srcs[6 + p]), vrow(srcs[9 + p]), vrow(srcs[12 + p]),
                             vrow(srcs[15 + p]), vrow(srcs[18 + p]), vrow(srcs[21 + p]),
                             vrow(srcs[24 + p]), vrow(srcs[27 + p]), n);
  return 0;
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
