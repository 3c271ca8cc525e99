// SPDX-License-Identifier: Apache-2.0
// The Bayer-to-planar-RGB line scaler. The horizontal kernel runs on the calling thread, one Bayer
// line pair per call, into three per-plane line rings; the vertical kernel, one output row per
// group of ring lines, into the caller's planar frame, runs on a worker of the thread pool or,
// under the inline policy, on the calling thread within the call that completes the group.
#ifndef TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_BAYER_TO_RGB_PLANAR_H
#define TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_BAYER_TO_RGB_PLANAR_H

#include <cstdint>
#include <memory>

#include "line_scaler.h"
#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_structures.h"
#include "line_scalers/bayer_to_rgb_planar/line_buffer.h"
#include "tarvo_common.h"
#include "tarvo_export.h"
#include "utils/threading/stream_threading.h"
#include "utils/threading/threadpool.h"

namespace Tarvo {

class TARVO_API BayerToRgbPlanar : public LineScaler {
 public:
  // The one vertical job, shared with the worker. Laid out for the hand-over between cores:
  // what the frame fixes is written by dynamic_config while no job runs, and is only read while
  // the frame's jobs run; what the job writes is its own; what changes from group to group is
  // on a cache line of its own, the only one besides the mailbox that the host writes per group
  // (the job builds its window from the ring geometry itself).
  struct alignas(64) vertical_args_t {
    vertical_args_t() = default;
    vertical_args_t(vertical_args_t&&) = default;
    vertical_args_t& operator=(vertical_args_t&&) = default;
    vertical_args_t(const vertical_args_t&) = delete;
    vertical_args_t& operator=(const vertical_args_t&) = delete;

    // The bound frame's.
    vls_rgb_planar_func_t scaler = nullptr;
    const unsigned char* rings[3] = {nullptr, nullptr, nullptr};  // red, green and blue rings
    size_t ring_linesize = 0;
    int ring_mask = 0;     // ring slots - 1 (a power of two)
    int num_lines_in = 0;  // window entries: 3 x the vertical kernel's lines
    int overlap_top = 0;   // window lines above a group's first line
    int last_line = 0;     // the frame's last RGB line; window lines past either end are clamped
    frame_params_t input_params_{};
    frame_params_t output_params_{};
    // The job's: the window pointer array (entries 3k, 3k + 1, 3k + 2 are the red, green and
    // blue rows of window line k), and the first failure of the frame's jobs (a StageStatus),
    // written only on a failure and read by process_lines once the job is done.
    std::unique_ptr<const uint8_t*[]> rgb_lines_in;
    int status = 0;
    // The group's: its first RGB line and its output rows.
    alignas(64) int first_line = 0;
    uint8_t* rgb_out[3] = {nullptr, nullptr, nullptr};
  };

  BayerToRgbPlanar();
  ~BayerToRgbPlanar() override;
  BayerToRgbPlanar(const BayerToRgbPlanar&) = delete;
  BayerToRgbPlanar& operator=(const BayerToRgbPlanar&) = delete;

  // A null table selects default_table. 0, or 1 when the table is not valid.
  int init(ThreadPool* threadpool, const line_scaler_tables_t* table);
  // Who runs the vertical pass; kWorker (the pool) until set. Under kInline the pool is not
  // used at all (it may be null or not started) and proc_idx must be 0. Waits for a job still
  // running on the pool.
  void set_threading(StreamThreading policy);
  StreamThreading threading() const { return threading_; }

  line_requirements_t get_in_line_requirements() const override;
  buffer_requirements_t get_out_buffer_requirements() const override;
  // 0, -1 (no table) or 1 (no row fits on some axis; out_params unchanged).
  int get_out_params(const frame_params_t& in_params, const frame_params_t& desired_out_params,
                     const ScaleDirection width_direction, const ScaleDirection height_direction,
                     frame_params_t& out_params) const override;
  // Sizes the rings and the window pointer array for both orientations. 0, 1 (no table or no
  // configuration), 2 (a ring cannot be sized or allocated), 3 (the pointer array cannot be
  // allocated).
  int config(const scale_params_t& width_params, const scale_params_t& height_params) override;
  // Binds the kernels and the frame descriptions for the coming frame. 0, 1 (no horizontal
  // row), 2 (no vertical row), 3 (the frame does not fit the buffers sized by config).
  int dynamic_config(const frame_params_t& input, const frame_params_t& output) override;
  // Pushes the Bayer line pair at src_p that starts at Bayer line num_lines_processed. Returns
  // the OR of the statuses met in the call; a call it refuses (see the source) returns 1 and
  // runs no kernel. Pairs come in order from line 0 (which may begin a new frame at any time);
  // a repeated, skipped or earlier pair is refused.
  int process_lines(void* dst_p, void* src_p, const int proc_idx,
                    const int num_lines_processed) override;
  // Waits for the worker, releases the buffers and forgets the pool, the table and the rows.
  void term() override;

  // Prepares the vertical job of the group that starts at RGB line downscale_line_idx and
  // hands it to the pool's worker proc_idx, or runs it at once under kInline. 3 when the
  // window does not fit the rings; else the pool's result (under kInline 0, or 1 when proc_idx
  // is not 0).
  int process_vertical_async(void* dst_p, const int downscale_line_idx, const int proc_idx);
  // Runs the vertical job (on the worker, or inline); arg is the vertical_args_t.
  static void vertical_work_func(void* arg);
  // Rows [0, final_rows()) of the bound frame's intermediate frame hold their final bytes: their
  // vertical jobs (or, for a one-line copy, the horizontal pass) ran in order on the calling
  // thread and succeeded, as did every horizontal pass of the frame so far, and nothing of this
  // frame writes them again. Read between calls, on
  // the calling thread. Under kWorker always 0: a job may still be running on the pool.
  uint32_t final_rows() const { return final_rows_; }

 private:
  // Waits until no job of this object is running on the pool.
  void wait_for_worker();
  // Row `row` is done under kInline: it extends the final rows if it is the next one.
  void row_done(unsigned int row);
  // The red, green and blue rows `row` of the intermediate frame at dst_p.
  void output_rows(void* dst_p, unsigned int row, uint8_t* rows[3]) const;

  ThreadPool* threadpool_;
  const line_scaler_tables_t* scaler_table_;
  frame_params_t input_params_;
  frame_params_t output_params_;
  LineBuffer<unsigned char> line_buffers_[3];
  const hls_bayer_to_rgb_planar_t* hls_;
  const vls_rgb_planar_t* vls_;
  int num_ptrs_;      // capacity of vert_args_.rgb_lines_in, set by config
  bool frame_bound_;  // the last dynamic_config succeeded and fits the buffers
  int last_thread_;   // pool thread of the last job handed over, -1 for none
  int next_line_;     // the Bayer line of the pair that may follow; any pair may be line 0
  StreamThreading threading_;
  // The bound frame's vertical kernel is the table's copy of one line into a row that holds it:
  // under the inline policy the horizontal pass then writes the output row itself.
  bool copy_rows_;
  // What final_rows() returns: the rows done in order under kInline since the frame's line 0.
  uint32_t final_rows_;
  bool rows_failed_;  // a horizontal pass of the frame failed: no row is final from then on
  vertical_args_t vert_args_;
};

}  // namespace Tarvo

#endif  // TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_BAYER_TO_RGB_PLANAR_H
