// SPDX-License-Identifier: Apache-2.0
// The pipeline's built-in white balance and gamma in the post-processing stage's records. The
// tables have one source, the library's queries; the models apply them by the formulas
// (wb_gamma in post_proc_ref.h).
#ifndef TARVO_TESTS_REFERENCE_DEFAULT_TABLES_REF_H
#define TARVO_TESTS_REFERENCE_DEFAULT_TABLES_REF_H

#include "post_proc/gamma_correction.h"
#include "post_proc/white_balance.h"
#include "tarvo_convert.h"

namespace tarvo_ref {

// The records from the C records of tarvo_default_white_balance and tarvo_default_gamma
// (`wb_fn` and `gamma_fn`: the library's functions, or the same functions resolved with dlsym).
void default_tables(Tarvo::white_balance_params_t wb[3], Tarvo::gamma_correction_params_t gamma[3],
                    decltype(&tarvo_default_white_balance) wb_fn = tarvo_default_white_balance,
                    decltype(&tarvo_default_gamma) gamma_fn = tarvo_default_gamma);

}  // namespace tarvo_ref

#endif  // TARVO_TESTS_REFERENCE_DEFAULT_TABLES_REF_H
