// The built-in scaler table and its six kernels: the plain demosaic, the demosaic with 2x and 4x
// horizontal filtering, and the vertical copy and 2x and 4x filters.
//
// Every kernel works on whole 128-byte vectors at 128-byte aligned addresses and writes the last
// partial vector of a row in full. The arithmetic runs in 16-bit lanes; no sum can reach 65535
// and every result fits a byte, so the outputs are exact weighted sums rounded down.
#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_defaults.h"

#include <cstddef>
#include <cstdint>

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

// 128 consecutive values of the normalised red, green and blue rows, each vector held as parts.
struct RGBVector {
  vec_parts_t v_r;
  vec_parts_t v_g;
  vec_parts_t v_b;
};

// A per-vector filter on part-wise vectors: process_2x_parts or process_4x_parts.
typedef vec_parts_t (*process_parts_fcn_t)(const vec_parts_t& prev, const vec_parts_t& cur,
                                           const vec_parts_t& next, const vec_parts_t& prev_result);

// Every lane of each plane becomes the sample of the first or the last quad of the line pair,
// read from the unnormalised pair; red and blue are exchanged where the normalisation exchanges
// the destinations.
VEC_INLINE void rgbv_splat_bayer_boundary(RGBVector* rgbv_out, bool first, const uint8_t* src_bayer,
                                          const frame_params_t* params) {
  const tarvo_format_t format = params->format;
  const int quad = first ? 0 : static_cast<int>((params->res.width - 1u) / 2u);
  const size_t line = params->stride;
  const uint8_t r = get_r(format, quad, src_bayer, line);
  const uint8_t g = static_cast<unsigned>(format) <= 1u ? get_g_top(format, quad, src_bayer, line)
                                                        : get_g_bot(format, quad, src_bayer, line);
  const uint8_t b = get_b(format, quad, src_bayer, line);
  const bool swap = (static_cast<unsigned>(format) | 2u) == 3u;
  rgbv_out->v_r = vec_splat_parts(swap ? b : r);
  rgbv_out->v_g = vec_splat_parts(g);
  rgbv_out->v_b = vec_splat_parts(swap ? r : b);
}

// The samples of piece vec_pair_i (bytes 256 i to 256 i + 255 of both normalised lines). Each
// part is de-interleaved straight from the lines, so no more than a few parts are live.
VEC_INLINE void rgbv_demosaic(RGBVector* rgbv_out, const vec128_t* v_src0_p,
                              const vec128_t* v_src1_p, int vec_pair_i) {
  const uint8_t* s0 = reinterpret_cast<const uint8_t*>(v_src0_p + 2 * vec_pair_i);
  const uint8_t* s1 = reinterpret_cast<const uint8_t*>(v_src1_p + 2 * vec_pair_i);
  VEC_FOR_PARTS(j) {
    const vec16_t a0 = vec16_load(s0 + 32 * j), a1 = vec16_load(s0 + 32 * j + 16);
    rgbv_out->v_b.p[j] = vec16_even(a0, a1);
    rgbv_out->v_g.p[j] = vec16_odd(a0, a1);
    rgbv_out->v_r.p[j] = vec16_odd(vec16_load(s1 + 32 * j), vec16_load(s1 + 32 * j + 16));
  }
}

template <process_parts_fcn_t kProcess>
VEC_INLINE void rgbv_downscale(RGBVector* rgbv_out, const RGBVector* rgbv_prev,
                               const RGBVector* rgbv_cur, const RGBVector* rgbv_next) {
  rgbv_out->v_r = kProcess(rgbv_prev->v_r, rgbv_cur->v_r, rgbv_next->v_r, rgbv_out->v_r);
  rgbv_out->v_g = kProcess(rgbv_prev->v_g, rgbv_cur->v_g, rgbv_next->v_g, rgbv_out->v_g);
  rgbv_out->v_b = kProcess(rgbv_prev->v_b, rgbv_cur->v_b, rgbv_next->v_b, rgbv_out->v_b);
}

VEC_INLINE void rgbv_write(const RGBVector* rgbv, int vec_i, vec128_t* v_r_p, vec128_t* v_g_p,
                           vec128_t* v_b_p) {
  vec_store_parts(v_r_p + vec_i, rgbv->v_r);
  vec_store_parts(v_g_p + vec_i, rgbv->v_g);
  vec_store_parts(v_b_p + vec_i, rgbv->v_b);
}

// Per plane: the top `bytes` lanes become the plane's value in `fill`, whose lanes are all equal
// (the last quad's samples): the same as pushing the low lanes of `fill` in from above.
VEC_INLINE void rgbv_push_hi(RGBVector* rgbv, unsigned bytes, const RGBVector& fill) {
  rgbv->v_r = vec_fill_hi_n_parts(rgbv->v_r, fill.v_r.p[0][0], bytes);
  rgbv->v_g = vec_fill_hi_n_parts(rgbv->v_g, fill.v_g.p[0][0], bytes);
  rgbv->v_b = vec_fill_hi_n_parts(rgbv->v_b, fill.v_b.p[0][0], bytes);
}

// Per plane: lanes move down by `bytes`, a multiple of 16, and the top lanes become 0.
VEC_INLINE void rgbv_shift_down(RGBVector* rgbv, unsigned bytes) {
  rgbv->v_r = vec_shift_down_parts_n(rgbv->v_r, bytes / 16);
  rgbv->v_g = vec_shift_down_parts_n(rgbv->v_g, bytes / 16);
  rgbv->v_b = vec_shift_down_parts_n(rgbv->v_b, bytes / 16);
}

// The shared body. The factor and the filter are template arguments so that the per-vector
// filter is inlined: a 128-byte vector passed by value to a real call goes through memory.
template <int kFactor, process_parts_fcn_t kProcess>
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

  constexpr unsigned kBytesPerProcess = 128 / kFactor;
  const int num_pieces = static_cast<int>((width + 255u) / 256u);

  const uint8_t* src0;
  const uint8_t* src1;
  transform_to_bggr(input.format, src_bayer, static_cast<int>(input.stride), &src0, &src1, &dst_r,
                    &dst_g, &dst_b);
  const vec128_t* v_src0 = reinterpret_cast<const vec128_t*>(src0);
  const vec128_t* v_src1 = reinterpret_cast<const vec128_t*>(src1);
  vec128_t* v_r = reinterpret_cast<vec128_t*>(dst_r);
  vec128_t* v_g = reinterpret_cast<vec128_t*>(dst_g);
  vec128_t* v_b = reinterpret_cast<vec128_t*>(dst_b);

  // prev, cur and next rotate through three slots instead of being copied.
  RGBVector slots[3];
  RGBVector* prev = &slots[0];
  RGBVector* cur = &slots[1];
  RGBVector* next = &slots[2];
  RGBVector downscale;
  rgbv_splat_bayer_boundary(prev, true, src_bayer, &input);
  rgbv_demosaic(cur, v_src0, v_src1, 0);
  downscale.v_r = downscale.v_g = downscale.v_b = vec_splat_parts(0);
  for (int t = 0; t + 1 < num_pieces; ++t) {
    rgbv_demosaic(next, v_src0, v_src1, t + 1);
    rgbv_downscale<kProcess>(&downscale, prev, cur, next);
    if ((t + 1) % kFactor == 0) rgbv_write(&downscale, t / kFactor, v_r, v_g, v_b);
    RGBVector* const freed = prev;
    prev = cur;
    cur = next;
    next = freed;
  }
  // The last piece: lanes beyond the last quad take its samples, as does everything to the right.
  rgbv_splat_bayer_boundary(next, false, src_bayer, &input);
  const unsigned invalid_bytes = (input.stride - width) / 2u;
  rgbv_push_hi(cur, invalid_bytes, *next);
  rgbv_downscale<kProcess>(&downscale, prev, cur, next);
  // The last output vector holds the outputs of its r pieces in its low lanes, zeros above.
  const int last = (num_pieces - 1) / kFactor;
  const unsigned r = static_cast<unsigned>(num_pieces - kFactor * last);
  rgbv_shift_down(&downscale, (kFactor - r) * kBytesPerProcess);
  rgbv_write(&downscale, last, v_r, v_g, v_b);
  return 0;
}

int demosaic_filter_2x_hls_simd(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                const uint8_t* src_bayer, const frame_params_t& input,
                                const frame_params_t& output) {
  return demosaic_filter_hls_simd<2, process_2x_parts>(dst_r, dst_g, dst_b, src_bayer, input,
                                                       output);
}

int demosaic_filter_4x_hls_simd(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                const uint8_t* src_bayer, const frame_params_t& input,
                                const frame_params_t& output) {
  return demosaic_filter_hls_simd<4, process_4x_parts>(dst_r, dst_g, dst_b, src_bayer, input,
                                                       output);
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
