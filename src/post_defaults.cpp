// SPDX-License-Identifier: Apache-2.0
#include "post_defaults.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "tarvo_convert.h"

namespace Tarvo {
namespace {

// Supplies the built-in colour correction of the three planes, to C++ callers as typed records and
// to C callers as plain arrays. The C entry points fill local records through the C++ functions
// and copy them out, so the two sides cannot differ, and they return without writing when given
// null.
constexpr white_balance_params_t kDefaultWhiteBalance[3] = {
    {0, 0, 110, 6}, {0, 0, 80, 6}, {0, 0, 100, 6}};

uint8_t gamma_lut_init_func(uint8_t j) {
  // The factor is 1 / 256: j = 64 gives sqrt(0.25) * 256 = 128, and j = 1 gives 16.
  const int v = static_cast<int>(std::floor(std::sqrt(j * 0.00390625) * 256.0 + 0.5));
  return static_cast<uint8_t>(v < 255 ? v : 255);
}

}  // namespace

void default_white_balance(white_balance_params_t (&wb)[3]) {
  for (int k = 0; k < 3; ++k) wb[k] = kDefaultWhiteBalance[k];
}

void default_gamma(gamma_correction_params_t (&gamma)[3]) {
  for (gamma_correction_params_t& plane : gamma) {
    for (size_t j = 0; j < kGammaLutSize; ++j) {
      plane.lut[j] = gamma_lut_init_func(static_cast<uint8_t>(j));
    }
  }
}

}  // namespace Tarvo

extern "C" {

TARVO_API void tarvo_default_white_balance(tarvo_white_balance_t wb[3]) {
  if (wb == nullptr) return;
  Tarvo::white_balance_params_t d[3];
  Tarvo::default_white_balance(d);
  for (int k = 0; k < 3; ++k) wb[k] = {d[k].sub, d[k].add, d[k].gain, d[k].shift};
}

TARVO_API void tarvo_default_gamma(uint8_t gamma[768]) {
  if (gamma == nullptr) return;
  Tarvo::gamma_correction_params_t d[3];
  Tarvo::default_gamma(d);
  // The planes lie back to back, at offsets 0, 256 and 512, which fills the 768 bytes.
  for (int k = 0; k < 3; ++k)
    std::memcpy(gamma + k * Tarvo::kGammaLutSize, d[k].lut, Tarvo::kGammaLutSize);
}

}  // extern "C"
