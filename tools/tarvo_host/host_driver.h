// SPDX-License-Identifier: Apache-2.0
// The host side of the library interface: loading the library, one context per stream on its
// own thread, frame delivery two lines per call, and the buffer-done reports.
#ifndef TARVO_HOST_HOST_DRIVER_H
#define TARVO_HOST_HOST_DRIVER_H

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image.h"
#include "tarvo_if_app.h"

namespace tarvo_host {

struct LoadedLibrary {
  void* handle = nullptr;
  fp_tarvo_app_entry_t entry = nullptr;
  std::string path;
  uint64_t image_address = 0;                // start of the loaded image (lowest PT_LOAD segment)
  uint64_t image_size = 0;                   // bytes up to the end of the highest segment
  tarvo_library_info_t preframe_info{0, 0};  // what the pre-frame callback is given
};

// dlopen and dlsym("app_entry"). An empty path means libtarvo.so beside the running command
// (or two folders up, where the build puts it).
bool load_library(const std::string& path, LoadedLibrary& lib, std::string& err);
// Stores the function `name` of the library at `handle` in fn; false, leaving fn, without one.
template <typename F>
bool resolve(void* handle, const char* name, F& fn) {
  void* sym = dlsym(handle, name);
  if (sym == nullptr) return false;
  std::memcpy(&fn, &sym, sizeof sym);
  return true;
}
void unload_library(LoadedLibrary& lib);

struct RunParams {
  const Mosaic* mosaic = nullptr;
  uint32_t out_width = 0;
  uint32_t out_height = 0;
  tarvo_format_t out_format = TARVO_FORMAT_RGB888;
  std::vector<uint32_t> rotations{0};
  uint32_t frames = 1;
  uint32_t streams = 1;
  bool progress = false;          // a progress line on stderr
  bool keep_every_frame = false;  // stream 0 keeps each frame's output, not only the last
  std::string threading;          // TARVO_STREAM_THREADING for the streams; empty: as it is
  std::string stream_output;      // TARVO_STREAM_OUTPUT for the streams; empty: as it is
};

struct StreamResult {
  bool configured = false;
  tarvo_static_config_from_app_t answer{};
  std::vector<double> frame_ms;  // first line delivered to buffer-done report, per frame
  uint32_t buffer_reports = 0;   // out_buf_done with this stream's output buffer
  uint32_t null_reports = 0;     // out_buf_done with a null buffer
  uint32_t foreign_reports = 0;  // out_buf_done with any other buffer
  std::vector<uint8_t> output;   // the last frame's output buffer
  // With keep_every_frame, in stream 0: every frame's output buffer, in frame order.
  std::vector<uint8_t> frame_outputs;
  std::string error;  // empty when the stream ran every frame
};

struct RunResult {
  std::vector<StreamResult> streams;
  double wall_seconds = 0;  // from the first frame of any stream to the last report
  bool refused = false;     // some stream's configuration answer was not written
  std::string error;        // first stream error, with its stream number
};

// Output buffer bytes for a format: three bytes per pixel for both output formats.
size_t output_bytes(uint32_t width, uint32_t height);

RunResult run_streams(const LoadedLibrary& lib, const RunParams& params);

// Median time of a memcpy of `bytes` bytes between two warm buffers: the baseline the frame
// time is set beside.
double memcpy_baseline_ms(size_t bytes);

}  // namespace tarvo_host

#endif  // TARVO_HOST_HOST_DRIVER_H
