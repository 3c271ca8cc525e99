// SPDX-License-Identifier: Apache-2.0
// The pipeline's built-in white balance and gamma, written from their definitions.
#ifndef TARVO_TESTS_REFERENCE_DEFAULT_TABLES_REF_H
#define TARVO_TESTS_REFERENCE_DEFAULT_TABLES_REF_H

#include "post_proc/gamma_correction.h"
#include "post_proc/white_balance.h"

namespace tarvo_ref {

// Gains 110, 80 and 100 over 64 for red, green and blue; gamma 16 sqrt(j) rounded half up,
// clamped to 255.
void default_tables(Tarvo::white_balance_params_t wb[3], Tarvo::gamma_correction_params_t gamma[3]);

}  // namespace tarvo_ref

#endif  // TARVO_TESTS_REFERENCE_DEFAULT_TABLES_REF_H
