// SPDX-License-Identifier: Apache-2.0
#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_utils.h"
#include "stage_status.h"
#include "utils/buffer_utils.h"
#include "utils/numeric_utils.h"
#include "utils/prefetch/line_prefetch.h"

namespace Tarvo {

namespace {

constexpr size_t kRingAlignment = 128;
// Line pairs ahead of the one delivered whose lines are prefetched. Back to back from cold
// 1080p frames, inline, medians in ms at 540x540 / 270x270 / 135x135 over three interleaved
// rounds: none 0.242 / 0.180 / 0.180, 1 pair 0.275 / 0.183 / 0.192, 2 pairs 0.286 / 0.183 /
// 0.200, 4 pairs 0.253 / 0.144 / 0.142 (a loaded machine: the 540x540 row is within its noise).
constexpr int64_t kPrefetchPairs = 4;

// Whether v is the default table's vertical kernel of factor 1, a plain copy of one line.
bool is_line_copy(const vls_rgb_planar_t& v) {
  if (v.downscale_factor != 1 || v.num_lines_overlap_top != 0 || v.num_lines_overlap_bottom != 0) {
    return false;
  }
  for (int i = 0; i < default_table.num_vls; ++i) {
    const vls_rgb_planar_t& d = default_table.vls_table[i];
    if (d.downscale_factor == 1 && d.scaler == v.scaler) return true;
  }
  return false;
}

}  // namespace

BayerToRgbPlanar::BayerToRgbPlanar()
    : threadpool_(nullptr),
      scaler_table_(nullptr),
      input_params_(),
      output_params_(),
      hls_(nullptr),
      vls_(nullptr),
      num_ptrs_(0),
      frame_bound_(false),
      last_thread_(-1),
      next_line_(0),
      threading_(StreamThreading::kWorker),
      copy_rows_(false),
      final_rows_(0),
      rows_failed_(false) {}

// Members go in reverse order: the pointer array first, then the blue, green and red rings.
BayerToRgbPlanar::~BayerToRgbPlanar() = default;

int BayerToRgbPlanar::init(ThreadPool* threadpool, const line_scaler_tables_t* table) {
  if (table == nullptr) table = &default_table;
  if (!table_is_valid(*table)) return 1;
  threadpool_ = threadpool;
  scaler_table_ = table;
  return 0;
}

line_requirements_t BayerToRgbPlanar::get_in_line_requirements() const { return {2, 256}; }

buffer_requirements_t BayerToRgbPlanar::get_out_buffer_requirements() const { return {128, 128}; }

int BayerToRgbPlanar::get_out_params(const frame_params_t& in_params,
                                     const frame_params_t& desired_out_params,
                                     const ScaleDirection width_direction,
                                     const ScaleDirection height_direction,
                                     frame_params_t& out_params) const {
  if (scaler_table_ == nullptr) return -1;
  unsigned int out_width = 0;
  unsigned int out_height = 0;
  const int rw = get_downscale_dim(
      scaler_table_->hls_table, scaler_table_->num_hls,
      {in_params.res.width, desired_out_params.res.width, width_direction}, out_width);
  const int rh = get_downscale_dim(
      scaler_table_->vls_table, scaler_table_->num_vls,
      {in_params.res.height >> 1, desired_out_params.res.height, height_direction}, out_height);
  if (rw != 0 || rh != 0) return rw | rh;
  const buffer_requirements_t req = get_out_buffer_requirements();
  // Rounded in 64 bits; a stride or row count that does not fit the record is refused rather
  // than wrapped to a small value that would undersize the frame.
  const uint64_t stride = align_up<uint64_t>(out_width, req.stride_alignment);
  const uint64_t scanlines = align_up<uint64_t>(out_height, req.num_scanlines_alignment);
  if (stride > UINT32_MAX || scanlines > UINT32_MAX) return 1;
  out_params.res.width = out_width;
  out_params.res.height = out_height;
  out_params.stride = static_cast<uint32_t>(stride);
  out_params.num_scanlines = static_cast<uint32_t>(scanlines);
  out_params.format = TARVO_FORMAT_RGB8_PLANAR;
  return 0;
}

void BayerToRgbPlanar::set_threading(StreamThreading policy) {
  // A job handed over under the worker policy may still read the record.
  wait_for_worker();
  last_thread_ = -1;
  threading_ = policy;
}

void BayerToRgbPlanar::wait_for_worker() {
  if (threadpool_ != nullptr && last_thread_ >= 0) {
    threadpool_->wait(static_cast<unsigned int>(last_thread_));
  }
}

int BayerToRgbPlanar::config(const scale_params_t& width_params,
                             const scale_params_t& height_params) {
  // The rings and the pointer array are replaced; a job may still read them.
  wait_for_worker();
  frame_bound_ = false;
  if (scaler_table_ == nullptr) return kStageRefused;
  max_config_t max_cfg;
  if (get_max_config(width_params, height_params, *scaler_table_, get_out_buffer_requirements(),
                     max_cfg) != 0) {
    return kStageRefused;
  }
  for (LineBuffer<unsigned char>& ring : line_buffers_) {
    if (ring.resize(max_cfg.linesize, max_cfg.num_lines, kRingAlignment) != 0) {
      return kStageOutOfMemory;
    }
  }
  if (max_cfg.num_ptrs <= 0) return kStageNoWindow;
  const uint8_t** ptrs = new (std::nothrow) const uint8_t*[max_cfg.num_ptrs];
  if (ptrs == nullptr) return kStageNoWindow;
  vert_args_.rgb_lines_in.reset(ptrs);
  num_ptrs_ = max_cfg.num_ptrs;
  return 0;
}

int BayerToRgbPlanar::dynamic_config(const frame_params_t& input, const frame_params_t& output) {
  // The bound rows and the frame descriptions are read by a running job.
  wait_for_worker();
  frame_bound_ = false;
  copy_rows_ = false;
  next_line_ = 0;
  final_rows_ = 0;
  rows_failed_ = false;
  if (scaler_table_ == nullptr) return 1;
  const int ret =
      get_line_scalers({input.res.width, input.res.height}, {output.res.width, output.res.height},
                       *scaler_table_, hls_, vls_);
  input_params_ = input;
  output_params_ = output;
  if (ret != 0) return ret;

  // The frame must fit what config sized: a wider row or a longer window would run past the
  // rings or the pointer array, and a ring shorter than the ping-pong size would let the
  // horizontal pass overwrite lines that the running job still reads.
  const uint64_t row_bytes = align_up<uint64_t>(output.res.width, kRingAlignment);
  const int ring_lines = get_req_vls_lines_ping_pong(vls_);
  const int window_ptrs = 3 * get_req_vls_lines(vls_);
  for (const LineBuffer<unsigned char>& ring : line_buffers_) {
    if (ring.data() == nullptr || static_cast<uint64_t>(ring.linesize()) < row_bytes ||
        ring_lines <= 0 || ring.num_lines() < ring_lines) {
      return 3;
    }
  }
  if (vert_args_.rgb_lines_in == nullptr || window_ptrs <= 0 || num_ptrs_ < window_ptrs) return 3;
  if (vls_->downscale_factor == 0 || !is_pow2(vls_->downscale_factor)) return 3;
  // What every vertical job of the frame reads; no job runs now.
  vertical_args_t& job = vert_args_;
  job.scaler = vls_->scaler;
  for (int p = 0; p < 3; ++p) job.rings[p] = line_buffers_[p].data();
  job.ring_linesize = static_cast<size_t>(line_buffers_[0].linesize());
  job.ring_mask = line_buffers_[0].num_lines() - 1;
  job.num_lines_in = window_ptrs;
  job.overlap_top = static_cast<int>(vls_->num_lines_overlap_top);
  job.last_line = static_cast<int>(input.res.height >> 1) - 1;
  job.input_params_ = input;
  job.output_params_ = output;
  // Only where the copy would succeed, so that its statuses stay those of the ring path.
  copy_rows_ = is_line_copy(*vls_) && input.res.height == 2ull * output.res.height &&
               row_bytes <= output.stride && output.stride % kRingAlignment == 0;
  frame_bound_ = true;
  return 0;
}

int BayerToRgbPlanar::process_lines(void* dst_p, void* src_p, const int proc_idx,
                                    const int num_lines_processed) {
  // Refused before any kernel runs: no bound frame, a missing buffer, or a pair that is not one
  // of the bound frame's (negative, odd, or reaching past its last line), which would launch
  // groups past the end of the intermediate frame.
  if (!frame_bound_ || dst_p == nullptr || src_p == nullptr) return 1;
  if (num_lines_processed < 0 || (num_lines_processed & 1) != 0) return 1;
  const int64_t lines_in = static_cast<int64_t>(num_lines_processed) + 2;
  if (lines_in > static_cast<int64_t>(input_params_.res.height)) return 1;
  // The ring keeps the slots being written apart from those the running job reads only for
  // pairs in order: any other pair is refused before its slot is touched. Line 0 may begin a
  // frame at any time, once the job of the lines before it is done.
  if (num_lines_processed == 0) {
    wait_for_worker();
    vert_args_.status = kStageOk;
    final_rows_ = 0;
    rows_failed_ = false;
  } else if (num_lines_processed != next_line_) {
    return 1;
  }
  next_line_ = static_cast<int>(lines_in);

  // The host's lines of a frame follow each other in its buffer: ask for the pair after next
  // now, so that it comes while this pair and the next are filtered.
  if (lines_in + 2 * kPrefetchPairs <= static_cast<int64_t>(input_params_.res.height)) {
    prefetch_lines(src_p, 2 * kPrefetchPairs, 2, input_params_.res.width, input_params_.stride);
  }
  const int h_line_idx = num_lines_processed / 2;
  if (copy_rows_ && threading_ == StreamThreading::kInline && is_aligned(dst_p, kRingAlignment)) {
    // Each line is an output row of its own: no ring, no vertical copy.
    uint8_t* rows[3];
    output_rows(dst_p, static_cast<unsigned int>(h_line_idx), rows);
    const int ret = hls_->scaler(rows[0], rows[1], rows[2], static_cast<const uint8_t*>(src_p),
                                 input_params_, output_params_);
    if (ret == kStageOk) row_done(static_cast<unsigned int>(h_line_idx));
    if (lines_in != static_cast<int64_t>(input_params_.res.height)) return ret;
    return first_failure(ret, vert_args_.status);
  }
  int ret = hls_->scaler(line_buffers_[0][h_line_idx], line_buffers_[1][h_line_idx],
                         line_buffers_[2][h_line_idx], static_cast<const uint8_t*>(src_p),
                         input_params_, output_params_);
  // A row filtered from a line that failed is not final, nor is any after it.
  if (ret != kStageOk) rows_failed_ = true;

  const int v_ds = static_cast<int>(vls_->downscale_factor);
  // First line of the only group whose window line h_line_idx can have completed.
  int v_line_idx = h_line_idx + 1 - static_cast<int>(vls_->num_lines_overlap_bottom) - v_ds;
  if (v_line_idx >= 0 && (v_line_idx & (v_ds - 1)) == 0) {
    ret = first_failure(ret, process_vertical_async(dst_p, v_line_idx, proc_idx));
    v_line_idx += v_ds;
  }

  if (lines_in != static_cast<int64_t>(input_params_.res.height)) return ret;
  // Last pair of the frame: every group not yet launched, lines below the frame replicated.
  // The worker may spin through the host's time before its next frame.
  if (threading_ == StreamThreading::kWorker && threadpool_ != nullptr) threadpool_->end_frame();
  const int rgb_in_height = static_cast<int>(lines_in >> 1);
  const int start = std::max(0, (v_line_idx + v_ds - 1) & -v_ds);
  for (int i = start; i < rgb_in_height; i += v_ds) {
    ret = first_failure(ret, process_vertical_async(dst_p, i, proc_idx));
  }
  // The frame is whole only if every vertical job of it succeeded.
  wait_for_worker();
  return first_failure(ret, vert_args_.status);
}

int BayerToRgbPlanar::process_vertical_async(void* dst_p, const int downscale_line_idx,
                                             const int proc_idx) {
  // Also reachable directly: refuse a group outside the bound frame.
  if (!frame_bound_ || dst_p == nullptr || downscale_line_idx < 0) return 1;
  const unsigned int v_ds = vls_->downscale_factor;
  const unsigned int row = static_cast<unsigned int>(downscale_line_idx) / v_ds;
  if (row >= output_params_.res.height) return 1;

  // dynamic_config bound only a window that fits; checked again here, where a job is launched.
  const int window_ptrs = vert_args_.num_lines_in;
  if (window_ptrs > num_ptrs_ || window_ptrs / 3 > line_buffers_[0].num_lines()) return 3;

  const bool run_inline = threading_ == StreamThreading::kInline;
  if (run_inline) {
    // The calling thread has one processing slot; the previous job ran within its own call.
    if (proc_idx != 0) return 1;
  } else {
    // The record may be read by the job handed over last, on whichever thread that was.
    if (last_thread_ >= 0 && last_thread_ != proc_idx) {
      threadpool_->wait(static_cast<unsigned int>(last_thread_));
    }
    threadpool_->wait(static_cast<unsigned int>(proc_idx));
  }

  vert_args_.first_line = downscale_line_idx;
  output_rows(dst_p, row, vert_args_.rgb_out);

  if (run_inline) {
    vertical_work_func(&vert_args_);
    row_done(row);
    return 0;
  }
  const int ret =
      threadpool_->run(static_cast<unsigned int>(proc_idx), {vertical_work_func, &vert_args_});
  if (ret == 0) last_thread_ = proc_idx;
  return ret;
}

void BayerToRgbPlanar::row_done(unsigned int row) {
  // A failed job leaves its row, and every row after it, not final.
  if (row == final_rows_ && vert_args_.status == kStageOk && !rows_failed_) final_rows_ = row + 1;
}

void BayerToRgbPlanar::output_rows(void* dst_p, const unsigned int row, uint8_t* rows[3]) const {
  // Offsets in size_t: stride x rows can exceed 32 bits.
  const size_t line_offset = static_cast<size_t>(output_params_.stride) * row;
  const size_t frame_offset =
      static_cast<size_t>(output_params_.stride) * output_params_.num_scanlines;
  uint8_t* const base = static_cast<uint8_t*>(dst_p);
  rows[0] = base + line_offset;
  rows[1] = base + frame_offset + line_offset;
  rows[2] = base + 2 * frame_offset + line_offset;
}

void BayerToRgbPlanar::vertical_work_func(void* arg) {
  vertical_args_t* const args = static_cast<vertical_args_t*>(arg);
  int ret = kStageOk;
  for (uint8_t* row : args->rgb_out) {
    if (!is_aligned(row, 128)) ret = kStageRefused;
  }
  if (ret == kStageOk) {
    // The window, from the ring's slots: line i sits in slot i & ring_mask of each ring.
    const uint8_t** const ptrs = args->rgb_lines_in.get();
    const int first = args->first_line - args->overlap_top;
    for (int k = 0; 3 * k < args->num_lines_in; ++k) {
      const size_t slot =
          static_cast<size_t>(clamp(first + k, 0, args->last_line) & args->ring_mask);
      for (int p = 0; p < 3; ++p) ptrs[3 * k + p] = args->rings[p] + slot * args->ring_linesize;
    }
    ret = args->scaler(args->rgb_out[0], args->rgb_out[1], args->rgb_out[2], ptrs,
                       args->num_lines_in, args->input_params_, args->output_params_);
  }
  // Written only on a failure: the host reads the line once a frame, not once a group.
  if (ret != kStageOk && args->status == kStageOk) args->status = ret;
}

void BayerToRgbPlanar::term() {
  // The rings and the record may still be read by the last job.
  wait_for_worker();
  threadpool_ = nullptr;
  scaler_table_ = nullptr;
  input_params_ = frame_params_t();
  output_params_ = frame_params_t();
  for (LineBuffer<unsigned char>& ring : line_buffers_) ring.clear();
  vert_args_ = vertical_args_t();
  hls_ = nullptr;
  vls_ = nullptr;
  num_ptrs_ = 0;
  frame_bound_ = false;
  copy_rows_ = false;
  final_rows_ = 0;
  rows_failed_ = false;
  last_thread_ = -1;
  next_line_ = 0;
}

}  // namespace Tarvo
