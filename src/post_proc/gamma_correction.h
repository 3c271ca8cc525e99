// SPDX-License-Identifier: Apache-2.0
// Gamma table of one colour plane, shared with the post-processing library.
#ifndef TARVO_POST_PROC_GAMMA_CORRECTION_H
#define TARVO_POST_PROC_GAMMA_CORRECTION_H

#include <cstddef>
#include <cstdint>

namespace Tarvo {

constexpr size_t kGammaLutSize = 256;

// Output value for every white-balanced 8-bit sample.
struct gamma_correction_params_t {
  uint8_t lut[kGammaLutSize];
};

}  // namespace Tarvo

#endif  // TARVO_POST_PROC_GAMMA_CORRECTION_H
