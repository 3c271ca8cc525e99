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

// The one orientation rule of the streaming path and the converter: the host's orientation is
// an unsigned 32-bit count of degrees clockwise, taken modulo 360 on its full value; Rotate::MAX
// when the remainder is not a quarter turn. (4294967206 is 166 modulo 360, so it is refused;
// it is not read as -90.)
inline Rotate rotation_of_degrees(uint32_t degrees) {
  const uint32_t d = degrees % 360;
  return d % 90 == 0 ? static_cast<Rotate>(d / 90) : Rotate::MAX;
}

// rotation_of_degrees of the same 32 bits: the records carry the host's unsigned orientation
// in a signed field, so a negative value stands for one of 2^31 or more.
TARVO_POSTPROC_API Rotate degrees_to_rotate_direction(int degrees);

}  // namespace Tarvo

#endif  // TARVO_POST_PROC_FRAME_TRANSFORMS_H
