// SPDX-License-Identifier: Apache-2.0
// The frame composer: owns the intermediate planar frame between the line scaler and the
// post-processor, sized once for both output orientations, binds the line scaler to the
// orientation of each frame and runs the post-processor after the frame's last lines.
#ifndef TARVO_RGB_NEAREST_SCALE_COMPOSER_H
#define TARVO_RGB_NEAREST_SCALE_COMPOSER_H

#include <chrono>
#include <cstdarg>
#include <cstdint>

#include "composer.h"
#include "line_scaler.h"
#include "output_rows.h"
#include "post_processor.h"
#include "status_log.h"
#include "tarvo_common.h"
#include "tarvo_export.h"
#include "utils/aligned_buffer.h"

namespace Tarvo {

class BayerToRgbPlanar;

class TARVO_API RgbNearestScaleComposer : public Composer {
 public:
  // Refusals and frame outcomes go to `log`, borrowed for the composer's life. Processing
  // indices 0 to num_workers - 1 name a worker of the line scaler's pool.
  RgbNearestScaleComposer(StatusLog& log, int num_workers);
  RgbNearestScaleComposer(const RgbNearestScaleComposer&) = delete;
  RgbNearestScaleComposer& operator=(const RgbNearestScaleComposer&) = delete;
  ~RgbNearestScaleComposer() override;

  // TARVO_STATUS_OK, or why the frames cannot be composed: BAD_SIZE (an empty frame, or a height
  // that the lines per call do not divide), UNREACHABLE_SIZE, SIZE_OVERFLOW, OUT_OF_MEMORY, or
  // STAGE_FAILED when the line scaler cannot be configured. The reason goes to the log.
  int config(const frame_params_t& in_params, const frame_params_t& out_params,
             LineScaler& line_scaler, PostProcessor& post_processor) override;
  // TARVO_STATUS_OK when the call was taken (and, at a frame's last pair, the frame reported);
  // NOT_CONFIGURED; or the reason the call was refused or its frame dropped.
  int process_lines(void* dst_p, void* src_p, const process_lines_params_t& params) override;
  // A process-lines call that came without its parameters: it cannot belong to the open frame,
  // which is dropped (and counted). TARVO_STATUS_NULL_ARGUMENT, or NOT_CONFIGURED.
  int call_without_params();
  void term() override;

  // Makes the composer write each frame's output rows as soon as the intermediate rows they read
  // are final (the output policy rows, with the inline threading): after each call it asks
  // `line_scaler` for its final rows and has `post_processor` render those into the call's
  // dst_p, and the frame's last call renders the rest and reports. Both are borrowed until
  // term(), and must be the stages given to config(), which must have succeeded; the
  // post-processor's tables are prepared here. TARVO_STATUS_OK, or OUT_OF_MEMORY or STAGE_FAILED
  // with the reason in the log (the composer then stays as it was).
  int write_rows_early(const BayerToRgbPlanar& line_scaler, OutputRows& post_processor);
  bool writes_rows_early() const { return rows_pp_ != nullptr; }

  // Read-only views for inspection.
  const frame_params_t& ls_out_params(int k) const { return ls_out_params_[k]; }
  int cur_idx() const { return cur_idx_; }
  const AlignedBuffer<unsigned char>& intmed_buf() const { return intmed_buf_; }

 private:
  enum class FrameState : int32_t {
    kIdle,     // no frame open: the next call must be for line 0
    kRunning,  // a frame is open and every call so far was taken
    kDropped,  // the open frame was dropped; its remaining calls up to its last pair are ignored
  };

  int start_frame(void* dst_p, void* src_p, const process_lines_params_t& params);
  int push(void* dst_p, void* src_p, const process_lines_params_t& params);
  int refuse(void* dst_p, void* src_p, const process_lines_params_t& params);
  // Why a call cannot belong to the frame, for the checks common to every call; 0 when none.
  int check_call(void* dst_p, void* src_p, const process_lines_params_t& params);
  // A dropped frame ends with the call for its last pair, taken or not: the next call begins
  // a frame of its own (and, unless it is for line 0, is counted as one more dropped frame).
  void end_dropped_frame_at(int32_t line) {
    if (state_ == FrameState::kDropped &&
        static_cast<uint64_t>(static_cast<uint32_t>(line)) + line_requirements_.num_lines ==
            in_params_.res.height) {
      state_ = FrameState::kIdle;
    }
  }
  // Prefetches, in the call for `line`, the next slice of the intermediate rows that the
  // frame's last call will read (rows_to_rewarm): the last call then reads them from the
  // caches, and the misses are taken between the host's calls.
  // Only in a frame that took kRewarmAfter or longer to reach the window: back to back (a
  // 1080-line frame in 0.2 to 1 ms) the rows are still in the caches, and the prefetches cost
  // 0.03 ms a frame at 540x540.
  void rewarm_intermediate(uint32_t line);
  // 128 calls: the last 8 ms of a 1080-line frame at 30 frames/s, up to 4 rows per plane a
  // call at 540 rows (the measurements are in docs/performance.md).
  static constexpr uint32_t kRewarmCalls = 128;
  // Rows above the last final one that a vertical filter may still be reading or the worker
  // writing: left alone.
  static constexpr uint32_t kRewarmMargin = 8;
  static constexpr std::chrono::milliseconds kRewarmAfter{2};
  // A smaller intermediate frame (270x270 and 135x135 from 1080 lines: 0.4 and 0.1 MiB) fits a
  // core's second-level cache: left alone.
  static constexpr size_t kRewarmMinBytes = size_t{1} << 20;
  std::chrono::steady_clock::time_point frame_start_{};
  bool rewarm_ = false;
  int drop(int32_t status, const char* format, ...)
#if defined(__GNUC__) || defined(__clang__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;

  // What every call of the open frame must match; compared first on each call.
  FrameState state_ = FrameState::kIdle;
  int32_t next_line_ = 0;
  int32_t frame_proc_idx_ = 0;
  int32_t frame_orientation_ = 0;
  uintptr_t src_align_mask_ = 0;

  frame_params_t in_params_{};
  int cur_idx_ = -1;
  frame_params_t ls_out_params_[2]{};
  frame_params_t out_params_{};
  line_requirements_t line_requirements_{};
  LineScaler* line_scaler_ = nullptr;
  PostProcessor* post_processor_ = nullptr;
  AlignedBuffer<unsigned char> intmed_buf_;
  // Set by write_rows_early: the stages that write the output row by row, borrowed.
  const BayerToRgbPlanar* rows_ls_ = nullptr;
  OutputRows* rows_pp_ = nullptr;
  StatusLog* log_;
  int num_workers_;
};

}  // namespace Tarvo

#endif  // TARVO_RGB_NEAREST_SCALE_COMPOSER_H
