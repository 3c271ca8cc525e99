// SPDX-License-Identifier: Apache-2.0
#include "rgb_nearest_scale_composer.h"

#include <cstdint>
#include <limits>

#include "post_proc/frame_transforms.h"

namespace Tarvo {
namespace {

constexpr uintptr_t kIntmedAlignment = 128;
constexpr uint64_t kMaxU32 = std::numeric_limits<uint32_t>::max();

// v rounded up to a multiple of a (a power of two), in 64 bits so that nothing wraps.
uint64_t round_up64(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

// Asks the line scaler for the frames of the requested and of the transposed output, and
// aligns both to the stricter requirements of the two stages. 0 or 1.
int get_dual_compatible_frame_params(const frame_params_t& in_params,
                                     const frame_params_t& out_params,
                                     const LineScaler& line_scaler,
                                     const PostProcessor& post_processor,
                                     frame_params_t (&ls_out_params)[2]) {
  const frame_params_t t = transpose_frame_params(out_params);
  frame_params_t c[2]{};
  const int r0 = line_scaler.get_out_params(in_params, out_params, ScaleDirection::SCALE_UP,
                                            ScaleDirection::SCALE_UP, c[0]);
  const int r1 = line_scaler.get_out_params(in_params, t, ScaleDirection::SCALE_UP,
                                            ScaleDirection::SCALE_UP, c[1]);
  if (r0 != 0 || r1 != 0) return 1;

  const buffer_requirements_t a = line_scaler.get_out_buffer_requirements();
  const buffer_requirements_t b = post_processor.get_in_buffer_requirements();
  const uint32_t stride_alignment =
      a.stride_alignment > b.stride_alignment ? a.stride_alignment : b.stride_alignment;
  const uint32_t scanlines_alignment = a.num_scanlines_alignment > b.num_scanlines_alignment
                                           ? a.num_scanlines_alignment
                                           : b.num_scanlines_alignment;

  for (int k = 0; k < 2; ++k) {
    const uint64_t stride = round_up64(c[k].res.width, stride_alignment);
    const uint64_t scanlines = round_up64(c[k].res.height, scanlines_alignment);
    if (stride > kMaxU32 || scanlines > kMaxU32) return 1;
    ls_out_params[k].res = c[k].res;
    ls_out_params[k].stride = static_cast<uint32_t>(stride);
    ls_out_params[k].num_scanlines = static_cast<uint32_t>(scanlines);
    ls_out_params[k].format = c[k].format;
  }
  return 0;
}

// Bytes of one plane of a geometry, without wrapping.
uint64_t plane_size(const frame_params_t& p) {
  return static_cast<uint64_t>(p.stride) * p.num_scanlines;
}

// Index of the strictly largest plane size, the first on a tie; -1 when all are 0.
int get_max_frame_params_idx(const frame_params_t* params, int n) {
  uint64_t max_size = 0;
  int idx = -1;
  for (int k = 0; k < n; ++k) {
    const uint64_t size = plane_size(params[k]);
    if (size > max_size) {
      max_size = size;
      idx = k;
    }
  }
  return idx;
}

// Three planes of the chosen geometry. A frame whose size does not fit 32 bits is refused
// rather than allocated short.
int alloc_intmed_buf(const frame_params_t& params, AlignedBuffer<unsigned char>& buf) {
  const uint64_t buf_size = 3 * plane_size(params);
  if (buf_size > kMaxU32) return 1;
  return buf.resize(static_cast<size_t>(buf_size), kIntmedAlignment) != 0 ? 1 : 0;
}

int line_scaler_config(const frame_params_t& in_params, const frame_params_t& out_params,
                       LineScaler& line_scaler) {
  const scale_params_t width{in_params.res.width, out_params.res.width, ScaleDirection::SCALE_UP};
  const scale_params_t height{in_params.res.height, out_params.res.height,
                              ScaleDirection::SCALE_UP};
  return line_scaler.config(width, height) != 0 ? 1 : 0;
}

}  // namespace

RgbNearestScaleComposer::~RgbNearestScaleComposer() { intmed_buf_.clear(); }

int RgbNearestScaleComposer::config(const frame_params_t& in_params,
                                    const frame_params_t& out_params, LineScaler& line_scaler,
                                    PostProcessor& post_processor) {
  if (get_dual_compatible_frame_params(in_params, out_params, line_scaler, post_processor,
                                       ls_out_params_) != 0) {
    return 1;
  }
  const int idx = get_max_frame_params_idx(ls_out_params_, 2);
  if (idx < 0) return 1;
  if (alloc_intmed_buf(ls_out_params_[idx], intmed_buf_) != 0) return 1;
  if (line_scaler_config(in_params, out_params, line_scaler) != 0) return 1;

  line_scaler_ = &line_scaler;
  post_processor_ = &post_processor;
  in_params_ = in_params;
  out_params_ = out_params;
  line_requirements_ = line_scaler.get_in_line_requirements();
  return 0;
}

int RgbNearestScaleComposer::process_lines(void* dst_p, void* src_p,
                                           const process_lines_params_t& params) {
  if (line_scaler_ == nullptr || post_processor_ == nullptr) return kNotReady;

  // First lines of a frame: bind the geometry of the frame's orientation.
  if (params.num_lines_processed == 0) {
    const Rotate rotation_dir = degrees_to_rotate_direction(params.orientation_degrees);
    const int idx = (rotation_dir == Rotate::CW_90 || rotation_dir == Rotate::CW_270) ? 1 : 0;
    const int ret = line_scaler_->dynamic_config(in_params_, ls_out_params_[idx]);
    if (ret != 0) return ret;
    cur_idx_ = idx;
  }
  if (cur_idx_ < 0) return kNotReady;

  const int ret = line_scaler_->process_lines(intmed_buf_.get(), src_p, params.proc_idx,
                                              params.num_lines_processed);
  if (ret != 0) return ret;

  // Compared in 64 bits: a host's line counter never wraps into a false match.
  const int64_t next_line =
      static_cast<int64_t>(params.num_lines_processed) + line_requirements_.num_lines;
  if (next_line != static_cast<int64_t>(in_params_.res.height)) return 0;

  // Last lines: the post-processor waits for the worker before it reads the frame.
  const PostProcessor::process_params_t pp_params{params.orientation_degrees};
  return post_processor_->process(dst_p, intmed_buf_.get(), ls_out_params_[cur_idx_], out_params_,
                                  pp_params);
}

void RgbNearestScaleComposer::term() {
  in_params_ = frame_params_t{};
  out_params_ = frame_params_t{};
  cur_idx_ = -1;
  line_scaler_ = nullptr;
  post_processor_ = nullptr;
  line_requirements_ = line_requirements_t{};
  intmed_buf_.clear();
}

}  // namespace Tarvo
