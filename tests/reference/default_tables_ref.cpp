// SPDX-License-Identifier: Apache-2.0
#include "reference/default_tables_ref.h"

#include <cmath>

namespace tarvo_ref {

void default_tables(Tarvo::white_balance_params_t wb[3],
                    Tarvo::gamma_correction_params_t gamma[3]) {
  wb[0] = {0, 0, 110, 6};
  wb[1] = {0, 0, 80, 6};
  wb[2] = {0, 0, 100, 6};
  for (int p = 0; p < 3; ++p) {
    for (int j = 0; j < 256; ++j) {
      const double v = std::floor(16.0 * std::sqrt(static_cast<double>(j)) + 0.5);
      gamma[p].lut[j] = static_cast<uint8_t>(v > 255.0 ? 255.0 : v);
    }
  }
}

}  // namespace tarvo_ref
