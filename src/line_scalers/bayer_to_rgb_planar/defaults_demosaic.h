// SPDX-License-Identifier: Apache-2.0
// The plain demosaic of the built-in table and its code paths.
// Included only by bayer_to_rgb_planar_defaults.cpp, the one translation unit of the kernels.
#ifndef TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_DEMOSAIC_H
#define TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_DEMOSAIC_H

#include "line_scalers/bayer_to_rgb_planar/defaults_common.h"

namespace Tarvo {
namespace {

// Plain demosaic.

// The plain demosaic's checks of the destination and the sizes after the output stride, in
// order; 0 when all pass.
int check_demosaic_out(const uint8_t* dst_r, const uint8_t* dst_g, const uint8_t* dst_b,
                       const frame_params_t& input, const frame_params_t& output) {
  if (!is_aligned(dst_r, kVecAlign)) return kDemosaicDstRAlign;
  if (!is_aligned(dst_g, kVecAlign)) return kDemosaicDstGAlign;
  if (!is_aligned(dst_b, kVecAlign)) return kDemosaicDstBAlign;
  if (align_up<uint64_t>(output.res.width, kVecAlign) > output.stride) return kDemosaicRowTooWide;
  if (input.res.width != 2u * static_cast<uint64_t>(output.res.width)) return kDemosaicWidthRatio;
  return kStageOk;
}

// The 128-pixel vectors of an output row of the plain demosaic, and both lines of the pair seen
// as BGGR (the planes exchanged to match); 0, leaving the pointers alone, for an empty row.
inline uint32_t demosaic_lines(uint8_t** dst_r, uint8_t** dst_g, uint8_t** dst_b,
                               const uint8_t* src_bayer, const frame_params_t& input,
                               const frame_params_t& output, const uint8_t** src0,
                               const uint8_t** src1) {
  const uint32_t n = (output.res.width + 127u) / 128u;
  if (n != 0) {
    transform_to_bggr(input.format, src_bayer, static_cast<int>(input.stride), src0, src1, dst_r,
                      dst_g, dst_b);
  }
  return n;
}

// The plain demosaic after the checks: every 256-byte piece of both lines that holds a sample
// is read, at any alignment.
void demosaic_rows(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b, const uint8_t* src_bayer,
                   const frame_params_t& input, const frame_params_t& output) {
  const uint8_t* src0 = nullptr;
  const uint8_t* src1 = nullptr;
  const uint32_t n = demosaic_lines(&dst_r, &dst_g, &dst_b, src_bayer, input, output, &src0, &src1);
  for (size_t i = 0; i < 8 * size_t{n}; ++i) {
    // 16 pixels from 32 bytes of each line.
    const vec16_t a0 = vec16_loadu(src0 + 32 * i), a1 = vec16_loadu(src0 + 32 * i + 16);
    const vec16_t b0 = vec16_loadu(src1 + 32 * i), b1 = vec16_loadu(src1 + 32 * i + 16);
    vec16_store(dst_b + 16 * i, vec16_even(a0, a1));
    vec16_store(dst_g + 16 * i, vec16_odd(a0, a1));
    vec16_store(dst_r + 16 * i, vec16_odd(b0, b1));
  }
}

#if defined(TARVO_VEC_AVX512_VARIANT)
// demosaic_rows with AVX-512 VBMI: 64 pixels from 128 bytes of each line, each plane one
// two-register byte permute.
VEC_AVX512_ENTRY void demosaic_rows_avx512(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                           const uint8_t* src_bayer, const frame_params_t& input,
                                           const frame_params_t& output) {
  const uint8_t* src0 = nullptr;
  const uint8_t* src1 = nullptr;
  const uint32_t n = demosaic_lines(&dst_r, &dst_g, &dst_b, src_bayer, input, output, &src0, &src1);
  const __m512i even = _mm512_loadu_si512(kVecDealIndex.even);
  const __m512i odd = _mm512_loadu_si512(kVecDealIndex.odd);
  for (size_t i = 0; i < 2 * size_t{n}; ++i) {
    const __m512i a0 = _mm512_loadu_si512(src0 + 128 * i);
    const __m512i a1 = _mm512_loadu_si512(src0 + 128 * i + 64);
    const __m512i b0 = _mm512_loadu_si512(src1 + 128 * i);
    const __m512i b1 = _mm512_loadu_si512(src1 + 128 * i + 64);
    _mm512_store_si512(dst_b + 64 * i, _mm512_permutex2var_epi8(a0, even, a1));
    _mm512_store_si512(dst_g + 64 * i, _mm512_permutex2var_epi8(a0, odd, a1));
    _mm512_store_si512(dst_r + 64 * i, _mm512_permutex2var_epi8(b0, odd, b1));
  }
}
#endif

typedef void (*demosaic_rows_fn_t)(uint8_t*, uint8_t*, uint8_t*, const uint8_t*,
                                   const frame_params_t&, const frame_params_t&);

// The plain demosaic with all its checks, or (kInPlace) without those of the source's stride
// and alignment, over the rows of one path.
template <demosaic_rows_fn_t kRows, bool kInPlace>
int demosaic_hls_checked(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b, const uint8_t* src_bayer,
                         const frame_params_t& input, const frame_params_t& output) {
  if (!kInPlace && !stride_ok(input.stride, 128)) return kDemosaicInStride;
  if (!stride_ok(output.stride, 128)) return kDemosaicOutStride;
  if (!kInPlace && !is_aligned(src_bayer, kVecAlign)) return kDemosaicSrcAlign;
  const int status = check_demosaic_out(dst_r, dst_g, dst_b, input, output);
  if (status == kStageOk) kRows(dst_r, dst_g, dst_b, src_bayer, input, output);
  return status;
}

template <bool kInPlace>
hls_bayer_to_rgb_planar_func_t demosaic_kernel(int path) {
  if (path == 0) return demosaic_hls_checked<demosaic_rows, kInPlace>;
#if defined(TARVO_VEC_AVX512_VARIANT)
  if (path == 2 && vec_cpu_has_avx512()) {
    return demosaic_hls_checked<demosaic_rows_avx512, kInPlace>;
  }
#endif
  return nullptr;
}

}  // namespace

hls_bayer_to_rgb_planar_func_t demosaic_hls_path(int path, bool in_place) {
  return in_place ? demosaic_kernel<true>(path) : demosaic_kernel<false>(path);
}

namespace {}  // namespace
}  // namespace Tarvo

#endif  // TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_DEMOSAIC_H
