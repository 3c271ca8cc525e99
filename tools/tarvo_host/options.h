// SPDX-License-Identifier: Apache-2.0
// Command-line options of tarvo-host.
#ifndef TARVO_HOST_OPTIONS_H
#define TARVO_HOST_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "input_readers.h"
#include "tarvo_if_app.h"

namespace tarvo_host {

struct Options {
  std::string lib_path;  // empty: libtarvo.so beside the command
  InputRequest input;
  uint32_t out_width = 224;
  uint32_t out_height = 224;
  tarvo_format_t out_format = TARVO_FORMAT_RGB888;
  std::vector<uint32_t> rotations{0};  // applied frame by frame, cycling
  uint32_t frames = 1;
  uint32_t streams = 1;
  bool frame_engine = false;  // --engine frame: the whole-frame converter
  uint32_t threads = 0;       // the converter's threads; 0: one per processor
  std::string threading;      // --threading inline|worker; empty: the environment decides
  std::string stream_output;  // --stream-output frame|rows; empty: the environment decides
  // Empty after parsing only with --mosaic-only; "{frame}" in a file name: one file per frame.
  std::vector<std::string> outputs;
  std::string dump_mosaic;   // the delivered mosaic: .pgm, .png or .npy
  bool mosaic_only = false;  // read the input and dump it, do not run the library
  bool json = false;
  bool quiet = false;
  bool verbose = false;  // the library's load address and performance votes in the report
  bool help = false;
  bool version = false;
};

// Parses argv. On failure `err` is one line naming the option and what is wrong with it.
bool parse_options(int argc, const char* const* argv, Options& opts, std::string& err);

// "WxH" with both parts positive; false otherwise.
bool parse_size(const std::string& text, uint32_t& width, uint32_t& height);

// "WxH+X+Y" with positive sizes; false otherwise.
bool parse_crop(const std::string& text, uint32_t& x, uint32_t& y, uint32_t& width,
                uint32_t& height);

// Whether an output path has the "{frame}" field, and the path for one frame of `frames`.
bool has_frame_field(const std::string& path);
std::string frame_path(const std::string& path, uint32_t frame, uint32_t frames);

const char* usage_text();

}  // namespace tarvo_host

#endif  // TARVO_HOST_OPTIONS_H
