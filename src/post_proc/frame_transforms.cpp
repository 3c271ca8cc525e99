// SPDX-License-Identifier: Apache-2.0
#include "frame_transforms.h"

namespace Tarvo {

// Exchanges a frame's axes on a copy, so the format carries over, and passes signed degrees on as
// their unsigned 32-bit value.
frame_params_t transpose_frame_params(const frame_params_t& params) {
  frame_params_t t = params;
  t.res.width = params.res.height;
  t.res.height = params.res.width;
  t.stride = params.num_scanlines;
  t.num_scanlines = params.stride;
  return t;
}

Rotate degrees_to_rotate_direction(int degrees) {
  return rotation_of_degrees(static_cast<uint32_t>(degrees));
}

}  // namespace Tarvo
