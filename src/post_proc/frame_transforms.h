// SPDX-License-Identifier: Apache-2.0
// Frame transforms shared with the post-processing library.
#ifndef TARVO_POST_PROC_FRAME_TRANSFORMS_H
#define TARVO_POST_PROC_FRAME_TRANSFORMS_H

#include <cstdint>

#include "tarvo_common.h"
#include "tarvo_postproc_export.h"

namespace Tarvo {

enum class Rotate : int32_t { NONE = 0, CW_90 = 1, CW_180 = 2, CW_270 = 3, MAX = 4 };

// The same geometry with width and height, and stride and scan-line count, exchanged.
TARVO_POSTPROC_API frame_params_t transpose_frame_params(const frame_params_t& params);

// Clockwise rotation for an orientation in degrees (taken modulo 360); Rotate::MAX for an
// angle that is not a quarter turn.
TARVO_POSTPROC_API Rotate degrees_to_rotate_direction(int degrees);

}  // namespace Tarvo

#endif  // TARVO_POST_PROC_FRAME_TRANSFORMS_H
