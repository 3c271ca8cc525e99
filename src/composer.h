// SPDX-License-Identifier: Apache-2.0
// The frame composer stage: drives the line scaler per call and the post-processor per frame.
#ifndef TARVO_COMPOSER_H
#define TARVO_COMPOSER_H

#include "line_scaler.h"
#include "post_processor.h"
#include "tarvo_common.h"
#include "tarvo_export.h"

namespace Tarvo {

// Every status is a TARVO_STATUS_* code of tarvo_status.h.
class TARVO_API Composer {
 public:
  // The per-call values of tarvo_dynamic_config_from_client_t.
  struct process_lines_params_t {
    int32_t proc_idx;
    int32_t num_lines_processed;
    int32_t orientation_degrees;
  };

  virtual ~Composer() = default;
  virtual int config(const frame_params_t& in_params, const frame_params_t& out_params,
                     LineScaler& line_scaler, PostProcessor& post_processor) = 0;
  // A frame is the run of calls from line 0 to its last line pair; it is post-processed only
  // when every pair arrived in order and was taken, so a damaged frame never reaches the host.
  virtual int process_lines(void* dst_p, void* src_p, const process_lines_params_t& params) = 0;
  virtual void term() = 0;
};

}  // namespace Tarvo

#endif  // TARVO_COMPOSER_H
