// SPDX-License-Identifier: Apache-2.0
// Fuzz target of the host boundary: a configuration record decoded from the input (any sizes,
// formats and fields, absurd ones included), then a sequence of host calls through the callback
// table that app_entry fills: process-lines calls with any line number, processing index and
// orientation, whole frames, frame restarts, pre-frame calls, and an exit at any point. The
// buffers are real and exactly as large as the host would make them: the Bayer lines from the
// configuration answer (stride times lines per call), the output image 3 * width * height of
// the requested output, so that any access outside them is reported by AddressSanitizer.
//
// Checked: a configuration either leaves the answer record as it was (and the status says why)
// or answers with lines that hold a whole input line; the session context is never written;
// every output report names the host's client and either its output buffer or, during exit
// only, no buffer; exactly the frames delivered whole are reported: line 0 to the last pair in
// order with one idx that names the worker and one orientation that is a quarter turn; and from
// the start of the last process-lines call to the end of exit the host receives exactly one
// report (the post-processor's for a finished frame, or the null report of exit); after every
// call, the frames begun equal those reported plus those dropped. Leaks, hangs and races show as
// sanitizer reports and libFuzzer timeouts. Each input runs under one of the streaming path's
// policies, mostly inline (no thread is started, so inputs run many times faster), a quarter of
// them on the worker, and under one of the output policies (by rows for most inline inputs);
// the host may switch between two output buffers at any call.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_memory.h"
#include "tarvo_if_app.h"
#include "tarvo_status.h"

namespace {

// Frames of up to 4M Bayer samples keep a run fast and its memory bounded.
constexpr uint64_t kMaxInputSamples = uint64_t{4} << 20;
// Process-lines calls per input (a 256-sample wide frame of 16384 lines takes 8192).
constexpr int kMaxCalls = 10000;
constexpr int kMaxOps = 64;

struct Host {
  std::atomic<int> reports{0};
  std::atomic<int> null_reports{0};
  std::atomic<bool> in_exit{false};
  void* out_buf = nullptr;
};

int out_buf_done(void* clbk_ctx, void* out_buf) {
  Host* host = static_cast<Host*>(clbk_ctx);
  FUZZ_CHECK(host != nullptr);
  host->reports.fetch_add(1);
  if (out_buf == nullptr) {
    FUZZ_CHECK(host->in_exit.load());
    host->null_reports.fetch_add(1);
  } else {
    FUZZ_CHECK(out_buf == host->out_buf);
  }
  return 0;
}

uint32_t pick_size(FuzzedDataProvider& fdp, uint32_t ordinary_max) {
  switch (fdp.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return fdp.ConsumeIntegral<uint32_t>();
    case 1:
      return fdp.ConsumeIntegralInRange<uint32_t>(0, 4096);
    case 2:
      return 0xFFFFFFFFu - fdp.ConsumeIntegralInRange<uint32_t>(0, 512);
    default:  // multiples of 16, as camera frames are
      return 16 * fdp.ConsumeIntegralInRange<uint32_t>(0, ordinary_max / 16);
  }
}

tarvo_format_t pick_format(FuzzedDataProvider& fdp, uint8_t lo, uint8_t hi) {
  return static_cast<tarvo_format_t>(fdp.ConsumeIntegralInRange<uint8_t>(0, 7) == 0
                                         ? fdp.ConsumeIntegral<uint8_t>()
                                         : fdp.ConsumeIntegralInRange<uint8_t>(lo, hi));
}

uint32_t pick_orientation(FuzzedDataProvider& fdp) {
  static const uint32_t kQuarterTurns[] = {0, 90, 180, 270};
  return fdp.ConsumeIntegralInRange<uint8_t>(0, 7) == 0
             ? fdp.ConsumeIntegral<uint32_t>()
             : kQuarterTurns[fdp.ConsumeIntegralInRange<int>(0, 3)];
}

// The frames a host delivers whole, and the frames it begins, counted from its calls alone. A
// call begins a frame when it is for line 0 or when no frame is in progress; the call for the
// last pair ends the frame in progress, whole or not.
struct FrameModel {
  uint32_t height = 0;
  uint32_t lines = 2;
  bool open = false;
  uint32_t next = 0;
  uint32_t idx = 0;
  uint32_t orientation = 0;
  uint64_t whole = 0;
  bool in_progress = false;
  uint64_t begun = 0;

  // The host's unsigned orientation, modulo 360 on all of its bits.
  static bool quarter_turn(uint32_t degrees) { return degrees % 360 % 90 == 0; }
  void call(uint32_t line, uint32_t call_idx, uint32_t call_orientation) {
    if (line == 0 || !in_progress) {
      ++begun;
      in_progress = true;
    }
    if (uint64_t{line} + lines == height) in_progress = false;
    if (line == 0) {
      open = call_idx == 0 && quarter_turn(call_orientation);
      idx = call_idx;
      orientation = call_orientation;
    } else {
      open = open && line == next && call_idx == idx && call_orientation == orientation;
    }
    next = line + lines;
    if (open && next == height) {
      ++whole;
      open = false;
    }
  }
};

void fill(uint8_t* p, size_t n, uint8_t seed) {
  uint32_t x = seed * 2654435761u + 1u;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    p[i] = static_cast<uint8_t>(x >> 24);
  }
}

struct AlignedFree {
  void operator()(uint8_t* p) const { std::free(p); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);

  tarvo_static_config_from_client_t cfg;
  cfg.total_num_clients = fdp.ConsumeIntegral<uint32_t>();
  cfg.idx = fdp.ConsumeIntegral<uint32_t>();
  cfg.in_width = pick_size(fdp, 1024);
  cfg.in_height = pick_size(fdp, 1024);
  cfg.out_width = pick_size(fdp, 1024);
  cfg.out_height = pick_size(fdp, 1024);
  cfg.pixel_bit_depth =
      fdp.ConsumeIntegralInRange<uint8_t>(0, 3) == 0 ? fdp.ConsumeIntegral<uint32_t>() : 8;
  cfg.in_pixel_format = pick_format(fdp, 0, 3);
  cfg.out_pixel_format = pick_format(fdp, 4, 5);
  for (int i = 0; i < 2; ++i) {
    cfg.offset_from_left[i] = fdp.ConsumeIntegral<uint32_t>();
    cfg.overlap_w_left[i] = fdp.ConsumeIntegral<uint32_t>();
  }
  // Sizes from 2^31 on are configured whatever the other one is: near 2^32 every rounding of
  // them wraps, and the library must refuse them or size its buffers in wider arithmetic.
  const bool wrapping = cfg.in_width >= 0x80000000u || cfg.in_height >= 0x80000000u;
  if (uint64_t{cfg.in_width} * cfg.in_height > kMaxInputSamples && !wrapping) return 0;

  Host host;
  tarvo_framework_callback_functns_t framework = {out_buf_done};
  tarvo_app_callbac_functns_t app = {};
  void* ctx = nullptr;
  int sess_marker = 0;
  void* sess = &sess_marker;
  app_entry(&ctx, &sess, &host, &app, &framework);
  FUZZ_CHECK(sess == &sess_marker);
  if (ctx == nullptr) return 0;
  FUZZ_CHECK(app.get_config_func_ptr && app.preframe_func_ptr && app.process_lines_func_ptr &&
             app.exit_func_ptr);

  tarvo_static_config_from_app_t answer;
  std::memset(&answer, 0xCC, sizeof answer);
  tarvo_static_config_from_app_t untouched;
  std::memcpy(&untouched, &answer, sizeof answer);
  const tarvo_static_config_from_client_t cfg_copy = cfg;
  const bool asked = fdp.ConsumeIntegralInRange<uint8_t>(0, 15) != 0;  // or exit straight away
  // Read by the library during the configuration call.
  const bool worker = fdp.ConsumeIntegralInRange<uint8_t>(0, 3) == 0;
  setenv("TARVO_STREAM_THREADING", worker ? "worker" : "inline", 1);
  // Output by rows for most inline inputs; with the worker now and then, which is refused.
  const uint8_t output = fdp.ConsumeIntegralInRange<uint8_t>(0, 7);
  setenv("TARVO_STREAM_OUTPUT", output == 0 || (!worker && output % 2 == 1) ? "rows" : "frame", 1);
  if (asked) app.get_config_func_ptr(ctx, sess, &cfg, &answer);
  FUZZ_CHECK(std::memcmp(&cfg, &cfg_copy, sizeof cfg) == 0);
  const bool configured = std::memcmp(&answer, &untouched, sizeof answer) != 0;
  tarvo_app_status_t status;
  FUZZ_CHECK(tarvo_app_get_status(ctx, &status) == TARVO_STATUS_OK);
  FUZZ_CHECK((status.config_status == TARVO_STATUS_OK) == configured);
  if (asked && !configured) FUZZ_CHECK(tarvo_app_status_message(ctx)[0] != '\0');
  if (configured) {
    // A host allocates lines of line_stride_bytes: they must hold a whole input line.
    FUZZ_CHECK(answer.numlines_to_process > 0);
    FUZZ_CHECK(
        answer.line_alignment_boundary_bytes > 0 &&
        (answer.line_alignment_boundary_bytes & (answer.line_alignment_boundary_bytes - 1)) == 0);
    FUZZ_CHECK(answer.line_stride_bytes >= cfg.in_width);
    FUZZ_CHECK(answer.line_stride_bytes % answer.line_alignment_boundary_bytes == 0);
  }

  // The host's buffers. After a refused configuration the calls must do nothing; they still
  // get real (small) buffers.
  const uint32_t stride = configured ? answer.line_stride_bytes : 256;
  const uint32_t lines = configured ? answer.numlines_to_process : 2;
  const uint32_t align =
      configured ? std::max<uint32_t>(answer.line_alignment_boundary_bytes, sizeof(void*)) : 256;
  const uint64_t src_bytes = uint64_t{stride} * lines;
  const uint64_t out_bytes =
      configured ? 3 * uint64_t{cfg.out_width} * cfg.out_height : 3 * 16 * 16;
  const bool can_run = src_bytes <= (uint64_t{64} << 20) && out_bytes <= (uint64_t{64} << 20);
  std::unique_ptr<uint8_t, AlignedFree> src;
  // Two output buffers: the host may hand another one in the middle of a frame.
  std::unique_ptr<uint8_t[]> outs[2];
  int cur_out = 0;
  if (can_run) {
    void* p = nullptr;
    FUZZ_CHECK(posix_memalign(&p, align, src_bytes == 0 ? 1 : src_bytes) == 0);
    src.reset(static_cast<uint8_t*>(p));
    fill(src.get(), src_bytes, fdp.ConsumeIntegral<uint8_t>());
    for (std::unique_ptr<uint8_t[]>& out : outs) {
      out.reset(new uint8_t[out_bytes]);
      std::memset(out.get(), 0xEE, out_bytes);
    }
    host.out_buf = outs[0].get();
  }

  tarvo_process_lines_params_t params = {};
  FrameModel model;
  model.height = cfg.in_height;
  model.lines = lines;
  uint32_t next_line = 0;
  int calls = 0;
  int reports_at_last_call = -1;
  auto process = [&](uint32_t line) {
    if (calls >= kMaxCalls) return false;
    ++calls;
    params.client_dyn_cfg.total_num_clients = cfg.total_num_clients;
    params.client_dyn_cfg.frm_cnt += line == 0;
    params.client_dyn_cfg.num_lines_processed = line;
    reports_at_last_call = host.reports.load();
    // A frame is reported in its last call, with that call's buffer.
    host.out_buf = outs[cur_out].get();
    app.process_lines_func_ptr(ctx, sess, host.out_buf, src.get(), &params);
    if (configured) {
      model.call(line, params.client_dyn_cfg.idx, params.client_dyn_cfg.orientation_degrees);
      // Frames begun = reported + dropped, once the frame in progress (if any) has ended.
      tarvo_app_status_t now;
      FUZZ_CHECK(tarvo_app_get_status(ctx, &now) == TARVO_STATUS_OK);
      const uint64_t ended = now.frames_reported + now.frames_dropped;
      FUZZ_CHECK(ended == model.begun || (model.in_progress && ended + 1 == model.begun));
    }
    return true;
  };
  params.client_dyn_cfg.orientation_degrees = pick_orientation(fdp);

  for (int op = 0; can_run && op < kMaxOps && fdp.remaining_bytes() > 0; ++op) {
    bool stop = false;
    switch (fdp.ConsumeIntegralInRange<int>(0, 10)) {
      case 0:
      case 1:  // the next lines of the frame
        if (!process(next_line)) stop = true;
        next_line = next_line + lines >= cfg.in_height ? 0 : next_line + lines;
        break;
      case 2:  // the rest of the frame
        do {
          if (!process(next_line)) stop = true;
          next_line += lines;
        } while (!stop && next_line < cfg.in_height);
        next_line = 0;
        break;
      case 3: {  // any line number: near the frame's end, odd, past it, or anything
        const uint32_t near[] = {cfg.in_height,     cfg.in_height - 1, cfg.in_height - 2,
                                 cfg.in_height + 2, next_line + 1,     next_line + 4};
        const uint32_t line = fdp.ConsumeBool() ? fdp.ConsumeIntegral<uint32_t>()
                                                : near[fdp.ConsumeIntegralInRange<int>(0, 5)];
        if (!process(line)) stop = true;
        break;
      }
      case 4:  // a frame restart
        next_line = 0;
        break;
      case 5:
        params.client_dyn_cfg.orientation_degrees = pick_orientation(fdp);
        break;
      case 6:  // the processing index: the pool has one worker, index 0
        params.client_dyn_cfg.idx =
            fdp.ConsumeIntegralInRange<uint8_t>(0, 3) == 0 ? fdp.ConsumeIntegral<uint32_t>() : 0;
        break;
      case 7: {  // pre-frame: any address (only prefetched), images up to 1 MiB
        tarvo_preframe_clbk_params_t pre;
        pre.lib_info.dl_vaddr = fdp.ConsumeIntegral<uint32_t>();
        pre.lib_info.dl_size = fdp.ConsumeIntegralInRange<uint32_t>(0, 1u << 20);
        app.preframe_func_ptr(ctx, sess, &pre);
        break;
      }
      case 8:  // new line contents
        fill(src.get(), src_bytes, fdp.ConsumeIntegral<uint8_t>());
        break;
      case 9:  // the other output buffer from the next call on
        cur_out ^= 1;
        break;
      default:  // exit in the middle
        stop = true;
        break;
    }
    if (stop) break;
  }

  FUZZ_CHECK(tarvo_app_get_status(ctx, &status) == TARVO_STATUS_OK);
  FUZZ_CHECK(status.frames_reported == model.whole);
  FUZZ_CHECK(static_cast<uint64_t>(host.reports.load()) == model.whole);
  host.in_exit.store(true);
  app.exit_func_ptr(ctx, sess);
  FUZZ_CHECK(host.null_reports.load() <= 1);
  // Exactly one report since the last process-lines call began: the frame's, or exit's null.
  const int since = reports_at_last_call < 0 ? 0 : reports_at_last_call;
  FUZZ_CHECK(host.reports.load() - since == 1);
  return 0;
}
