// SPDX-License-Identifier: Apache-2.0
#include "convert/frame_converter.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <limits>
#include <new>

#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar.h"
#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_defaults.h"
#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_utils.h"
#include "os/cpu_count.h"
#include "post_defaults.h"
#include "request_check.h"
#include "stage_status.h"
#include "status_log.h"
#include "utils/bayer.h"
#include "utils/buffer_utils.h"
#include "utils/numeric_utils.h"
#include "utils/prefetch/line_prefetch.h"

namespace Tarvo {

namespace {

// Largest byte count one buffer may span.
constexpr uint64_t kMaxBytes = static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max());
constexpr size_t kAlign = 128;

// a * b * c without wrapping, or UINT64_MAX.
uint64_t product(uint64_t a, uint64_t b, uint64_t c) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  const uint64_t ab = a * b;
  if (ab != 0 && c > UINT64_MAX / ab) return UINT64_MAX;
  return ab * c;
}

}  // namespace

FrameConverter::~FrameConverter() { team_.stop(); }

int32_t FrameConverter::create(const tarvo_converter_config_t& config,
                               std::unique_ptr<FrameConverter>& out) {
  std::unique_ptr<FrameConverter> c(new (std::nothrow) FrameConverter());
  if (c == nullptr) return TARVO_STATUS_OUT_OF_MEMORY;
  const int32_t status = c->init(config);
  if (status != TARVO_STATUS_OK) return status;
  out = std::move(c);
  return TARVO_STATUS_OK;
}

int32_t FrameConverter::orientation_for(const frame_params_t& in_params, uint32_t out_width,
                                        uint32_t out_height, orientation_t& o) {
  o = orientation_t{};
  BayerToRgbPlanar sizer;
  if (sizer.init(nullptr, nullptr) != 0) return TARVO_STATUS_STAGE_FAILED;
  const frame_params_t wanted{
      {out_width, out_height}, out_width, out_height, TARVO_FORMAT_RGB8_PLANAR};
  if (sizer.get_out_params(in_params, wanted, ScaleDirection::SCALE_UP, ScaleDirection::SCALE_UP,
                           o.inter) != 0 ||
      get_line_scalers(in_params.res, o.inter.res, default_table, o.hls, o.vls) != 0) {
    return TARVO_STATUS_UNREACHABLE_SIZE;
  }
  if (product(3, o.inter.stride, o.inter.num_scanlines) > kMaxBytes) {
    return TARVO_STATUS_SIZE_OVERFLOW;
  }
  o.in_place = hls_in_place(o.hls->downscale_factor);
  if (o.in_place == nullptr) return TARVO_STATUS_UNREACHABLE_SIZE;
  // How far past its width a line is read in place: the plain demosaic reads whole 256-byte
  // pieces, the filters up to 16 bytes beyond the line.
  o.line_reach = align_up<uint64_t>(in_params.res.width, o.hls->downscale_factor == 2 ? 256 : 16);
  o.picks = o.hls->downscale_factor == 2 && get_req_vls_lines(o.vls) == 1 &&
            o.vls->num_lines_overlap_top == 0;
  o.reachable = true;
  return TARVO_STATUS_OK;
}

int32_t FrameConverter::intermediate_size(uint32_t in_width, uint32_t in_height, uint32_t out_width,
                                          uint32_t out_height, resolution_t& mid) {
  StatusLog log;
  int32_t status = check_request_sizes(in_width, in_height, out_width, out_height, log);
  if (status != TARVO_STATUS_OK) return status;
  orientation_t o;
  const frame_params_t in_params{
      {in_width, in_height}, in_width, in_height, TARVO_FORMAT_BAYER_BGGR};
  status = orientation_for(in_params, out_width, out_height, o);
  if (status == TARVO_STATUS_OK) mid = o.inter.res;
  return status;
}

int32_t FrameConverter::check(const tarvo_converter_config_t& cfg, StatusLog& log,
                              orientation_t (&orient)[2]) {
  int32_t status = check_request(
      {cfg.in_width, cfg.in_height, cfg.out_width, cfg.out_height, cfg.in_format, cfg.out_format},
      log);
  if (status != TARVO_STATUS_OK) return status;
  if (cfg.num_threads > kMaxThreads) {
    log.config_refused(TARVO_STATUS_BAD_ARGUMENT,
                       "%" PRIu32 " threads is more than the %" PRIu32 " a converter may use",
                       cfg.num_threads, kMaxThreads);
    return TARVO_STATUS_BAD_ARGUMENT;
  }
  if (product(3, cfg.out_width, cfg.out_height) > kMaxBytes) {
    log.config_refused(TARVO_STATUS_SIZE_OVERFLOW,
                       "an output of %" PRIu32 "x%" PRIu32 " does not fit the address space",
                       cfg.out_width, cfg.out_height);
    return TARVO_STATUS_SIZE_OVERFLOW;
  }

  // The intermediate geometries, chosen as the streaming path chooses them.
  const frame_params_t in_params{
      {cfg.in_width, cfg.in_height}, cfg.in_width, cfg.in_height, cfg.in_format};
  for (int k = 0; k < 2; ++k) {
    status = orientation_for(in_params, k == 0 ? cfg.out_width : cfg.out_height,
                             k == 0 ? cfg.out_height : cfg.out_width, orient[k]);
    if (status == TARVO_STATUS_UNREACHABLE_SIZE) continue;
    if (status == TARVO_STATUS_SIZE_OVERFLOW) {
      log.config_refused(status,
                         "the intermediate frame of %" PRIu32 "x%" PRIu32
                         " does not fit the address space",
                         orient[k].inter.res.width, orient[k].inter.res.height);
    } else if (status != TARVO_STATUS_OK) {
      log.config_refused(status, "the line scaler's table is not valid");
    }
    if (status != TARVO_STATUS_OK) return status;
  }
  if (!orient[0].reachable && !orient[1].reachable) {
    BayerToRgbPlanar sizer;
    if (sizer.init(nullptr, nullptr) != 0) return TARVO_STATUS_STAGE_FAILED;
    const frame_params_t wanted{
        {cfg.out_width, cfg.out_height}, cfg.out_width, cfg.out_height, TARVO_FORMAT_RGB8_PLANAR};
    explain_unreachable(sizer, in_params, wanted, false, log);
    return TARVO_STATUS_UNREACHABLE_SIZE;
  }

  // The rings and row groups of the larger need of the two orientations.
  uint64_t ring_lines = 0;
  uint64_t row_bytes = 0;
  for (const orientation_t& o : orient) {
    if (!o.reachable) continue;
    ring_lines = std::max(ring_lines, static_cast<uint64_t>(get_req_vls_lines_ping_pong(o.vls)));
    row_bytes = std::max<uint64_t>(row_bytes, o.inter.stride);
  }
  if (product(row_bytes, ring_lines, 1) > static_cast<uint64_t>(INT32_MAX) ||
      product(3, kGroupRows, row_bytes) > kMaxBytes ||
      product(2, align_up<uint64_t>(cfg.in_width, 256), 1) > kMaxBytes) {
    log.config_refused(TARVO_STATUS_SIZE_OVERFLOW,
                       "%" PRIu64 " line rings of %" PRIu64
                       " bytes a row do not fit the converter's sizes",
                       ring_lines, row_bytes);
    return TARVO_STATUS_SIZE_OVERFLOW;
  }
  return TARVO_STATUS_OK;
}

int32_t FrameConverter::explain(const tarvo_converter_config_t& config, StatusLog& log) {
  orientation_t orient[2];
  return check(config, log, orient);
}

int32_t FrameConverter::init(const tarvo_converter_config_t& config) {
  const tarvo_converter_config_t& cfg = config;
  StatusLog log;
  const int32_t status = check(cfg, log, orient_);
  if (status != TARVO_STATUS_OK) return status;

  in_width_ = cfg.in_width;
  in_height_ = cfg.in_height;
  in_format_ = cfg.in_format;
  {
    uint8_t tags[3];
    uint8_t* planes[3] = {&tags[0], &tags[1], &tags[2]};
    const uint8_t* lines[2];
    transform_to_bggr(in_format_, tags, 0, &lines[0], &lines[1], &planes[0], &planes[1],
                      &planes[2]);
    swap_rb_ = planes[0] != &tags[0];
  }
  out_width_ = cfg.out_width;
  out_height_ = cfg.out_height;
  output_size_ = static_cast<size_t>(product(3, cfg.out_width, cfg.out_height));
  stage_stride_ = static_cast<size_t>(align_up<uint64_t>(cfg.in_width, 256));

  // White balance then gamma, per plane.
  white_balance_params_t wb[3];
  gamma_correction_params_t gamma[3];
  if (cfg.white_balance != nullptr) {
    for (int p = 0; p < 3; ++p) {
      wb[p] = {cfg.white_balance[p].sub, cfg.white_balance[p].add, cfg.white_balance[p].gain,
               cfg.white_balance[p].shift};
    }
  } else {
    default_white_balance(wb);
  }
  if (cfg.gamma != nullptr) {
    for (int p = 0; p < 3; ++p) std::memcpy(gamma[p].lut, cfg.gamma + 256 * p, kGammaLutSize);
  } else {
    default_gamma(gamma);
  }
  uint8_t lut[3][kGammaLutSize];
  RgbPlanarRows::make_luts(wb, gamma, lut);

  const frame_params_t out_params{
      {cfg.out_width, cfg.out_height}, cfg.out_width, cfg.out_height, cfg.out_format};
  for (int r = 0; r < 4; ++r) {
    const orientation_t& o = orient_[r & 1];
    if (!o.reachable) continue;
    const int32_t rows_status =
        setup_status(rows_[r].init(o.inter, out_params, static_cast<Rotate>(r), lut));
    if (rows_status != TARVO_STATUS_OK) return rows_status;
    // The output is written once and read by the caller later, if at all, and a data-set job
    // hands a new (cold) buffer each time: streaming stores skip reading each output line
    // before writing it. That pays where the output is a large share of the run's memory
    // traffic (factors 2/1: 0.75 of the frame's bytes at the intermediate size, 0.42 at a
    // square resize of it); at 4/2 and 8/4 (0.19, 0.05) it measured no better.
    rows_[r].stream_output(4 * static_cast<uint64_t>(output_size_) >=
                           static_cast<uint64_t>(cfg.in_width) * cfg.in_height);
  }
  if (orient_[1].reachable) {
    const frame_params_t& g = orient_[1].inter;
    if (frame_.resize(static_cast<size_t>(product(3, g.stride, g.num_scanlines)), kAlign) != 0) {
      return TARVO_STATUS_OUT_OF_MEMORY;
    }
  }

  // Per participant: rings and a window array for the larger need of the two orientations,
  // a staged line pair and a group of rows.
  const unsigned threads = cfg.num_threads == 0 ? platform_usable_cpus() : cfg.num_threads;
  const unsigned participants = std::min<unsigned>(std::max(threads, 1u), kMaxThreads);
  int ring_lines = 0;
  int window = 0;
  uint32_t row_bytes = 0;
  for (const orientation_t& o : orient_) {
    if (!o.reachable) continue;
    ring_lines = std::max(ring_lines, get_req_vls_lines_ping_pong(o.vls));
    window = std::max(window, get_req_vls_lines(o.vls));
    row_bytes = std::max(row_bytes, o.inter.stride);
  }
  // check() bounded these sizes.
  const uint64_t group_bytes = product(3, kGroupRows, row_bytes);
  scratch_.reset(new (std::nothrow) scratch_t[participants]);
  if (scratch_ == nullptr) return TARVO_STATUS_OUT_OF_MEMORY;
  for (unsigned i = 0; i < participants; ++i) {
    scratch_t& s = scratch_[i];
    for (LineBuffer<uint8_t>& ring : s.ring) {
      if (ring.resize(static_cast<int>(row_bytes), ring_lines, kAlign) != 0) {
        return TARVO_STATUS_OUT_OF_MEMORY;
      }
    }
    // The staged pair's padding stays zero: the plain demosaic reads it into lanes that
    // nothing uses.
    if (s.pair.resize(2 * stage_stride_, kAlign) != 0) return TARVO_STATUS_OUT_OF_MEMORY;
    std::memset(s.pair.get(), 0, 2 * stage_stride_);
    if (s.group.resize(static_cast<size_t>(group_bytes), kAlign) != 0) {
      return TARVO_STATUS_OUT_OF_MEMORY;
    }
    s.window.reset(new (std::nothrow) const uint8_t*[3 * static_cast<size_t>(window)]);
    if (s.window == nullptr) return TARVO_STATUS_OUT_OF_MEMORY;
  }
  if (team_.start(participants - 1) != 0) return TARVO_STATUS_STAGE_FAILED;
  return TARVO_STATUS_OK;
}

bool FrameConverter::select_post_code_path(int path) {
  for (RgbPlanarRows& r : rows_) {
    if (!r.select_code_path(path)) return false;
  }
  return true;
}

void FrameConverter::run_pass(uint32_t rows) {
  if (rows == 0) return;
  // Each participant takes its share of the rows in bands of a few rows, about kBandsPerShare
  // of them, so that the ones that finish first can take over the last bands of the others.
  constexpr uint32_t kBandsPerShare = 8;
  for (unsigned i = 0; i < participants(); ++i) {
    scratch_[i].bands = 0;
    scratch_[i].valid_lo = scratch_[i].valid_hi = 0;
  }
  run_.pass_rows = rows;
  run_.unit_rows = rows / WorkerTeam::kMaxUnits + 1;
  const uint32_t units = (rows - 1) / run_.unit_rows + 1;
  team_.run(&FrameConverter::work, this, units, units / (kBandsPerShare * participants()));
}

int32_t FrameConverter::check_run(const void* frame, size_t stride, bool deep, uint32_t bits,
                                  uint32_t rotation_degrees, const uint8_t* out, size_t out_size,
                                  StatusLog* log) const {
  StatusLog unused;
  StatusLog& l = log != nullptr ? *log : unused;
  if (frame == nullptr || out == nullptr) {
    l.config_refused(
        TARVO_STATUS_NULL_ARGUMENT, "the %s is null",
        frame == nullptr ? (deep ? "deep frame's samples pointer" : "frame") : "output");
    return TARVO_STATUS_NULL_ARGUMENT;
  }
  if (deep && (bits < 9 || bits > 16)) {
    l.config_refused(TARVO_STATUS_BAD_ARGUMENT,
                     "bits is %" PRIu32 ", but deep samples have 9 to 16 bits", bits);
    return TARVO_STATUS_BAD_ARGUMENT;
  }
  const uint64_t line = static_cast<uint64_t>(in_width_) * (deep ? 2 : 1);
  if (stride < line) {
    l.config_refused(TARVO_STATUS_BAD_ARGUMENT,
                     "a stride of %zu bytes is shorter than a line of %" PRIu32 " %s (%" PRIu64
                     " bytes)",
                     stride, in_width_, deep ? "16-bit samples" : "samples", line);
    return TARVO_STATUS_BAD_ARGUMENT;
  }
  if (out_size < output_size_) {
    l.config_refused(TARVO_STATUS_BAD_ARGUMENT,
                     "the output of %zu bytes is smaller than the image's %zu bytes", out_size,
                     output_size_);
    return TARVO_STATUS_BAD_ARGUMENT;
  }
  // The frame must be addressable: stride * (height - 1) + line bytes.
  if (product(stride, in_height_ - 1, 1) > kMaxBytes - line) {
    l.config_refused(TARVO_STATUS_SIZE_OVERFLOW,
                     "%" PRIu32 " lines %zu bytes apart do not fit the address space", in_height_,
                     stride);
    return TARVO_STATUS_SIZE_OVERFLOW;
  }
  const Rotate rot = rotation_of_degrees(rotation_degrees);
  if (rot == Rotate::MAX) {
    l.config_refused(TARVO_STATUS_ROTATION_NOT_QUARTER_TURN,
                     "%" PRIu32 " degrees is not a quarter turn (0, 90, 180 or 270, modulo 360)",
                     rotation_degrees);
    return TARVO_STATUS_ROTATION_NOT_QUARTER_TURN;
  }
  const bool quarter = rot == Rotate::CW_90 || rot == Rotate::CW_270;
  if (!orient_[quarter ? 1 : 0].reachable) {
    const resolution_t other = orient_[quarter ? 0 : 1].inter.res;
    l.config_refused(TARVO_STATUS_UNREACHABLE_SIZE,
                     "at %" PRIu32 " degrees the output %" PRIu32 "x%" PRIu32
                     " needs a frame the fixed factors do not reach from %" PRIu32 "x%" PRIu32
                     "; at %s degrees it is made from %" PRIu32 "x%" PRIu32,
                     rotation_degrees, out_width_, out_height_, in_width_, in_height_,
                     quarter ? "0 and 180" : "90 and 270", other.width, other.height);
    return TARVO_STATUS_UNREACHABLE_SIZE;
  }
  if (busy_.load(std::memory_order_relaxed)) {
    l.config_refused(TARVO_STATUS_BUSY, "a frame is running on this converter in another thread");
    return TARVO_STATUS_BUSY;
  }
  return TARVO_STATUS_OK;
}

int32_t FrameConverter::run(const uint8_t* bayer, size_t stride, uint32_t rotation_degrees,
                            uint8_t* out, size_t out_size) {
  return run_frame(bayer, stride, false, 8, rotation_degrees, out, out_size);
}

int32_t FrameConverter::run_deep(const void* samples, size_t stride, uint32_t bits,
                                 uint32_t rotation_degrees, uint8_t* out, size_t out_size) {
  return run_frame(static_cast<const uint8_t*>(samples), stride, true, bits, rotation_degrees, out,
                   out_size);
}

int32_t FrameConverter::explain_deep_run(const void* samples, size_t stride, uint32_t bits,
                                         uint32_t rotation_degrees, const uint8_t* out,
                                         size_t out_size, StatusLog& log) const {
  return check_run(samples, stride, true, bits, rotation_degrees, out, out_size, &log);
}

int32_t FrameConverter::run_frame(const uint8_t* bayer, size_t stride, bool deep, uint32_t bits,
                                  uint32_t rotation_degrees, uint8_t* out, size_t out_size) {
  const int32_t status =
      check_run(bayer, stride, deep, bits, rotation_degrees, out, out_size, nullptr);
  // BUSY is decided below, where the run claims the converter.
  if (status != TARVO_STATUS_OK && status != TARVO_STATUS_BUSY) return status;
  const Rotate rot = rotation_of_degrees(rotation_degrees);
  const bool quarter = rot == Rotate::CW_90 || rot == Rotate::CW_270;
  const orientation_t& o = orient_[quarter ? 1 : 0];

  bool expected = false;
  if (!busy_.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
    return TARVO_STATUS_BUSY;
  }
  run_.bayer = bayer;
  run_.stride = stride;
  run_.deep_shift = deep ? bits - 8 : 0;
  run_.reduce = run_.deep_shift != 0 ? deep_row_kernel() : nullptr;
  // A pair is read in place when its second line's reach ends within the frame's bytes. The
  // reach is at most a line and 255 bytes past the width, so that is every pair but the last
  // (and that one too where the width is a whole number of read units) unless the stride is
  // below 256 bytes.
  run_.direct_pairs = 0;
  if (stride <= INT32_MAX && run_.deep_shift == 0) {
    const uint64_t frame_bytes = static_cast<uint64_t>(stride) * (in_height_ - 1) + in_width_;
    if (frame_bytes >= o.line_reach) {
      const uint64_t lines = (frame_bytes - o.line_reach) / stride;  // last line start + reach
      if (lines >= 1) {
        run_.direct_pairs =
            std::min<int64_t>(in_height_ / 2, static_cast<int64_t>((lines - 1) / 2 + 1));
      }
    }
  }
  run_.out = out;
  run_.orient = &o;
  run_.rows = &rows_[static_cast<int>(rot)];
  run_.rot = rot;
  run_.pairs = o.picks && run_.rows->renders_pairs();
  run_.kernel_failed.store(false, std::memory_order_relaxed);
  // A quarter turn computes the intermediate frame first; rows of other turns are computed
  // within the bands of output rows.
  if (quarter) {
    run_.phase = 0;
    run_pass(o.inter.res.height);
  }
  run_.phase = 1;
  run_pass(out_height_);
  // The team's end of the run orders every participant's store before this load.
  const bool failed = run_.kernel_failed.load(std::memory_order_relaxed);
  busy_.store(false, std::memory_order_release);
  return failed ? TARVO_STATUS_STAGE_FAILED : TARVO_STATUS_OK;
}

void FrameConverter::work(void* ctx, unsigned participant, uint32_t begin, uint32_t end) {
  const FrameConverter* self = static_cast<const FrameConverter*>(ctx);
  const run_t& run = self->run_;
  scratch_t& s = self->scratch_[participant];
  ++s.bands;
  const uint32_t y0 = static_cast<uint32_t>(
      std::min<uint64_t>(run.pass_rows, static_cast<uint64_t>(begin) * run.unit_rows));
  const uint32_t y1 = static_cast<uint32_t>(
      std::min<uint64_t>(run.pass_rows, static_cast<uint64_t>(end) * run.unit_rows));
  // A half turn computes a band's rows upwards (increasing source rows): its units count from
  // the bottom, so that a participant's next band continues upwards too.
  if (run.rot == Rotate::CW_180 && run.phase == 1) {
    self->do_band(run, s, run.pass_rows - y1, run.pass_rows - y0);
  } else {
    self->do_band(run, s, y0, y1);
  }
}

unsigned FrameConverter::participants_that_took_bands() const {
  unsigned n = 0;
  for (unsigned i = 0; i < participants(); ++i) n += scratch_[i].bands != 0;
  return n;
}

const uint8_t* FrameConverter::pair_at(const run_t& run, scratch_t& s, int64_t line,
                                       uint32_t& stride) const {
  const uint8_t* src = run.bayer + static_cast<size_t>(2 * line) * run.stride;
  // The lines a few pairs ahead: a band reads its pairs in order, and the hardware prefetcher
  // does not cross into a new page on its own at the start of each line.
  // Deep lines are not prefetched: the reduction reads each pair as one stream that the
  // hardware prefetcher follows, and at one thread (1080p to 480x270, 10 bits) a run took 1.33
  // times the 8-bit run without the prefetch and 1.50 times with it (medians of 30 rounds).
  if (kPrefetchPairs > 0 && run.deep_shift == 0 &&
      line + kPrefetchPairs < static_cast<int64_t>(in_height_ / 2)) {
    prefetch_lines(src, static_cast<size_t>(2 * kPrefetchPairs), 2, in_width_, run.stride);
  }
  if (run.deep_shift != 0) {
    // Deep samples: the pair is reduced to bytes into the staged pair, where the kernel reads
    // it while it is still in the first-level cache.
    uint8_t* const pair = s.pair.get();
    run.reduce(src, in_width_, run.deep_shift, false, pair);  // little-endian: vec128.h
    run.reduce(src + run.stride, in_width_, run.deep_shift, false, pair + stage_stride_);
    stride = static_cast<uint32_t>(stage_stride_);
    return pair;
  }
  if (line < run.direct_pairs) {
    stride = static_cast<uint32_t>(run.stride);
    return src;
  }
  // The kernels read past the width of a line (see line_reach); past the frame's end that is
  // outside the caller's buffer, so such a pair is staged.
  uint8_t* const pair = s.pair.get();
  std::memcpy(pair, src, in_width_);
  std::memcpy(pair + stage_stride_, src + run.stride, in_width_);
  stride = static_cast<uint32_t>(stage_stride_);
  return pair;
}

void FrameConverter::hline(const run_t& run, scratch_t& s, int64_t line,
                           uint8_t* const dst[3]) const {
  const orientation_t& o = *run.orient;
  frame_params_t in{{in_width_, in_height_}, 0, in_height_, in_format_};
  const uint8_t* const src = pair_at(run, s, line, in.stride);
  const hls_bayer_to_rgb_planar_func_t kernel =
      line < run.direct_pairs ? o.in_place : o.hls->scaler;
  if (kernel(dst[0], dst[1], dst[2], src, in, o.inter) != 0) {
    run.kernel_failed.store(true, std::memory_order_relaxed);
  }
}

void FrameConverter::pair_of(void* ctx, uint32_t y, const uint8_t** line0, const uint8_t** line1) {
  const pair_ctx_t& c = *static_cast<const pair_ctx_t*>(ctx);
  uint32_t stride = 0;
  const uint8_t* const src = c.self->pair_at(*c.run, *c.s, y, stride);
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};  // the swap is known from create()
  transform_to_bggr(c.self->in_format_, src, static_cast<int>(stride), line0, line1, &planes[0],
                    &planes[1], &planes[2]);
}

void FrameConverter::vrow(const run_t& run, scratch_t& s, uint32_t row, uint8_t* dst,
                          size_t plane) const {
  const orientation_t& o = *run.orient;
  const vls_rgb_planar_t& v = *o.vls;
  const int64_t high = static_cast<int64_t>(in_height_ >> 1) - 1;
  const int64_t win = get_req_vls_lines(&v);
  const int64_t lo = static_cast<int64_t>(row) * v.downscale_factor - v.num_lines_overlap_top;
  if (win == 1 && v.num_lines_overlap_top == 0) {
    // The table's row of factor 1 is a copy of one line (default_vls_1x): the line goes
    // straight to the destination.
    uint8_t* const rows[3] = {dst, dst + plane, dst + 2 * plane};
    hline(run, s, row, rows);
    return;
  }
  const int64_t first = std::max<int64_t>(lo, 0);
  const int64_t last = std::min<int64_t>(lo + win - 1, high);
  if (first >= s.valid_hi || first < s.valid_lo) s.valid_lo = s.valid_hi = first;
  for (int64_t line = s.valid_hi; line <= last; ++line) {
    const int idx = static_cast<int>(line);
    uint8_t* const rows[3] = {s.ring[0][idx], s.ring[1][idx], s.ring[2][idx]};
    hline(run, s, line, rows);
  }
  s.valid_hi = std::max(s.valid_hi, last + 1);
  s.valid_lo = std::max<int64_t>(s.valid_lo, s.valid_hi - s.ring[0].num_lines());
  const uint8_t** ptrs = s.window.get();
  for (int64_t k = 0; k < win; ++k) {
    const int line = static_cast<int>(clamp<int64_t>(lo + k, 0, high));
    ptrs[3 * k] = s.ring[0][line];
    ptrs[3 * k + 1] = s.ring[1][line];
    ptrs[3 * k + 2] = s.ring[2][line];
  }
  // The vertical kernels check the Bayer stride that the streaming path gives them.
  const frame_params_t in{
      {in_width_, in_height_}, static_cast<uint32_t>(stage_stride_), in_height_, in_format_};
  if (v.scaler(dst, dst + plane, dst + 2 * plane, ptrs, static_cast<int>(3 * win), in, o.inter) !=
      0) {
    run.kernel_failed.store(true, std::memory_order_relaxed);
  }
}

void FrameConverter::do_band(const run_t& run, scratch_t& s, uint32_t y0, uint32_t y1) const {
  const orientation_t& o = *run.orient;
  const size_t stride = o.inter.stride;
  const bool quarter = run.rot == Rotate::CW_90 || run.rot == Rotate::CW_270;
  if (quarter && run.phase == 0) {
    const size_t plane = stride * o.inter.num_scanlines;
    for (uint32_t r = y0; r < y1; ++r) vrow(run, s, r, frame_.get() + r * stride, plane);
    return;
  }
  if (quarter) {
    run.rows->render(frame_.get(), 0, o.inter.num_scanlines, run.out, y0, y1);
    return;
  }
  // Groups of output rows whose source rows span at most kGroupRows rows, in the order of
  // increasing source rows (upwards for a half turn) so that the ring only moves forward.
  const RgbPlanarRows& rows = *run.rows;
  uint8_t* const group = s.group.get();
  const size_t plane = stride * kGroupRows;
  if (run.pairs) {
    // Each output row straight from its line pair: no intermediate rows.
    pair_ctx_t c{this, &run, &s};
    rows.render_pairs(&FrameConverter::pair_of, &c, swap_rb_, run.out, y0, y1);
    return;
  }
  if (run.rot == Rotate::NONE) {
    uint32_t y = y0;
    while (y < y1) {
      const uint32_t r0 = rows.source_row(y);
      uint32_t end = y;
      uint32_t prev = UINT32_MAX;
      while (end < y1) {
        const uint32_t r = rows.source_row(end);
        if (r - r0 >= kGroupRows) break;
        if (r != prev) vrow(run, s, r, group + (r - r0) * stride, plane);
        prev = r;
        ++end;
      }
      rows.render(group, r0, kGroupRows, run.out, y, end);
      y = end;
    }
  } else {
    uint32_t y = y1;
    while (y > y0) {
      const uint32_t r0 = rows.source_row(y - 1);
      uint32_t begin = y;
      uint32_t prev = UINT32_MAX;
      while (begin > y0) {
        const uint32_t r = rows.source_row(begin - 1);
        if (r - r0 >= kGroupRows) break;
        if (r != prev) vrow(run, s, r, group + (r - r0) * stride, plane);
        prev = r;
        --begin;
      }
      rows.render(group, r0, kGroupRows, run.out, begin, y);
      y = begin;
    }
  }
}

}  // namespace Tarvo
