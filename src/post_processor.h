// SPDX-License-Identifier: Apache-2.0
// The post-processing stage: turns the intermediate frame into the host's output image.
#ifndef TARVO_POST_PROCESSOR_H
#define TARVO_POST_PROCESSOR_H

#include "tarvo_common.h"
#include "tarvo_export.h"

namespace Tarvo {

class TARVO_API PostProcessor {
 public:
  struct process_params_t {
    int32_t orientation_degrees;
  };

  // Requirements of the frame it reads.
  virtual buffer_requirements_t get_in_buffer_requirements() const = 0;
  virtual buffer_requirements_t get_out_buffer_requirements() const = 0;
  virtual int process(void* dst, void* src, const frame_params_t& in_params,
                      const frame_params_t& out_params, const process_params_t& params) = 0;
  virtual void term() = 0;
  // Declared last: its place in the virtual table is after the four operations.
  virtual ~PostProcessor() = default;
};

}  // namespace Tarvo

#endif  // TARVO_POST_PROCESSOR_H
