// SPDX-License-Identifier: Apache-2.0
#include "post_proc/rgb_planar/rgb_planar_processor.h"

#include <cstring>
#include <limits>
#include <new>

#include "post_proc/frame_transforms.h"
#include "post_proc/rgb_planar/column_tables.h"
#include "stage_status.h"
#include "utils/threading/threadpool.h"

namespace Tarvo {

namespace {

// Largest byte count a frame may span: offsets into it are taken as pointer differences.
constexpr uint64_t kMaxFrameBytes = static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max());

// Whether a * b * c bytes stay within kMaxFrameBytes.
bool fits_in_memory(uint64_t a, uint64_t b, uint64_t c) {
  // Dividing the limit instead of multiplying keeps the test itself from wrapping; a zero factor
  // skips the division and gives a product of 0, which fits.
  if (a != 0 && b > kMaxFrameBytes / a) return false;
  const uint64_t ab = a * b;
  return c == 0 || ab <= kMaxFrameBytes / c;
}

}  // namespace

RgbPlanarProcessor::RgbPlanarProcessor()
    : threadpool_(nullptr),
      clbk_info_(nullptr),
      wb_params_{},
      gamma_params_{},
      lut_{},
      tabs_(),
      render_identity_(nullptr),
      render_resize_(nullptr),
      worker_job_{},
      rows_(),
      frame_rows_(nullptr),
      rows_dst_(nullptr),
      rows_lo_(0),
      rows_hi_(0) {
  // Tries the code paths from the highest number down and keeps the first one that
  // select_code_path accepts.
  for (int path = kCodePaths - 1; path >= 0; --path) {
    if (select_code_path(path)) break;
  }
}

RgbPlanarProcessor::~RgbPlanarProcessor() { term(); }

// Refuses null arguments before any member changes. The parameter records are copied and the
// lookup tables built from the copies, so the caller's records are not needed afterwards. The pool
// and clbk_info are kept by address and must stay alive until term().
int RgbPlanarProcessor::init(ThreadPool* threadpool, out_buf_done_clbk_info_t& clbk_info,
                             const white_balance_params_t* wb_params,
                             const gamma_correction_params_t* gamma_params) {
  if (threadpool == nullptr || wb_params == nullptr || gamma_params == nullptr) {
    return kStageRefused;
  }
  // A repeated init reuses the column tables; term() is what frees them.
  if (tabs_ == nullptr) {
    tabs_.reset(new (std::nothrow) column_tables_t);
    if (tabs_ == nullptr) return kStageOutOfMemory;
  }
  std::memcpy(wb_params_, wb_params, sizeof(wb_params_));
  std::memcpy(gamma_params_, gamma_params, sizeof(gamma_params_));
  RgbPlanarRows::make_luts(wb_params_, gamma_params_, lut_);
  threadpool_ = threadpool;
  clbk_info_ = &clbk_info;
  return 0;
}

buffer_requirements_t RgbPlanarProcessor::get_in_buffer_requirements() const { return {128, 1}; }

buffer_requirements_t RgbPlanarProcessor::get_out_buffer_requirements() const { return {1, 1}; }

// Tests run from format to rotation, and the first failure gives the status. Later code relies on
// them: ColumnTables::nearest divides by the extents, so none may be zero.
int RgbPlanarProcessor::check_geometry(const frame_params_t& in, const frame_params_t& out,
                                       Rotate rot) {
  if (in.format != TARVO_FORMAT_RGB8_PLANAR) return kPostInFormat;
  const bool planar_out = out.format == TARVO_FORMAT_RGB8_PLANAR;
  if (!planar_out && out.format != TARVO_FORMAT_RGB888) return kPostOutFormat;
  if (in.res.width == 0 || in.res.height == 0 || out.res.width == 0 || out.res.height == 0) {
    return kPostEmptyFrame;
  }
  // The geometry must describe buffers that hold every row and plane it addresses.
  if (in.stride < in.res.width || in.num_scanlines < in.res.height) return kPostGeometry;
  // The scan-line count of the output matters only for planar output, where it sets the distance
  // between planes; interleaved output has a single plane of res.height rows.
  if (out.stride < out.res.width || (planar_out && out.num_scanlines < out.res.height)) {
    return kPostGeometry;
  }
  if (!fits_in_memory(kNumPlanes, in.stride, in.num_scanlines) ||
      !fits_in_memory(kNumPlanes, out.stride, planar_out ? out.num_scanlines : out.res.height)) {
    return kPostGeometry;
  }
  // An orientation that is not a quarter turn arrives here as Rotate::MAX and is refused.
  if (rot != Rotate::NONE && rot != Rotate::CW_90 && rot != Rotate::CW_180 &&
      rot != Rotate::CW_270) {
    return kPostRotation;
  }
  return kStageOk;
}

// Renders a whole frame in one call: checks, a wait for the pool, then one job description reused
// for every chunk of columns, and the report to the host last. A refused call returns before it
// writes or reports anything.
int RgbPlanarProcessor::process(void* dst, void* src, const frame_params_t& in_params,
                                const frame_params_t& out_params, const process_params_t& params) {
  if (threadpool_ == nullptr || clbk_info_ == nullptr || tabs_ == nullptr) {
    return kPostNotInitialised;
  }
  if (dst == nullptr || src == nullptr) return kPostNullBuffer;
  const Rotate rot = degrees_to_rotate_direction(params.orientation_degrees);
  const int bad = check_geometry(in_params, out_params, rot);
  if (bad != kStageOk) return bad;
  const bool planar_out = out_params.format == TARVO_FORMAT_RGB8_PLANAR;
  const uint32_t in_w = in_params.res.width;
  const uint32_t in_h = in_params.res.height;
  const uint32_t out_w = out_params.res.width;
  const uint32_t out_h = out_params.res.height;

  // The line scaler's last vertical job may still be writing the frame.
  threadpool_->wait();

  const bool quarter = rot == Rotate::CW_90 || rot == Rotate::CW_270;
  const size_t in_stride = in_params.stride;
  rows_job_t job;
  job.src = static_cast<const uint8_t*>(src);
  job.dst = static_cast<uint8_t*>(dst);
  job.lut = lut_;
  job.tabs = tabs_.get();
  job.in_stride = in_stride;
  job.in_plane = in_stride * in_params.num_scanlines;
  job.out_stride = out_params.stride;
  job.out_plane = job.out_stride * out_params.num_scanlines;
  // The source extent along the output's y axis: for a 1920 x 1080 source it is 1080 upright and
  // 1920 after a quarter turn.
  job.src_h = quarter ? in_w : in_h;
  // src points at row 0 of the full frame, so row offsets need no shift.
  job.src_row0 = 0;
  job.in_w = in_w;
  job.in_h = in_h;
  job.out_h = out_h;
  job.rot = rot;
  job.planar_out = planar_out;
  job.pair_of = nullptr;
  job.pair_ctx = nullptr;
  job.swap_rb = false;
  job.stream_out = false;
  // The worker takes the lower band of rows of every chunk.
  const uint32_t mid = out_h / 2;

  if (rot == Rotate::NONE && out_w == in_w && out_h == in_h) {
    // Row y, column x of the output is row y, column x of the source: one band of whole rows
    // each for the worker and the calling thread, no column table.
    job.render = render_identity_;
    job.x0 = 0;
    job.n = out_w;
    render_with_worker(job, mid);
    report(dst);
    return 0;
  }

  job.render = render_resize_;
  const uint32_t chunk = quarter ? kQuarterTurnChunk : kColumnChunk;
  for (uint32_t x0 = 0; x0 < out_w; x0 += chunk) {
    // The last chunk takes what is left: with 1000 columns and a chunk of 256 it would have 232.
    const uint32_t n = out_w - x0 < chunk ? out_w - x0 : chunk;
    // The one set of tables is refilled for each chunk, which is possible because
    // render_with_worker returns only after both bands are done.
    ColumnTables::set_columns(*tabs_, x0, n, out_w, job);
    job.x0 = x0;
    job.n = n;
    render_with_worker(job, mid);
  }

  report(dst);
  return 0;
}

void RgbPlanarProcessor::report(void* dst) {
  if (clbk_info_->clbk != nullptr) clbk_info_->clbk(clbk_info_->clbk_ctx, dst);
  // The release store comes after the rows and the callback, so a thread that reads this value
  // with acquire ordering also sees their writes.
  clbk_info_->caller.store(OutBufDoneCaller::POST_PROCESSOR, std::memory_order_release);
}

// Builds one renderer per rotation in a local array and moves them into rows_ only when all four
// succeeded, so a failure leaves the earlier set in use. It must follow init, which fills lut_.
int RgbPlanarProcessor::prepare_rows(const frame_params_t& upright, const frame_params_t& turned,
                                     const frame_params_t& out) {
  if (clbk_info_ == nullptr) return kStageRefused;
  std::unique_ptr<RgbPlanarRows> rows[4];
  const Rotate rots[4] = {Rotate::NONE, Rotate::CW_90, Rotate::CW_180, Rotate::CW_270};
  for (const Rotate rot : rots) {
    const bool quarter = rot == Rotate::CW_90 || rot == Rotate::CW_270;
    std::unique_ptr<RgbPlanarRows>& r = rows[static_cast<int>(rot)];
    r.reset(new (std::nothrow) RgbPlanarRows());
    if (r == nullptr) return kStageOutOfMemory;
    const int ret = r->init(quarter ? turned : upright, out, rot, lut_);
    if (ret != kStageOk) return ret;
  }
  for (int k = 0; k < 4; ++k) rows_[k] = std::move(rows[k]);
  // The frame in progress pointed into the replaced set, so it is dropped; begin_rows has to come
  // next.
  frame_rows_ = nullptr;
  return kStageOk;
}

// Selects the renderer of the frame's rotation and marks all its units, [rows_lo_, rows_hi_), as
// not yet rendered. With a refused orientation or no prepared rows frame_rows_ is null:
// render_final_rows then does nothing and finish_rows returns an error.
void RgbPlanarProcessor::begin_rows(void* dst, int32_t orientation_degrees) {
  const Rotate rot = degrees_to_rotate_direction(orientation_degrees);
  frame_rows_ = rot != Rotate::MAX ? rows_[static_cast<int>(rot)].get() : nullptr;
  rows_dst_ = dst;
  rows_lo_ = 0;
  rows_hi_ = frame_rows_ != nullptr ? frame_rows_->num_units() : 0;
}

void RgbPlanarProcessor::render_final_rows(void* dst, const void* src, uint32_t final_rows) {
  if (frame_rows_ == nullptr || rows_dst_ == nullptr) return;
  if (dst != rows_dst_) {
    // The host moved the frame: its last call renders all of it into the last buffer.
    rows_dst_ = nullptr;
    return;
  }
  // The units final so far sit at one end of those left: the top or the bottom rows, the left
  // or the right chunks. Both ends are tried, so the rotation need not be known here.
  const RgbPlanarRows& r = *frame_rows_;
  // With 10 units left and the first three final, lo goes from 0 to 3 and units 0 to 2 are
  // rendered; if the last three are final instead, hi goes from 10 to 7. The second scan stops at
  // lo, so no unit is rendered twice.
  uint32_t lo = rows_lo_;
  while (lo < rows_hi_ && r.rows_needed(lo) <= final_rows) ++lo;
  uint32_t hi = rows_hi_;
  while (hi > lo && r.rows_needed(hi - 1) <= final_rows) --hi;
  const uint8_t* const in = static_cast<const uint8_t*>(src);
  uint8_t* const out = static_cast<uint8_t*>(dst);
  if (lo > rows_lo_) r.render_units(in, out, rows_lo_, lo);
  if (hi < rows_hi_) r.render_units(in, out, hi, rows_hi_);
  rows_lo_ = lo;
  rows_hi_ = hi;
}

int RgbPlanarProcessor::finish_rows(void* dst, const void* src) {
  if (clbk_info_ == nullptr || frame_rows_ == nullptr || dst == nullptr || src == nullptr) {
    return kPostNotInitialised;
  }
  const RgbPlanarRows& r = *frame_rows_;
  // Also true after render_final_rows cleared rows_dst_, since dst is not null here. Units already
  // rendered went to another buffer, so the range goes back to the whole frame.
  if (dst != rows_dst_) {
    rows_lo_ = 0;
    rows_hi_ = r.num_units();
  }
  if (rows_lo_ < rows_hi_) {
    r.render_units(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), rows_lo_,
                   rows_hi_);
  }
  // A second finish_rows without a new begin_rows is refused, so a frame is reported once.
  frame_rows_ = nullptr;
  report(dst);
  return 0;
}

// Drops the borrowed pool and callback record and frees the tables and renderers. Afterwards
// process and finish_rows refuse until init runs again, and rendering by rows also needs a new
// prepare_rows. Calling it twice is harmless, as when the destructor follows an explicit call.
void RgbPlanarProcessor::term() {
  threadpool_ = nullptr;
  clbk_info_ = nullptr;
  tabs_.reset();
  for (std::unique_ptr<RgbPlanarRows>& r : rows_) r.reset();
  frame_rows_ = nullptr;
  rows_dst_ = nullptr;
}

}  // namespace Tarvo
