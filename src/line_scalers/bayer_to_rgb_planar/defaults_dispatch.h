// SPDX-License-Identifier: Apache-2.0
// Which code path the table's kernels run: the highest that the processor has and TARVO_ISA
// allows, chosen at the first call; and the kernels that read a frame's lines in place.
// Included only by bayer_to_rgb_planar_defaults.cpp, the one translation unit of the kernels.
#ifndef TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_DISPATCH_H
#define TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_DISPATCH_H

#include "line_scalers/bayer_to_rgb_planar/defaults_demosaic.h"
#include "line_scalers/bayer_to_rgb_planar/defaults_hfilter.h"
#include "line_scalers/bayer_to_rgb_planar/defaults_vfilter.h"

namespace Tarvo {
namespace {

// The kernel of the highest of `paths` paths for which kernel_of(path) gives one (path 0 always
// does): the widest that the processor runs and TARVO_ISA allows.
template <class Kernel, class KernelOf>
Kernel highest_path(int paths, KernelOf kernel_of) {
  Kernel k = nullptr;
  for (int path = 0; path < paths; ++path)
    if (const Kernel p = kernel_of(path)) k = p;
  return k;
}

template <bool kInPlace>
hls_bayer_to_rgb_planar_func_t best_demosaic() {
  return highest_path<hls_bayer_to_rgb_planar_func_t>(kHlsPaths, demosaic_kernel<kInPlace>);
}

int demosaic_hls_simd(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b, const uint8_t* src_bayer,
                      const frame_params_t& input, const frame_params_t& output) {
  static const hls_bayer_to_rgb_planar_func_t kernel = best_demosaic<false>();
  return kernel(dst_r, dst_g, dst_b, src_bayer, input, output);
}

template <bool kInPlace>
hls_bayer_to_rgb_planar_func_t best_filter_hls(uint32_t factor) {
  return highest_path<hls_bayer_to_rgb_planar_func_t>(
      kFilterHlsPaths, [factor](int path) { return filter_hls_kernel<kInPlace>(factor, path); });
}

}  // namespace

hls_bayer_to_rgb_planar_func_t hls_in_place(uint32_t factor) {
  if (factor == 2) return best_demosaic<true>();
  return best_filter_hls<true>(factor);
}

namespace {

int demosaic_filter_2x_hls_simd(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                const uint8_t* src_bayer, const frame_params_t& input,
                                const frame_params_t& output) {
  static const hls_bayer_to_rgb_planar_func_t kernel = best_filter_hls<false>(4);
  return kernel(dst_r, dst_g, dst_b, src_bayer, input, output);
}

int demosaic_filter_4x_hls_simd(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                const uint8_t* src_bayer, const frame_params_t& input,
                                const frame_params_t& output) {
  static const hls_bayer_to_rgb_planar_func_t kernel = best_filter_hls<false>(8);
  return kernel(dst_r, dst_g, dst_b, src_bayer, input, output);
}

vls_rgb_planar_func_t best_filter_vls(uint32_t factor) {
  return highest_path<vls_rgb_planar_func_t>(
      kFilterVlsPaths, [factor](int path) { return filter_vls_path(factor, path); });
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

}  // namespace
}  // namespace Tarvo

#endif  // TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_DISPATCH_H
