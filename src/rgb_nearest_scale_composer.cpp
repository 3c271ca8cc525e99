// SPDX-License-Identifier: Apache-2.0
#include "rgb_nearest_scale_composer.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar.h"
#include "post_proc/frame_transforms.h"
#include "request_check.h"
#include "stage_status.h"
#include "tarvo_status.h"
#include "utils/numeric_utils.h"
#include "utils/prefetch/line_prefetch.h"

namespace Tarvo {
namespace {

constexpr uintptr_t kIntmedAlignment = 128;
constexpr uint64_t kMaxU32 = std::numeric_limits<uint32_t>::max();

// Asks the line scaler for the frames of the requested and of the transposed output, and
// aligns both to the stricter requirements of the two stages.
int get_dual_compatible_frame_params(const frame_params_t& in_params,
                                     const frame_params_t& out_params,
                                     const LineScaler& line_scaler,
                                     const PostProcessor& post_processor, StatusLog& log,
                                     frame_params_t (&ls_out_params)[2]) {
  // Index 0 is the output as requested and index 1 its transpose; start_frame() picks between them
  // by the same numbering, so the order must not change.
  const frame_params_t t = transpose_frame_params(out_params);
  frame_params_t c[2]{};
  const int r0 = line_scaler.get_out_params(in_params, out_params, ScaleDirection::SCALE_UP,
                                            ScaleDirection::SCALE_UP, c[0]);
  const int r1 = line_scaler.get_out_params(in_params, t, ScaleDirection::SCALE_UP,
                                            ScaleDirection::SCALE_UP, c[1]);
  // Both orientations must be reachable even if the caller never rotates, because the orientation
  // is only known when a frame begins. r0 == 0 tells the explanation that just the quarter turn
  // fails.
  if (r0 != 0 || r1 != 0) {
    explain_unreachable(line_scaler, in_params, out_params, r0 == 0, log);
    return TARVO_STATUS_UNREACHABLE_SIZE;
  }

  const buffer_requirements_t a = line_scaler.get_out_buffer_requirements();
  const buffer_requirements_t b = post_processor.get_in_buffer_requirements();
  // One buffer serves as the output of one stage and the input of the other. The larger alignment
  // satisfies both when it is a multiple of the smaller, as it is with powers of two.
  const uint32_t stride_alignment =
      a.stride_alignment > b.stride_alignment ? a.stride_alignment : b.stride_alignment;
  const uint32_t scanlines_alignment = a.num_scanlines_alignment > b.num_scanlines_alignment
                                           ? a.num_scanlines_alignment
                                           : b.num_scanlines_alignment;

  for (int k = 0; k < 2; ++k) {
    // Rounded up in 64 bits so that a width or height close to the 32-bit limit is caught by the
    // comparison below instead of wrapping to a small number. With an alignment of 128, a width of
    // 540 gives a stride of 640.
    const uint64_t stride = align_up<uint64_t>(c[k].res.width, stride_alignment);
    const uint64_t scanlines = align_up<uint64_t>(c[k].res.height, scanlines_alignment);
    if (stride > kMaxU32 || scanlines > kMaxU32) {
      log.config_refused(TARVO_STATUS_SIZE_OVERFLOW,
                         "the intermediate frame of %" PRIu32 "x%" PRIu32
                         " does not fit 32-bit strides and row counts",
                         c[k].res.width, c[k].res.height);
      return TARVO_STATUS_SIZE_OVERFLOW;
    }
    ls_out_params[k].res = c[k].res;
    ls_out_params[k].stride = static_cast<uint32_t>(stride);
    ls_out_params[k].num_scanlines = static_cast<uint32_t>(scanlines);
    ls_out_params[k].format = c[k].format;
  }
  return TARVO_STATUS_OK;
}

// Bytes of one plane of a geometry, without wrapping.
uint64_t plane_size(const frame_params_t& p) {
  // One factor is widened before the multiplication; two uint32_t operands would be multiplied in
  // 32 bits and widened too late.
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

// An intermediate frame of this size or more (540x540 from 1080 lines: 1.6 MiB) goes on huge
// pages where the system has them: the frame's last call reads it whole after 33 ms of other
// work at 30 frames/s, and on 4 KiB pages every one of its 400 pages is a TLB miss by then. A
// smaller one would waste most of a 2 MiB page; paced runs at 270x270 (0.4 MiB) and 135x135
// gained nothing from it.
constexpr uint64_t kHugePagesMinBytes = uint64_t{1} << 20;

// Three planes of the chosen geometry. A frame whose size does not fit 32 bits is refused
// rather than allocated short.
int alloc_intmed_buf(const frame_params_t& params, AlignedBuffer<unsigned char>& buf,
                     StatusLog& log) {
  // For example, a stride of 1024 and 540 rows give 3 * 552960 = 1658880 bytes, which is above
  // kHugePagesMinBytes (1048576) and so takes resize_huge.
  const uint64_t buf_size = 3 * plane_size(params);
  if (buf_size > kMaxU32) {
    log.config_refused(TARVO_STATUS_SIZE_OVERFLOW,
                       "the intermediate frame of %" PRIu64 " bytes does not fit 32 bits",
                       buf_size);
    return TARVO_STATUS_SIZE_OVERFLOW;
  }
  const size_t bytes = static_cast<size_t>(buf_size);
  const int failed = buf_size >= kHugePagesMinBytes ? buf.resize_huge(bytes, kIntmedAlignment)
                                                    : buf.resize(bytes, kIntmedAlignment);
  if (failed != 0) {
    log.config_refused(TARVO_STATUS_OUT_OF_MEMORY,
                       "no memory for the intermediate frame of %" PRIu64 " bytes", buf_size);
    return TARVO_STATUS_OUT_OF_MEMORY;
  }
  return TARVO_STATUS_OK;
}

// Sizes the line scaler from the requested, untransposed output. The directions match those used
// in get_dual_compatible_frame_params. Which of the two geometries a frame really uses is bound
// later, by dynamic_config in start_frame().
int line_scaler_config(const frame_params_t& in_params, const frame_params_t& out_params,
                       LineScaler& line_scaler, StatusLog& log) {
  const scale_params_t width{in_params.res.width, out_params.res.width, ScaleDirection::SCALE_UP};
  const scale_params_t height{in_params.res.height, out_params.res.height,
                              ScaleDirection::SCALE_UP};
  const int ret = line_scaler.config(width, height);
  // 2 and 3: the rings or the window pointer array could not be allocated.
  const int32_t status = setup_status(ret, true);
  // The raw ret goes into the message because setup_status folds 2 and 3 into the same code, and
  // the log is then the one place that tells them apart.
  if (status == TARVO_STATUS_OUT_OF_MEMORY) {
    log.config_refused(status, "no memory for the line scaler's line rings (status %d)", ret);
  } else if (status != TARVO_STATUS_OK) {
    log.config_refused(status, "the line scaler could not size its line rings (status %d)", ret);
  }
  return status;
}

}  // namespace

RgbNearestScaleComposer::RgbNearestScaleComposer(StatusLog& log, int num_workers)
    : log_(&log), num_workers_(num_workers) {}

// Releases just the intermediate buffer: the stages and the log are borrowed, so they are not
// touched here.
RgbNearestScaleComposer::~RgbNearestScaleComposer() { intmed_buf_.clear(); }

// The steps run from cheap checks to allocations: sizes, geometries, buffer, line scaler. The
// stage pointers are stored last, so a composer whose first configuration fails still answers
// NOT_CONFIGURED.
int RgbNearestScaleComposer::config(const frame_params_t& in_params,
                                    const frame_params_t& out_params, LineScaler& line_scaler,
                                    PostProcessor& post_processor) {
  const line_requirements_t lr = line_scaler.get_in_line_requirements();
  if (in_params.res.width == 0 || in_params.res.height == 0 || out_params.res.width == 0 ||
      out_params.res.height == 0) {
    log_->config_refused(
        TARVO_STATUS_BAD_SIZE,
        "an empty frame: input %" PRIu32 "x%" PRIu32 ", output %" PRIu32 "x%" PRIu32,
        in_params.res.width, in_params.res.height, out_params.res.width, out_params.res.height);
    return TARVO_STATUS_BAD_SIZE;
  }
  // A frame whose height the lines per call do not divide never reaches its last pair.
  if (lr.num_lines <= 0 || in_params.res.height % static_cast<uint32_t>(lr.num_lines) != 0) {
    // With 2 lines per call and 1081 lines, next_line_ would step from 1080 to 1082 and push()
    // would never find it equal to the height. Testing num_lines <= 0 first also keeps the modulo
    // from dividing by zero.
    log_->config_refused(TARVO_STATUS_BAD_SIZE,
                         "a frame of %" PRIu32 " lines cannot be delivered %d lines per call",
                         in_params.res.height, lr.num_lines);
    return TARVO_STATUS_BAD_SIZE;
  }
  int ret = get_dual_compatible_frame_params(in_params, out_params, line_scaler, post_processor,
                                             *log_, ls_out_params_);
  if (ret != TARVO_STATUS_OK) return ret;
  // The two orientations can need different sizes because the padding falls on different sides.
  // With a stride alignment of 128 and no row alignment, 540x270 takes 640 * 270 = 172800 bytes a
  // plane, but its transpose 270x540 takes 384 * 540 = 207360, so index 1 sizes the buffer.
  const int idx = get_max_frame_params_idx(ls_out_params_, 2);
  if (idx < 0) {
    log_->config_refused(TARVO_STATUS_STAGE_FAILED, "the line scaler proposed empty frames");
    return TARVO_STATUS_STAGE_FAILED;
  }
  ret = alloc_intmed_buf(ls_out_params_[idx], intmed_buf_, *log_);
  if (ret != TARVO_STATUS_OK) return ret;
  ret = line_scaler_config(in_params, out_params, line_scaler, *log_);
  if (ret != TARVO_STATUS_OK) return ret;

  // Nothing below can fail. Both stages are borrowed and have to outlive their use here, up to
  // term() or the next config().
  line_scaler_ = &line_scaler;
  post_processor_ = &post_processor;
  in_params_ = in_params;
  out_params_ = out_params;
  line_requirements_ = lr;
  // An address is aligned when its bits under this mask are 0, which needs a power-of-two
  // alignment: 64 gives the mask 63. An alignment of 0 gives mask 0, which accepts every address.
  src_align_mask_ = lr.stride_alignment != 0 ? lr.stride_alignment - 1 : 0;
  state_ = FrameState::kIdle;
  return TARVO_STATUS_OK;
}

// Marks the open frame dropped, logs the cause and hands the status back, so a caller can refuse
// and return in one statement. A caller that is already at the frame's last lines must move the
// state on to kIdle itself.
int RgbNearestScaleComposer::drop(int32_t status, const char* format, ...) {
  state_ = FrameState::kDropped;
  va_list args;
  va_start(args, format);
  log_->frame_dropped_v(status, format, args);
  va_end(args);
  return status;
}

int RgbNearestScaleComposer::process_lines(void* dst_p, void* src_p,
                                           const process_lines_params_t& params) {
  if (line_scaler_ == nullptr || post_processor_ == nullptr) return TARVO_STATUS_NOT_CONFIGURED;
  if (params.num_lines_processed == 0) {
    const int ret = start_frame(dst_p, src_p, params);
    end_dropped_frame_at(0);
    return ret;
  }
  // The next pair of the open frame, as its first call set it up: one test on the common path.
  const bool expected =
      (state_ == FrameState::kRunning) & (params.num_lines_processed == next_line_) &
      (params.proc_idx == frame_proc_idx_) & (params.orientation_degrees == frame_orientation_) &
      (src_p != nullptr) & (dst_p != nullptr) &
      ((reinterpret_cast<uintptr_t>(src_p) & src_align_mask_) == 0);
  // The conditions are joined with & instead of &&, so all are evaluated and a single branch
  // remains. That is possible because none of them dereferences a pointer. refuse() then works out
  // which one failed.
  if (!expected) {
    const int ret = refuse(dst_p, src_p, params);
    end_dropped_frame_at(params.num_lines_processed);
    return ret;
  }
  return push(dst_p, src_p, params);
}

int RgbNearestScaleComposer::call_without_params() {
  if (line_scaler_ == nullptr || post_processor_ == nullptr) return TARVO_STATUS_NOT_CONFIGURED;
  if (state_ == FrameState::kRunning) {
    drop(TARVO_STATUS_LINE_REFUSED, "a call after line %" PRId32 " came without its parameters",
         next_line_ - line_requirements_.num_lines);
  }
  return TARVO_STATUS_NULL_ARGUMENT;
}

// Checks what can be judged from the call alone; line order, orientation and the match with the
// open frame are left to the callers. The first failing test decides the logged reason, and it
// also drops the frame.
int RgbNearestScaleComposer::check_call(void* dst_p, void* src_p,
                                        const process_lines_params_t& params) {
  const uint32_t line = static_cast<uint32_t>(params.num_lines_processed);
  if (src_p == nullptr) {
    return drop(TARVO_STATUS_LINE_REFUSED, "line %" PRIu32 " arrived with a null source", line);
  }
  if ((reinterpret_cast<uintptr_t>(src_p) & src_align_mask_) != 0) {
    return drop(TARVO_STATUS_LINE_REFUSED,
                "the source of line %" PRIu32 " at %p is not aligned to %" PRIu32
                " bytes as the configuration answer asks",
                line, src_p, line_requirements_.stride_alignment);
  }
  if (dst_p == nullptr) {
    return drop(TARVO_STATUS_LINE_REFUSED, "line %" PRIu32 " arrived with a null output buffer",
                line);
  }
  if (params.proc_idx < 0 || params.proc_idx >= num_workers_) {
    return drop(TARVO_STATUS_LINE_REFUSED,
                "line %" PRIu32 " came with idx %" PRIu32 ", which names no worker (there %s %d)",
                line, static_cast<uint32_t>(params.proc_idx), num_workers_ == 1 ? "is" : "are",
                num_workers_);
  }
  return TARVO_STATUS_OK;
}

// Opens a frame: reports an unfinished one, validates the call, picks the geometry for the
// orientation, binds the line scaler to it and then pushes the first lines through the same path
// as the later ones.
int RgbNearestScaleComposer::start_frame(void* dst_p, void* src_p,
                                         const process_lines_params_t& params) {
  // Line 0 always begins a frame; an unfinished one ends here without a report.
  if (state_ == FrameState::kRunning) {
    log_->frame_dropped(TARVO_STATUS_FRAME_ABANDONED,
                        "the frame was abandoned after line %" PRId32 ": a new frame began",
                        next_line_ - line_requirements_.num_lines);
  }
  state_ = FrameState::kDropped;
  int ret = check_call(dst_p, src_p, params);
  if (ret != TARVO_STATUS_OK) return ret;
  const Rotate rotation_dir = degrees_to_rotate_direction(params.orientation_degrees);
  if (rotation_dir == Rotate::MAX) {
    return drop(TARVO_STATUS_ROTATION_NOT_QUARTER_TURN,
                "orientation %" PRIu32 " at line 0 is not a multiple of 90 degrees",
                static_cast<uint32_t>(params.orientation_degrees));
  }
  // A quarter turn swaps width and height, so 90 and 270 degrees use the transposed geometry at
  // index 1, while 0 and 180 keep index 0.
  const int idx = (rotation_dir == Rotate::CW_90 || rotation_dir == Rotate::CW_270) ? 1 : 0;
  // Must come before the first push(), which passes the line scaler a buffer and a line number but
  // no geometry.
  ret = line_scaler_->dynamic_config(in_params_, ls_out_params_[idx]);
  if (ret != 0) {
    return drop(TARVO_STATUS_STAGE_FAILED,
                "the line scaler could not be bound to the frame's geometry (status %d)", ret);
  }
  // These values are what each later call is compared with. They are set before push() because it
  // already reads cur_idx_ and frame_orientation_, and in a one-call frame it runs the
  // post-processor at once.
  cur_idx_ = idx;
  frame_proc_idx_ = params.proc_idx;
  frame_orientation_ = params.orientation_degrees;
  next_line_ = 0;
  state_ = FrameState::kRunning;
  return push(dst_p, src_p, params);
}

// Finds the reason for a call that failed the combined test in process_lines(). The order matters:
// each test relies on the earlier ones having passed, and the last return is reached by
// elimination.
int RgbNearestScaleComposer::refuse(void* dst_p, void* src_p,
                                    const process_lines_params_t& params) {
  // The rest of a dropped frame: already counted, and its first cause stays in the log.
  if (state_ == FrameState::kDropped) return log_->status().frame_status;
  // The cast lets one comparison with the height catch negative lines as well: -2 becomes
  // 4294967294, which passes the test for multiples of 2 but lies far beyond a 1080-line frame.
  const uint32_t line = static_cast<uint32_t>(params.num_lines_processed);
  const uint32_t height = in_params_.res.height;
  const uint32_t step = static_cast<uint32_t>(line_requirements_.num_lines);
  if (line % step != 0 || line >= height) {
    return drop(TARVO_STATUS_LINE_REFUSED,
                "line %" PRIu32 " does not start a group of %" PRIu32 " lines of the %" PRIu32
                "-line frame",
                line, step, height);
  }
  if (state_ == FrameState::kIdle) {
    return drop(TARVO_STATUS_LINE_OUT_OF_ORDER,
                "line %" PRIu32 " arrived with no frame begun; a frame begins at line 0", line);
  }
  if (params.num_lines_processed != next_line_) {
    return drop(TARVO_STATUS_LINE_OUT_OF_ORDER, "line %" PRIu32 " arrived after line %" PRId32,
                line, next_line_ - line_requirements_.num_lines);
  }
  const int ret = check_call(dst_p, src_p, params);
  if (ret != TARVO_STATUS_OK) return ret;
  // The index names an existing worker by now, since check_call() has tested its range; it is just
  // not the one that began this frame.
  if (params.proc_idx != frame_proc_idx_) {
    return drop(TARVO_STATUS_LINE_REFUSED,
                "line %" PRIu32 " came with idx %" PRId32 ", the frame began with idx %" PRId32,
                line, params.proc_idx, frame_proc_idx_);
  }
  // The state, line, pointers, alignment and worker index have all matched by this point, so the
  // orientation is the one condition left that can have failed.
  return drop(TARVO_STATUS_ROTATION_CHANGED,
              "line %" PRIu32 " came with orientation %" PRIu32
              ", the frame began with orientation %" PRIu32,
              line, static_cast<uint32_t>(params.orientation_degrees),
              static_cast<uint32_t>(frame_orientation_));
}

// Feeds one group of lines to the line scaler, then either prepares for the frame's end or, at the
// last group, finishes the output. It trusts its callers to have checked the pointers, the line
// and the state.
int RgbNearestScaleComposer::push(void* dst_p, void* src_p, const process_lines_params_t& params) {
  const int ret = line_scaler_->process_lines(intmed_buf_.get(), src_p, params.proc_idx,
                                              params.num_lines_processed);
  if (ret != 0) {
    drop(TARVO_STATUS_STAGE_FAILED, "the line scaler failed on line %" PRIu32 " (status %d)",
         static_cast<uint32_t>(params.num_lines_processed), ret);
    // process_lines() returns the result of push() directly, so a failure on the last group has to
    // close the dropped frame here.
    end_dropped_frame_at(params.num_lines_processed);
    return TARVO_STATUS_STAGE_FAILED;
  }
  // The last group is recognised by equality with the height, which works because config() accepts
  // only heights that the lines per call divide: 1078 + 2 == 1080.
  next_line_ = params.num_lines_processed + line_requirements_.num_lines;
  if (static_cast<uint32_t>(next_line_) != in_params_.res.height) {
    if (rows_pp_ != nullptr) {
      // The rows are read from the caches as they are finished: nothing to prefetch.
      if (params.num_lines_processed == 0) rows_pp_->begin_rows(dst_p, frame_orientation_);
      // Rows are written into the dst_p of the current call, so the calls of one frame need the
      // same output buffer for the picture to end up whole.
      rows_pp_->render_final_rows(dst_p, intmed_buf_.get(), rows_ls_->final_rows());
    } else {
      // Useful only in this mode, where the whole intermediate frame is read at the last call,
      // long after its early rows were written.
      rewarm_intermediate(params.num_lines_processed);
    }
    return TARVO_STATUS_OK;
  }

  // Last lines: the post-processor waits for the worker before it reads the frame.
  state_ = FrameState::kIdle;
  const PostProcessor::process_params_t pp_params{frame_orientation_};
  int pp = 0;
  if (rows_pp_ != nullptr) {
    // A one-call frame begins here.
    if (params.num_lines_processed == 0) rows_pp_->begin_rows(dst_p, frame_orientation_);
    pp = rows_pp_->finish_rows(dst_p, intmed_buf_.get());
  } else {
    pp = post_processor_->process(dst_p, intmed_buf_.get(), ls_out_params_[cur_idx_], out_params_,
                                  pp_params);
  }
  if (pp != 0) {
    drop(TARVO_STATUS_STAGE_FAILED, "post-processing of the frame failed (status %d)", pp);
    // drop() has just set kDropped, but this was the frame's last group and no further calls
    // belong to it. Left dropped, a stray non-zero line next would be swallowed as its remainder
    // instead of being reported.
    state_ = FrameState::kIdle;
    return TARVO_STATUS_STAGE_FAILED;
  }
  log_->frame_reported();
  return TARVO_STATUS_OK;
}

void RgbNearestScaleComposer::rewarm_intermediate(uint32_t line) {
  const uint32_t lines = line_requirements_.num_lines;
  const frame_params_t& g = ls_out_params_[cur_idx_];
  if (line == 0) {
    frame_start_ = std::chrono::steady_clock::now();
    rewarm_ = false;
  }
  const RowSpan span = rows_to_rewarm(line / lines, in_params_.res.height / lines, g.res.height,
                                      kRewarmCalls, kRewarmMargin);
  const size_t plane = size_t{g.stride} * g.num_scanlines;
  // Tested before the clock is read, so calls with nothing to do and small frames stay cheap.
  // Three planes of 1024 * 540 bytes make 1658880, which is above the limit of 1048576.
  if (span.begin == span.end || 3 * plane < kRewarmMinBytes) return;
  // Decided once a frame, at the window's first call: a frame delivered faster still has its
  // rows in the caches, and the prefetches would only cost.
  if (span.begin == 0) rewarm_ = std::chrono::steady_clock::now() - frame_start_ >= kRewarmAfter;
  // Holds the decision made at the window's first call, so the clock is not read again for the
  // later slices. A frame that got there in 1 ms skips them all; one paced over 33 ms prefetches.
  if (!rewarm_) return;
  // The three planes lie back to back, each stride * num_scanlines bytes, so the same rows are
  // fetched from each. The length is the width and not the stride, which leaves out the padding.
  for (size_t k = 0; k < 3; ++k) {
    prefetch_lines(intmed_buf_.get() + k * plane, span.begin, span.end - span.begin, g.res.width,
                   g.stride);
  }
}

int RgbNearestScaleComposer::write_rows_early(const BayerToRgbPlanar& line_scaler,
                                              OutputRows& post_processor) {
  if (line_scaler_ == nullptr || post_processor_ == nullptr) {
    log_->config_refused(TARVO_STATUS_STAGE_FAILED,
                         "the output cannot be written by rows before the frames are configured");
    return TARVO_STATUS_STAGE_FAILED;
  }
  // Both geometries are handed over because the tables are built once, while the orientation can
  // change with each frame.
  const int ret = post_processor.prepare_rows(ls_out_params_[0], ls_out_params_[1], out_params_);
  if (ret == kStageOutOfMemory) {
    log_->config_refused(TARVO_STATUS_OUT_OF_MEMORY,
                         "no memory for the post-processor's tables of the output by rows");
    return TARVO_STATUS_OUT_OF_MEMORY;
  }
  if (ret != kStageOk) {
    log_->config_refused(TARVO_STATUS_STAGE_FAILED,
                         "the post-processor cannot write these frames by rows (status %d)", ret);
    return TARVO_STATUS_STAGE_FAILED;
  }
  // Stored only after the tables are ready, so a failure leaves the previous mode in place. The
  // two pointers are set and cleared together, which is why push() tests rows_pp_ alone.
  rows_ls_ = &line_scaler;
  rows_pp_ = &post_processor;
  return TARVO_STATUS_OK;
}

// Returns to the unconfigured state: with the stage pointers null, calls answer NOT_CONFIGURED
// until config() succeeds again. An open frame ends without a report. The log and the worker count
// stay, as they belong to the constructor.
void RgbNearestScaleComposer::term() {
  rows_ls_ = nullptr;
  rows_pp_ = nullptr;
  in_params_ = frame_params_t{};
  out_params_ = frame_params_t{};
  cur_idx_ = -1;
  line_scaler_ = nullptr;
  post_processor_ = nullptr;
  line_requirements_ = line_requirements_t{};
  intmed_buf_.clear();
  state_ = FrameState::kIdle;
  next_line_ = 0;
}

}  // namespace Tarvo
