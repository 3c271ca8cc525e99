// SPDX-License-Identifier: Apache-2.0
// Input readers: every kind of input becomes the 8-bit Bayer mosaic that the host delivers.
#ifndef TARVO_HOST_INPUT_READERS_H
#define TARVO_HOST_INPUT_READERS_H

#include <cstdint>
#include <string>

#include "image.h"

namespace tarvo_host {

enum class InputKind { kAuto, kBuiltin, kCameraRaw, kDump, kPgm, kPng, kPpm };

// "builtin", "camera", "dump", "pgm", "png", "ppm"; false for anything else.
bool parse_input_kind(const std::string& name, InputKind& kind);
const char* input_kind_name(InputKind kind);
// The kind a file name's extension stands for; kAuto when it names none.
InputKind input_kind_from_path(const std::string& path);

struct InputRequest {
  std::string path;  // empty: the built-in frame
  InputKind kind = InputKind::kAuto;
  bool has_size = false;
  uint32_t width = 0, height = 0;
  bool has_order = false;
  tarvo_format_t order = TARVO_FORMAT_BAYER_BGGR;
  bool has_bits = false;
  uint32_t bits = 8;
  bool has_stride = false;
  uint64_t stride = 0;
};

// What was read, for the report.
struct InputInfo {
  InputKind kind = InputKind::kBuiltin;
  std::string source;       // file name, or a description of the built-in frame
  uint32_t file_width = 0;  // size in the file before any crop
  uint32_t file_height = 0;
  uint32_t bits = 8;  // sample depth in the file
  std::string note;   // crop, black and white levels, camera model: "" when nothing to say
};

// Reads the input that `req` describes into an even-sized mosaic. On failure `err` is one
// line that says what is wrong with the input.
bool read_input(const InputRequest& req, Mosaic& mosaic, InputInfo& info, std::string& err);

// Camera raws, through LibRaw when the command was built with it (camera_raw.cpp).
bool camera_raw_supported();
bool read_camera_raw(const std::string& path, Mosaic& mosaic, InputInfo& info, std::string& err);

}  // namespace tarvo_host

#endif  // TARVO_HOST_INPUT_READERS_H
