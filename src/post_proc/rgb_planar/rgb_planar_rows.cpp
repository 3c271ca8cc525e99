// SPDX-License-Identifier: Apache-2.0
// The post-processor's row code for callers that render the output in bands themselves.
#include <cstring>
#include <memory>
#include <new>

#include "post_proc/rgb_planar/column_tables.h"
#include "post_proc/rgb_planar/rgb_planar_processor.h"
#include "stage_status.h"

namespace Tarvo {

// Renders output rows or column chunks from planar frames, or rows from Bayer line pairs, with
// state fixed up front. init checks the geometry, copies the lookup tables that make_luts can
// build, and fills base_, a job template, plus one column table per chunk. Each render call
// completes a local copy of base_ with its buffers and range and hands it to a renderer chosen by
// select_code_path. These calls are const, so threads may share the object once init has
// succeeded, as long as nothing reconfigures it meanwhile.
void RgbPlanarRows::make_luts(const white_balance_params_t* wb_params,
                              const gamma_correction_params_t* gamma_params,
                              uint8_t (*lut)[kGammaLutSize]) {
  for (int c = 0; c < RgbPlanarProcessor::kNumPlanes; ++c) {
    const white_balance_params_t& wb = wb_params[c];
    for (uint32_t v = 0; v < kGammaLutSize; ++v) {
      // Clamps at zero because the unsigned difference would wrap. With sub 16, gain 128, shift 6
      // and add 60, v = 116 gives 100, then 200, then 260, which is capped at 255 to stay a valid
      // gamma index.
      uint32_t t = v > wb.sub ? v - wb.sub : 0;
      // t * gain stays below 2^16; a shift past the width of the type leaves nothing.
      t = wb.shift < 32 ? (t * wb.gain) >> wb.shift : 0;
      t += wb.add;
      if (t > 255) t = 255;
      lut[c][v] = gamma_params[c].lut[t];
    }
  }
}

RgbPlanarRows::RgbPlanarRows()
    : base_{},
      identity_(false),
      chunk_(0),
      num_chunks_(0),
      num_units_(0),
      lut_{},
      render_identity_(nullptr),
      render_resize_(nullptr),
      render_pairs_(nullptr) {
  // Tries the highest path first; path 0 is always accepted, so the renderers are set when the
  // loop ends.
  for (int path = RgbPlanarProcessor::kCodePaths - 1; path >= 0; --path) {
    if (select_code_path(path)) break;
  }
}

RgbPlanarRows::~RgbPlanarRows() = default;

int RgbPlanarRows::init(const frame_params_t& in, const frame_params_t& out, Rotate rot,
                        const uint8_t (*lut)[kGammaLutSize]) {
  if (lut == nullptr || RgbPlanarProcessor::check_geometry(in, out, rot) != kStageOk) {
    return kStageRefused;
  }
  const bool planar_out = out.format == TARVO_FORMAT_RGB8_PLANAR;
  const bool quarter = rot == Rotate::CW_90 || rot == Rotate::CW_270;
  const bool identity =
      rot == Rotate::NONE && out.res.width == in.res.width && out.res.height == in.res.height;
  const uint32_t chunk =
      quarter ? RgbPlanarProcessor::kQuarterTurnChunk : RgbPlanarProcessor::kColumnChunk;
  // Rounds up: 1500 columns in chunks of 1024 make 2, the second 476 wide. Same-size output needs
  // no tables.
  const uint32_t num_chunks = identity ? 0 : (out.res.width + chunk - 1) / chunk;
  std::unique_ptr<tabs_t[]> tabs;
  if (num_chunks > 0) {
    // Allocates into a local before any member changes, so a refused or failed init leaves the
    // earlier setup usable.
    tabs.reset(new (std::nothrow) tabs_t[num_chunks]);
    if (tabs == nullptr) return kStageOutOfMemory;
  }
  std::memcpy(lut_, lut, sizeof(lut_));
  job_t& job = base_;
  // Also clears stream_out, so stream_output must be called after init.
  job = job_t{};
  job.lut = lut_;
  job.in_stride = in.stride;
  job.in_plane = static_cast<size_t>(in.stride) * in.num_scanlines;
  job.out_stride = out.stride;
  job.out_plane = job.out_stride * (planar_out ? out.num_scanlines : 0);
  // Under a quarter turn, moving down the output moves along a source row, so the extent is the
  // source width.
  job.src_h = quarter ? in.res.width : in.res.height;
  job.in_w = in.res.width;
  job.in_h = in.res.height;
  job.out_h = out.res.height;
  job.rot = rot;
  job.planar_out = planar_out;
  for (uint32_t k = 0; k < num_chunks; ++k) {
    const uint32_t x0 = k * chunk;
    const uint32_t n = out.res.width - x0 < chunk ? out.res.width - x0 : chunk;
    ColumnTables::set_columns(tabs[k], x0, n, out.res.width, job);
  }
  tabs_ = std::move(tabs);
  identity_ = identity;
  chunk_ = chunk;
  num_chunks_ = num_chunks;
  num_units_ = quarter ? num_chunks : out.res.height;
  job.x0 = 0;
  // Keeps the full output width here; the render calls derive the last chunk's width from it.
  job.n = out.res.width;
  return 0;
}

uint32_t RgbPlanarRows::source_row(uint32_t y) const {
  const uint32_t sy = static_cast<uint32_t>(ColumnTables::nearest(y, base_.src_h, base_.out_h));
  return base_.rot == Rotate::CW_180 ? base_.in_h - 1 - sy : sy;
}

void RgbPlanarRows::render(const uint8_t* src, size_t src_row0, size_t in_plane_rows, uint8_t* dst,
                           uint32_t y_begin, uint32_t y_end) const {
  job_t job = base_;
  job.src = src;
  job.src_row0 = src_row0;
  // Replaces the plane distance from init, since a band's planes may lie closer together than a
  // whole frame's.
  job.in_plane = job.in_stride * in_plane_rows;
  job.dst = dst;
  job.y_begin = y_begin;
  job.y_end = y_end;
  if (identity_) {
    render_identity_(job);
    return;
  }
  for (uint32_t k = 0; k < num_chunks_; ++k) {
    job.tabs = &tabs_[k];
    job.x0 = k * chunk_;
    job.n = base_.n - job.x0 < chunk_ ? base_.n - job.x0 : chunk_;
    render_resize_(job);
  }
}

uint32_t RgbPlanarRows::rows_needed(uint32_t u) const {
  const job_t& b = base_;
  if (b.rot == Rotate::NONE || b.rot == Rotate::CW_180) return source_row(u) + 1;
  // Chunk u's columns x read source rows that follow x: nearest(x) at 270 degrees, in_h - 1
  // - nearest(x) at 90; the lowest is at the chunk's last column or its first.
  const uint32_t x0 = u * chunk_;
  // Inclusive last column: with n = 300 and chunks of 128, unit 2 starts at 256 and ends at 299.
  const uint32_t last = b.n - x0 < chunk_ ? b.n - 1 : x0 + chunk_ - 1;
  if (b.rot == Rotate::CW_270) {
    return static_cast<uint32_t>(ColumnTables::nearest(last, b.in_h, b.n)) + 1;
  }
  return b.in_h - static_cast<uint32_t>(ColumnTables::nearest(x0, b.in_h, b.n));
}

void RgbPlanarRows::render_units(const uint8_t* src, uint8_t* dst, uint32_t u_begin,
                                 uint32_t u_end) const {
  // Recovers the num_scanlines given to init, as in_plane is the stride times that count.
  const size_t plane_rows = base_.in_plane / base_.in_stride;
  if (base_.rot == Rotate::NONE || base_.rot == Rotate::CW_180) {
    render(src, 0, plane_rows, dst, u_begin, u_end);
    return;
  }
  job_t job = base_;
  job.src = src;
  job.dst = dst;
  job.y_begin = 0;
  // A unit under a quarter turn is a column chunk, so it spans the full output height.
  job.y_end = base_.out_h;
  for (uint32_t k = u_begin; k < u_end; ++k) {
    job.tabs = &tabs_[k];
    job.x0 = k * chunk_;
    job.n = base_.n - job.x0 < chunk_ ? base_.n - job.x0 : chunk_;
    render_resize_(job);
  }
}

void RgbPlanarRows::render_pairs(pair_fn_t pair_of, void* ctx, bool swap_rb, uint8_t* dst,
                                 uint32_t y_begin, uint32_t y_end) const {
  // src and tabs stay null in this copy, because the pair renderer takes its sources from pair_of
  // alone.
  job_t job = base_;
  job.pair_of = pair_of;
  job.pair_ctx = ctx;
  job.swap_rb = swap_rb;
  job.dst = dst;
  job.y_begin = y_begin;
  job.y_end = y_end;
  render_pairs_(job);
}

}  // namespace Tarvo
