// SPDX-License-Identifier: Apache-2.0
#include "frame_transforms.h"

namespace Tarvo {

frame_params_t transpose_frame_params(const frame_params_t& params) {
  frame_params_t t = params;
  t.res.width = params.res.height;
  t.res.height = params.res.width;
  t.stride = params.num_scanlines;
  t.num_scanlines = params.stride;
  return t;
}

Rotate degrees_to_rotate_direction(int degrees) {
  int d = degrees % 360;
  if (d < 0) d += 360;
  switch (d) {
    case 0:
      return Rotate::NONE;
    case 90:
      return Rotate::CW_90;
    case 180:
      return Rotate::CW_180;
    case 270:
      return Rotate::CW_270;
    default:
      return Rotate::MAX;
  }
}

}  // namespace Tarvo
