// SPDX-License-Identifier: Apache-2.0
#include "frame_engine.h"

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tarvo_convert.h"

namespace tarvo_host {

namespace {

// Runs the same frames through the library's whole-frame converter and collects times, outputs and
// errors per stream. run_frames resolves the five converter functions into this table, then starts
// one host thread per stream, and each thread creates, runs and destroys a converter of its own in
// run_one. The threads share only the read-only table and parameters and write to separate
// results, so no locking is needed; the results are combined after the join.
struct ConverterApi {
  decltype(&tarvo_converter_create) create = nullptr;
  decltype(&tarvo_converter_output_size) output_size = nullptr;
  decltype(&tarvo_converter_run) run = nullptr;
  decltype(&tarvo_converter_destroy) destroy = nullptr;
  decltype(&tarvo_status_text) status_text = nullptr;

  // "status N (its text)": the library's own name for the code.
  std::string status(int32_t code) const {
    return "status " + std::to_string(code) + " (" + status_text(code) + ")";
  }
};

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Leaves its outcome in `out`: a refused create returns before `configured` is set, while a failed
// run keeps the times gathered so far.
void run_one(const ConverterApi& api, const RunParams& p, uint32_t threads, bool keep_frames,
             StreamResult& out) {
  const Mosaic& m = *p.mosaic;
  tarvo_converter_config_t cfg{};
  cfg.in_width = m.width;
  cfg.in_height = m.height;
  cfg.in_format = m.order;
  cfg.out_width = p.out_width;
  cfg.out_height = p.out_height;
  cfg.out_format = p.out_format;
  cfg.num_threads = threads;
  tarvo_converter_t* conv = nullptr;
  const int32_t created = api.create(&cfg, &conv);
  if (created != TARVO_STATUS_OK) {
    out.error = "tarvo_converter_create returned " + api.status(created);
    return;
  }
  out.configured = true;
  std::vector<uint8_t> buf(api.output_size(conv));
  for (uint32_t f = 0; f < p.frames; ++f) {
    // The rotations repeat in turn: with two of them, frames 0, 1 and 2 use the first, the second
    // and the first again. The list must not be empty.
    const uint32_t rotation = p.rotations[f % p.rotations.size()];
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t ran = api.run(conv, m.samples.data(), m.width, rotation, buf.data(), buf.size());
    // Recorded before the status is checked, so a failing frame has a time as well.
    out.frame_ms.push_back(ms_since(t0));
    if (ran != TARVO_STATUS_OK) {
      out.error = "tarvo_converter_run returned " + api.status(ran) + " for frame " +
                  std::to_string(f) + " (rotation " + std::to_string(rotation) + ")";
      // Leaves the loop rather than the function, so that the converter is still destroyed below.
      break;
    }
    if (keep_frames) out.frame_outputs.insert(out.frame_outputs.end(), buf.begin(), buf.end());
  }
  // The last frame's bytes, kept only when every frame succeeded.
  if (out.error.empty()) out.output = buf;
  api.destroy(conv);
}

}  // namespace

RunResult run_frames(const LoadedLibrary& lib, const RunParams& p, uint32_t threads) {
  RunResult r;
  ConverterApi api;
  if (!resolve(lib.handle, "tarvo_converter_create", api.create) ||
      !resolve(lib.handle, "tarvo_converter_output_size", api.output_size) ||
      !resolve(lib.handle, "tarvo_converter_run", api.run) ||
      !resolve(lib.handle, "tarvo_converter_destroy", api.destroy) ||
      !resolve(lib.handle, "tarvo_status_text", api.status_text)) {
    r.error = lib.path + " has no whole-frame converter (tarvo_converter_*)";
    return r;
  }
  // Sized before the threads start, since each one holds a reference to its own element and a
  // later resize could move them.
  r.streams.resize(p.streams);
  std::vector<std::thread> workers;
  const auto t0 = std::chrono::steady_clock::now();
  for (uint32_t s = 0; s < p.streams; ++s) {
    // As on the streaming path, stream 0 keeps every frame's output when asked to.
    workers.emplace_back(
        [&, s] { run_one(api, p, threads, p.keep_every_frame && s == 0, r.streams[s]); });
  }
  for (std::thread& t : workers) t.join();
  // Covers thread start and converter creation as well as the frames, unlike the times in
  // frame_ms.
  r.wall_seconds = ms_since(t0) / 1e3;
  for (uint32_t s = 0; s < p.streams; ++s) {
    const StreamResult& sr = r.streams[s];
    // The error of the lowest-numbered failing stream is the one reported; the others stay in
    // their own results.
    if (!sr.error.empty() && r.error.empty()) {
      r.error = (p.streams > 1 ? "stream " + std::to_string(s) + ": " : std::string()) + sr.error;
    }
  }
  return r;
}

}  // namespace tarvo_host
