// SPDX-License-Identifier: Apache-2.0
// The post-processor's side of the output written by rows: the composer has the output rows
// rendered as soon as the intermediate rows they read are final, into each call's output buffer,
// instead of the whole frame in its last call. Implemented by the post-processor beside its
// stage interface; called on the host's calling thread only.
#ifndef TARVO_OUTPUT_ROWS_H
#define TARVO_OUTPUT_ROWS_H

#include <cstdint>

#include "tarvo_common.h"

namespace Tarvo {

class OutputRows {
 public:
  // At configuration: everything the rows of every rotation need, for the intermediate frames
  // `upright` (0 and 180 degrees) and `turned` (90 and 270) and the output `out`, so that nothing
  // is allocated per frame. 0; 1 for a geometry that the post-processor refuses; 2 when its
  // tables cannot be allocated.
  virtual int prepare_rows(const frame_params_t& upright, const frame_params_t& turned,
                           const frame_params_t& out) = 0;
  // A frame begins, turned by `orientation_degrees`, its output at `dst` (its first call's).
  virtual void begin_rows(void* dst, int32_t orientation_degrees) = 0;
  // After a call of the frame: renders into `dst` what reads only rows [0, final_rows) of the
  // intermediate frame `src` and is not rendered yet. A `dst` other than the frame's first stops
  // this for the rest of the frame.
  virtual void render_final_rows(void* dst, const void* src, uint32_t final_rows) = 0;
  // The frame's last call: renders what is left into `dst` (all of it when any call brought
  // another buffer) and reports `dst` to the host. 0, or non-zero with nothing written or
  // reported when no frame was begun.
  virtual int finish_rows(void* dst, const void* src) = 0;

 protected:
  // Not owned through this interface.
  ~OutputRows() = default;
};

}  // namespace Tarvo

#endif  // TARVO_OUTPUT_ROWS_H
