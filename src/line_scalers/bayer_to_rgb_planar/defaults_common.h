// SPDX-License-Identifier: Apache-2.0
// What every kernel of the built-in table uses: the vector alignment, the stride check and
// byte weights.
// Included only by bayer_to_rgb_planar_defaults.cpp, the one translation unit of the kernels.
#ifndef TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_COMMON_H
#define TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_COMMON_H

#include <cstddef>
#include <cstdint>

#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_defaults.h"
#include "utils/bayer.h"
#include "utils/buffer_utils.h"
#include "vec128.h"
#include "vec_avx2.h"
#include "vec_avx512.h"

namespace Tarvo {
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

}  // namespace
}  // namespace Tarvo

#endif  // TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_COMMON_H
