// SPDX-License-Identifier: Apache-2.0
// The library's top-level object: builds the pipeline from the client's static configuration,
// forwards every delivered line group to the composer and tears everything down at exit.
#ifndef TARVO_CONTROLLER_H
#define TARVO_CONTROLLER_H

#include <memory>

#include "composer.h"
#include "line_scaler.h"
#include "post_processor.h"
#include "rgb_nearest_scale_composer.h"
#include "status_log.h"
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
  Controller() = default;
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;
  // Releases what term() has not: the stages before the worker, the worker before its stack.
  ~Controller() { release(); }

  // Records the host's client pointer and buffer-done callback; always 0.
  int init(void* framework_client, tarvo_framework_callback_functns_t* framework_callbacks_p);
  // TARVO_STATUS_OK with *config_out_p written; otherwise a TARVO_STATUS_* code, its reason in
  // the status log, *config_out_p untouched and everything of the attempt released, so that
  // the context can be configured again. Once a configuration succeeded, every further one is
  // refused with TARVO_STATUS_ALREADY_CONFIGURED and changes nothing.
  int config(const tarvo_static_config_from_client_t* config_in_p,
             tarvo_static_config_from_app_t* config_out_p);
  // The composer's status, or TARVO_STATUS_NOT_CONFIGURED without a built pipeline. A call
  // without parameters gives TARVO_STATUS_NULL_ARGUMENT and drops the open frame, if any.
  int process_lines(void* dst_p, void* src_p, const tarvo_process_lines_params_t* params_p);
  // Stops the stages and the worker, frees everything and, unless the post-processor took over
  // the report since the last process_lines began, reports a null buffer to the host.
  void term();
  // A frame is coming (the pre-frame callback): the idle worker stays awake for its first job.
  void expect_frame() { threadpool_.expect_work(); }

  // Read-only views for inspection.
  const out_buf_done_clbk_info_t& clbk_info() const { return clbk_info_; }
  const LineScaler* line_scaler() const { return line_scaler_.get(); }
  const PostProcessor* post_processor() const { return post_processor_.get(); }
  const Composer* composer() const { return composer_.get(); }
  const StatusLog& status_log() const { return status_log_; }

 private:
  // Builds the pipeline for a checked request; on failure the log holds the reason.
  int build(const tarvo_static_config_from_client_t& in, tarvo_static_config_from_app_t& out);
  // Waits for the worker, then terminates and frees the stages, the pool and its stack.
  void release();

  out_buf_done_clbk_info_t clbk_info_;
  // The stages are owned here; each borrows the others (and the pool) only while configured.
  std::unique_ptr<LineScaler> line_scaler_;
  std::unique_ptr<PostProcessor> post_processor_;
  std::unique_ptr<RgbNearestScaleComposer> composer_;
  ThreadPool threadpool_;
  AlignedBuffer<unsigned char> threadpool_stack_;
  StatusLog status_log_;
};

}  // namespace Tarvo

#endif  // TARVO_CONTROLLER_H
