// SPDX-License-Identifier: Apache-2.0
// The vertical kernels of the built-in table (copy, 2x and 4x filters) and their code paths.
// Included only by bayer_to_rgb_planar_defaults.cpp, the one translation unit of the kernels.
#ifndef TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_VFILTER_H
#define TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_VFILTER_H

#include "line_scalers/bayer_to_rgb_planar/defaults_common.h"

namespace Tarvo {
namespace {

// Vertical kernels.

// The tests shared by the three vertical kernels, in order; 0 when all pass.
int check_vls(const uint8_t* dst_r, const uint8_t* dst_g, const uint8_t* dst_b,
              const uint8_t** srcs, int srcs_numlines, int expected_numlines,
              const frame_params_t& input, const frame_params_t& output, uint32_t factor) {
  if (srcs_numlines != expected_numlines) return kVerticalWindow;
  if (!stride_ok(input.stride, 128)) return kVerticalInStride;
  if (!stride_ok(output.stride, 128)) return kVerticalOutStride;
  for (int i = 0; i < srcs_numlines; ++i)
    if (!is_aligned(srcs[i], kVecAlign)) return kVerticalSrcAlign;
  if (!is_aligned(dst_r, kVecAlign)) return kVerticalDstRAlign;
  if (!is_aligned(dst_g, kVecAlign)) return kVerticalDstGAlign;
  if (!is_aligned(dst_b, kVecAlign)) return kVerticalDstBAlign;
  if (align_up<uint64_t>(output.res.width, kVecAlign) > output.stride) return kVerticalRowTooWide;
  if (input.res.height != 2u * factor * static_cast<uint64_t>(output.res.height)) {
    return kVerticalHeightRatio;
  }
  return kStageOk;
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

// A filtered vertical kernel on lane set L: the checks, then the body. Inlined into each
// path's entry.
template <class L, int kFactor>
inline int filter_vls_checked(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b, const uint8_t** srcs,
                              int srcs_numlines, const frame_params_t& input,
                              const frame_params_t& output) {
  const int status = check_vls(dst_r, dst_g, dst_b, srcs, srcs_numlines,
                               3 * VlsTaps<kFactor>::kLines, input, output, kFactor);
  if (status != 0) return status;
  uint8_t* const dsts[3] = {dst_r, dst_g, dst_b};
  filter_vls<L, kFactor>(dsts, srcs, (output.res.width + 127u) / 128u);
  return 0;
}

template <int kFactor>
VEC_FLATTEN int filter_vls_base(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                const uint8_t** srcs, int srcs_numlines,
                                const frame_params_t& input, const frame_params_t& output) {
  return filter_vls_checked<VecLanes16, kFactor>(dst_r, dst_g, dst_b, srcs, srcs_numlines, input,
                                                 output);
}

#if defined(TARVO_VEC_AVX2_VARIANT)
template <int kFactor>
VEC_AVX2_ENTRY int filter_vls_avx2(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                   const uint8_t** srcs, int srcs_numlines,
                                   const frame_params_t& input, const frame_params_t& output) {
  return filter_vls_checked<VecLanes32, kFactor>(dst_r, dst_g, dst_b, srcs, srcs_numlines, input,
                                                 output);
}
#endif

#if defined(TARVO_VEC_AVX512_VARIANT)
template <int kFactor>
VEC_AVX512_ENTRY int filter_vls_avx512(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                       const uint8_t** srcs, int srcs_numlines,
                                       const frame_params_t& input, const frame_params_t& output) {
  return filter_vls_checked<VecLanes64, kFactor>(dst_r, dst_g, dst_b, srcs, srcs_numlines, input,
                                                 output);
}
#endif

}  // namespace

vls_rgb_planar_func_t filter_vls_path(uint32_t factor, int path) {
  if (factor != 2 && factor != 4) return nullptr;
  if (path == 0) return factor == 2 ? filter_vls_base<2> : filter_vls_base<4>;
#if defined(TARVO_VEC_AVX2_VARIANT)
  if (path == 1 && vec_cpu_has_avx2()) return factor == 2 ? filter_vls_avx2<2> : filter_vls_avx2<4>;
#endif
#if defined(TARVO_VEC_AVX512_VARIANT)
  if (path == 2 && vec_cpu_has_avx512())
    return factor == 2 ? filter_vls_avx512<2> : filter_vls_avx512<4>;
#endif
  return nullptr;
}

namespace {}  // namespace
}  // namespace Tarvo

#endif  // TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_VFILTER_H
