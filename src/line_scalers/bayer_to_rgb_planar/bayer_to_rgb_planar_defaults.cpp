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

// 16-bit lanes whose even lanes hold a and odd lanes hold b (lanes 2g and 2g + 1 form 32-bit
// lane g; the vector layer is little-endian).
VEC_INLINE vec64h_t alt16(uint16_t a, uint16_t b) {
  return (vec64h_t)(vec32s_t{} + (static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 16));
}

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
  for (uint32_t v = 0; v < n; ++v) {
    const vec128_t a0 = vec_load(src0 + 256 * size_t{v});
    const vec128_t a1 = vec_load(src0 + 256 * size_t{v} + 128);
    const vec128_t b0 = vec_load(src1 + 256 * size_t{v});
    const vec128_t b1 = vec_load(src1 + 256 * size_t{v} + 128);
    vec_store(dst_b + 128 * size_t{v}, vec_deal_even(a0, a1));
    vec_store(dst_g + 128 * size_t{v}, vec_deal_odd(a0, a1));
    vec_store(dst_r + 128 * size_t{v}, vec_deal_odd(b0, b1));
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Per-vector horizontal filters. x[i] is v_cur[i], with v_prev below lane 0 and v_next above
// lane 127.

// h[k] = (x[2k - 1] + 3 x[2k] + 3 x[2k + 1] + x[2k + 2]) >> 3, k = 0 to 63. The 16-bit lanes of
// v_cur hold x[2k] in their low and x[2k + 1] in their high byte.
VEC_INLINE vec128_t process_2x_inline(const vec128_t* v_prev, const vec128_t* v_cur,
                                      const vec128_t* v_next, vec128_t v_prev_result) {
  const vec128_t cur = *v_cur;
  const vec64h_t w = (vec64h_t)cur;
  const vec64h_t even = w & 0xff;
  const vec64h_t odd = w >> 8;
  const vec64h_t before = (vec64h_t)vec_align<126>(*v_prev, cur) >> 8;  // x[2k - 1]
  const vec64h_t after = (vec64h_t)vec_align<2>(cur, *v_next) & 0xff;   // x[2k + 2]
  const vec64h_t h = ((even + odd) * 3 + before + after) >> 3;
  return vec_align<64>(v_prev_result, vec_pack16(h, h));
}

// h[k] = (sum over t of w[t] x[4k - 3 + t]) >> 6, k = 0 to 31, w = 1 3 6 10 12 12 10 6 3 1. With
// the 32-bit lanes of a vector as groups of four samples, output k takes bytes 1 to 3 of group
// k - 1 (weights 1, 3, 6), all of group k (10, 12, 12, 10) and bytes 0 to 2 of group k + 1
// (6, 3, 1). Each group's weighted sums are formed in its two 16-bit lanes and added at the end.
VEC_INLINE vec64h_t weigh_groups(vec128_t v, vec64h_t w_even, vec64h_t w_odd) {
  const vec64h_t w = (vec64h_t)v;
  return (w & 0xff) * w_even + (w >> 8) * w_odd;
}

VEC_INLINE vec128_t process_4x_inline(const vec128_t* v_prev, const vec128_t* v_cur,
                                      const vec128_t* v_next, vec128_t v_prev_result) {
  const vec128_t cur = *v_cur;
  // Bytes 0, 1, 2, 3 of a group are the low, high byte of its even 16-bit lane, then of its odd.
  const vec64h_t left_e = alt16(0, 3), left_o = alt16(1, 6);
  const vec64h_t mid_e = alt16(10, 12), mid_o = alt16(12, 10);
  const vec64h_t right_e = alt16(6, 1), right_o = alt16(3, 0);
  const vec64h_t left_prev = weigh_groups(*v_prev, left_e, left_o);
  const vec64h_t left = weigh_groups(cur, left_e, left_o);
  const vec64h_t mid = weigh_groups(cur, mid_e, mid_o);
  const vec64h_t right = weigh_groups(cur, right_e, right_o);
  const vec64h_t right_next = weigh_groups(*v_next, right_e, right_o);
  const vec64h_t t = (vec64h_t)vec_align<124>((vec128_t)left_prev, (vec128_t)left) + mid +
                     (vec64h_t)vec_align<4>((vec128_t)right, (vec128_t)right_next);
  const vec32s_t g = (vec32s_t)t;
  const vec32s_t h = ((g & 0xffff) + (g >> 16)) >> 6;
  return vec_align<32>(v_prev_result, vec_pack32(h, h, h, h));
}

}  // namespace

vec128_t process_2x(const vec128_t* v_prev, const vec128_t* v_cur, const vec128_t* v_next,
                    vec128_t v_prev_result) {
  return process_2x_inline(v_prev, v_cur, v_next, v_prev_result);
}

vec128_t process_4x(const vec128_t* v_prev, const vec128_t* v_cur, const vec128_t* v_next,
                    vec128_t v_prev_result) {
  return process_4x_inline(v_prev, v_cur, v_next, v_prev_result);
}

namespace {

// ---------------------------------------------------------------------------------------------
// Demosaic with horizontal filtering.

// 128 consecutive values of the normalised red, green and blue rows.
struct RGBVector {
  vec128_t v_r;
  vec128_t v_g;
  vec128_t v_b;
};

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
  rgbv_out->v_r = vec_splat(swap ? b : r);
  rgbv_out->v_g = vec_splat(g);
  rgbv_out->v_b = vec_splat(swap ? r : b);
}

// The samples of piece vec_pair_i (bytes 256 i to 256 i + 255 of both normalised lines).
VEC_INLINE void rgbv_demosaic(RGBVector* rgbv_out, const vec128_t* v_src0_p,
                              const vec128_t* v_src1_p, int vec_pair_i) {
  const vec128_t a0 = vec_load(v_src0_p + 2 * vec_pair_i);
  const vec128_t a1 = vec_load(v_src0_p + 2 * vec_pair_i + 1);
  const vec128_t b0 = vec_load(v_src1_p + 2 * vec_pair_i);
  const vec128_t b1 = vec_load(v_src1_p + 2 * vec_pair_i + 1);
  rgbv_out->v_b = vec_deal_even(a0, a1);
  rgbv_out->v_g = vec_deal_odd(a0, a1);
  rgbv_out->v_r = vec_deal_odd(b0, b1);
}

template <process_fcn_t kProcess>
VEC_INLINE void rgbv_downscale(RGBVector* rgbv_out, const RGBVector* rgbv_prev,
                               const RGBVector* rgbv_cur, const RGBVector* rgbv_next) {
  rgbv_out->v_r = kProcess(&rgbv_prev->v_r, &rgbv_cur->v_r, &rgbv_next->v_r, rgbv_out->v_r);
  rgbv_out->v_g = kProcess(&rgbv_prev->v_g, &rgbv_cur->v_g, &rgbv_next->v_g, rgbv_out->v_g);
  rgbv_out->v_b = kProcess(&rgbv_prev->v_b, &rgbv_cur->v_b, &rgbv_next->v_b, rgbv_out->v_b);
}

VEC_INLINE void rgbv_write(const RGBVector* rgbv, int vec_i, vec128_t* v_r_p, vec128_t* v_g_p,
                           vec128_t* v_b_p) {
  vec_store(v_r_p + vec_i, rgbv->v_r);
  vec_store(v_g_p + vec_i, rgbv->v_g);
  vec_store(v_b_p + vec_i, rgbv->v_b);
}

// Per plane: lanes 0 to 127 - bytes of rgbv_lower, then lanes 0 to bytes - 1 of rgbv_upper.
VEC_INLINE void rgbv_push_hi(RGBVector* rgbv, unsigned bytes, RGBVector rgbv_lower,
                             RGBVector rgbv_upper) {
  rgbv->v_r = vec_push_hi_n(rgbv_lower.v_r, rgbv_upper.v_r, bytes);
  rgbv->v_g = vec_push_hi_n(rgbv_lower.v_g, rgbv_upper.v_g, bytes);
  rgbv->v_b = vec_push_hi_n(rgbv_lower.v_b, rgbv_upper.v_b, bytes);
}

// Per plane: lanes move down by bytes, the top lanes become 0.
VEC_INLINE void rgbv_shift_down(RGBVector* rgbv, unsigned bytes) {
  rgbv->v_r = vec_shift_down_n(rgbv->v_r, bytes);
  rgbv->v_g = vec_shift_down_n(rgbv->v_g, bytes);
  rgbv->v_b = vec_shift_down_n(rgbv->v_b, bytes);
}

// The shared body. The factor and the filter are template arguments so that the per-vector
// filter is inlined: a 128-byte vector passed by value to a real call goes through memory.
template <int kFactor, process_fcn_t kProcess>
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

  RGBVector prev, cur, next, downscale;
  rgbv_splat_bayer_boundary(&prev, true, src_bayer, &input);
  rgbv_demosaic(&cur, v_src0, v_src1, 0);
  downscale = RGBVector{vec_zero(), vec_zero(), vec_zero()};
  for (int t = 0; t + 1 < num_pieces; ++t) {
    rgbv_demosaic(&next, v_src0, v_src1, t + 1);
    rgbv_downscale<kProcess>(&downscale, &prev, &cur, &next);
    if ((t + 1) % kFactor == 0) rgbv_write(&downscale, t / kFactor, v_r, v_g, v_b);
    prev = cur;
    cur = next;
  }
  // The last piece: lanes beyond the last quad take its samples, as does everything to the right.
  rgbv_splat_bayer_boundary(&next, false, src_bayer, &input);
  const unsigned invalid_bytes = (input.stride - width) / 2u;
  rgbv_push_hi(&cur, invalid_bytes, cur, next);
  rgbv_downscale<kProcess>(&downscale, &prev, &cur, &next);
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
  return demosaic_filter_hls_simd<2, process_2x_inline>(dst_r, dst_g, dst_b, src_bayer, input,
                                                        output);
}

int demosaic_filter_4x_hls_simd(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                const uint8_t* src_bayer, const frame_params_t& input,
                                const frame_params_t& output) {
  return demosaic_filter_hls_simd<4, process_4x_inline>(dst_r, dst_g, dst_b, src_bayer, input,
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
  for (uint32_t v = 0; v < n; ++v) {
    const size_t off = 128 * size_t{v};
    vec_store(dst_r + off, vec_load(srcs[0] + off));
    vec_store(dst_g + off, vec_load(srcs[1] + off));
    vec_store(dst_b + off, vec_load(srcs[2] + off));
  }
  return 0;
}

// The even and the odd bytes of each row are summed in separate 16-bit lanes and rejoined by
// placing the odd results in the high bytes.
VEC_INLINE vec128_t join_even_odd(vec64h_t even, vec64h_t odd) {
  return (vec128_t)(even | (odd << 8));
}

void filter_2x_vls_simd_plane(vec128_t* dst, const vec128_t* src0, const vec128_t* src1,
                              const vec128_t* src2, const vec128_t* src3, uint32_t num_vec_out) {
  for (uint32_t v = 0; v < num_vec_out; ++v) {
    const vec64h_t r0 = (vec64h_t)vec_load(src0 + v), r1 = (vec64h_t)vec_load(src1 + v);
    const vec64h_t r2 = (vec64h_t)vec_load(src2 + v), r3 = (vec64h_t)vec_load(src3 + v);
    const vec64h_t even = ((r0 & 0xff) + ((r1 & 0xff) + (r2 & 0xff)) * 3 + (r3 & 0xff)) >> 3;
    const vec64h_t odd = ((r0 >> 8) + ((r1 >> 8) + (r2 >> 8)) * 3 + (r3 >> 8)) >> 3;
    vec_store(dst + v, join_even_odd(even, odd));
  }
}

void filter_4x_vls_simd_plane(vec128_t* dst, const vec128_t* src0, const vec128_t* src1,
                              const vec128_t* src2, const vec128_t* src3, const vec128_t* src4,
                              const vec128_t* src5, const vec128_t* src6, const vec128_t* src7,
                              const vec128_t* src8, const vec128_t* src9, uint32_t num_vec_out) {
  for (uint32_t v = 0; v < num_vec_out; ++v) {
    const vec64h_t r0 = (vec64h_t)vec_load(src0 + v), r1 = (vec64h_t)vec_load(src1 + v);
    const vec64h_t r2 = (vec64h_t)vec_load(src2 + v), r3 = (vec64h_t)vec_load(src3 + v);
    const vec64h_t r4 = (vec64h_t)vec_load(src4 + v), r5 = (vec64h_t)vec_load(src5 + v);
    const vec64h_t r6 = (vec64h_t)vec_load(src6 + v), r7 = (vec64h_t)vec_load(src7 + v);
    const vec64h_t r8 = (vec64h_t)vec_load(src8 + v), r9 = (vec64h_t)vec_load(src9 + v);
    // The weights are symmetric: pair row t with row 9 - t.
    const vec64h_t even = (((r0 & 0xff) + (r9 & 0xff)) + ((r1 & 0xff) + (r8 & 0xff)) * 3 +
                           ((r2 & 0xff) + (r7 & 0xff)) * 6 + ((r3 & 0xff) + (r6 & 0xff)) * 10 +
                           ((r4 & 0xff) + (r5 & 0xff)) * 12) >>
                          6;
    const vec64h_t odd =
        (((r0 >> 8) + (r9 >> 8)) + ((r1 >> 8) + (r8 >> 8)) * 3 + ((r2 >> 8) + (r7 >> 8)) * 6 +
         ((r3 >> 8) + (r6 >> 8)) * 10 + ((r4 >> 8) + (r5 >> 8)) * 12) >>
        6;
    vec_store(dst + v, join_even_odd(even, odd));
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
