// SPDX-License-Identifier: Apache-2.0
// The library's top-level object: builds the pipeline from the client's static configuration,
// forwards every delivered line group to the composer and tears everything down at exit.
#ifndef TARVO_CONTROLLER_H
#define TARVO_CONTROLLER_H

#include "composer.h"
#include "line_scaler.h"
#include "post_processor.h"
#include "tarvo_common.h"
#include "tarvo_export.h"
#include "tarvo_if_app.h"
#include "utils/aligned_buffer.h"
#include "utils/threading/threadpool.h"

namespace Tarvo {

class TARVO_API Controller {
 public:
  static constexpr int kNumThreads = 1;
  static constexpr size_t kThreadStackSize = 32768;
  static constexpr uintptr_t kThreadStackAlignment = 8;
  // Status of process_lines when the pipeline was not built.
  static constexpr int kNotConfigured = 1;

  Controller() = default;
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;
  ~Controller() = default;

  // Records the host's client pointer and buffer-done callback; always 0.
  int init(void* framework_client, tarvo_framework_callback_functns_t* framework_callbacks_p);
  // 0 with *config_out_p written; otherwise 1 to 5 by pipeline step (a second call, made once
  // the first one has allocated the worker's stack, returns 1 and changes nothing) and
  // *config_out_p untouched.
  int config(const tarvo_static_config_from_client_t* config_in_p,
             tarvo_static_config_from_app_t* config_out_p);
  int process_lines(void* dst_p, void* src_p, const tarvo_process_lines_params_t* params_p);
  // Stops the stages and the worker, frees everything and, unless the post-processor took over
  // the report since the last process_lines began, reports a null buffer to the host.
  void term();
  // A frame is coming (the pre-frame callback): the idle worker stays awake for its first job.
  void expect_frame() { threadpool_.expect_work(); }

  // Read-only views for inspection.
  const out_buf_done_clbk_info_t& clbk_info() const { return clbk_info_; }
  const LineScaler* line_scaler() const { return line_scaler_; }
  const PostProcessor* post_processor() const { return post_processor_; }
  const Composer* composer() const { return composer_; }

 private:
  out_buf_done_clbk_info_t clbk_info_;
  LineScaler* line_scaler_ = nullptr;
  PostProcessor* post_processor_ = nullptr;
  Composer* composer_ = nullptr;
  ThreadPool threadpool_;
  AlignedBuffer<unsigned char> threadpool_stack_;
};

}  // namespace Tarvo

#endif  // TARVO_CONTROLLER_H
