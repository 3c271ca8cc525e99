// SPDX-License-Identifier: Apache-2.0
#include "reference/default_tables_ref.h"

#include <cstring>

namespace tarvo_ref {

// Calls the two query functions into local C arrays, then copies the values into per-plane
// records. The gamma bytes are three 256-entry tables back to back, so plane p's starts at 256 *
// p.
void default_tables(Tarvo::white_balance_params_t wb[3], Tarvo::gamma_correction_params_t gamma[3],
                    decltype(&tarvo_default_white_balance) wb_fn,
                    decltype(&tarvo_default_gamma) gamma_fn) {
  tarvo_white_balance_t c_wb[3];
  uint8_t c_gamma[3 * 256];
  wb_fn(c_wb);
  gamma_fn(c_gamma);
  for (int p = 0; p < 3; ++p) {
    wb[p] = {c_wb[p].sub, c_wb[p].add, c_wb[p].gain, c_wb[p].shift};
    std::memcpy(gamma[p].lut, c_gamma + 256 * p, 256);
  }
}

}  // namespace tarvo_ref
