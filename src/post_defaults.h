// SPDX-License-Identifier: Apache-2.0
// The built-in white balance and gamma of the pipeline, shared by the Controller and the
// whole-frame converter so that both give the same bytes.
#ifndef TARVO_POST_DEFAULTS_H
#define TARVO_POST_DEFAULTS_H

#include "post_proc/gamma_correction.h"
#include "post_proc/white_balance.h"

namespace Tarvo {

// One record per plane of the intermediate frame: red, green, blue.
void default_white_balance(white_balance_params_t (&wb)[3]);
// 256 * sqrt(j / 256) rounded half up, clamped to 255, for every plane.
void default_gamma(gamma_correction_params_t (&gamma)[3]);

}  // namespace Tarvo

#endif  // TARVO_POST_DEFAULTS_H
