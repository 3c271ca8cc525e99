// SPDX-License-Identifier: Apache-2.0
// The line scaler stage: turns delivered input lines into a scaled frame.
#ifndef TARVO_LINE_SCALER_H
#define TARVO_LINE_SCALER_H

#include "tarvo_common.h"
#include "tarvo_export.h"

namespace Tarvo {

class TARVO_API LineScaler {
 public:
  virtual ~LineScaler() = default;
  virtual line_requirements_t get_in_line_requirements() const = 0;
  // Requirements of the frame it writes.
  virtual buffer_requirements_t get_out_buffer_requirements() const = 0;
  // The frame it would write for a desired output size.
  virtual int get_out_params(const frame_params_t& in_params,
                             const frame_params_t& desired_out_params,
                             const ScaleDirection width_direction,
                             const ScaleDirection height_direction,
                             frame_params_t& out_params) const = 0;
  // Once; sizes its buffers.
  virtual int config(const scale_params_t& width_params, const scale_params_t& height_params) = 0;
  // Before each frame; binds the geometry of that frame.
  virtual int dynamic_config(const frame_params_t& input, const frame_params_t& output) = 0;
  // Pushes the lines at src_p, which start at frame line num_lines_processed.
  virtual int process_lines(void* dst_p, void* src_p, const int proc_idx,
                            const int num_lines_processed) = 0;
  virtual void term() = 0;
};

}  // namespace Tarvo

#endif  // TARVO_LINE_SCALER_H
