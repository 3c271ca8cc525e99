// SPDX-License-Identifier: Apache-2.0
// Input readers: every kind of input becomes the 8-bit Bayer mosaic that the host delivers.
// This is the interface of the tarvo_host_readers library, which other front ends link.
#ifndef TARVO_HOST_INPUT_READERS_H
#define TARVO_HOST_INPUT_READERS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "image.h"

namespace tarvo_host {

// kNpy comes last, so that the numbers of the others stay as they were.
enum class InputKind { kAuto, kBuiltin, kCameraRaw, kDump, kPgm, kPng, kPpm, kNpy };

// "builtin", "camera", "dump", "npy", "pgm", "png", "ppm"; false for anything else.
bool parse_input_kind(const std::string& name, InputKind& kind);
const char* input_kind_name(InputKind kind);
// The kind a file name's extension stands for; kAuto when it names none.
InputKind input_kind_from_path(const std::string& path);

// How samples above 8 bits lie in a raw dump.
enum class DumpPacking {
  kContainer,  // one little-endian 16-bit container per sample, value in the low bits
  kMipi,       // MIPI CSI-2 RAW10 (4 samples in 5 bytes) or RAW12 (2 samples in 3 bytes)
};

// "container", "mipi"; false for anything else.
bool parse_dump_packing(const std::string& name, DumpPacking& packing);

struct InputRequest {
  std::string path;  // empty: the built-in frame
  InputKind kind = InputKind::kAuto;
  bool has_size = false;
  uint32_t width = 0, height = 0;
  bool has_order = false;
  tarvo_format_t order = TARVO_FORMAT_BAYER_BGGR;
  bool has_bits = false;
  uint32_t bits = 8;  // dumps, and .npy uint16 mosaics (which need it)
  bool has_stride = false;
  uint64_t stride = 0;  // bytes from one dump line to the next (packed bytes with kMipi)
  bool has_packing = false;
  DumpPacking packing = DumpPacking::kContainer;
  // Pictures are display values; by default they are turned into the sensor values that the
  // library's built-in white balance and gamma map back to them. True mosaics them as they are.
  bool picture_as_sensor = false;
  // A window of the mosaic to deliver (even offsets and sizes), after all else.
  bool has_crop = false;
  uint32_t crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
};

// What was read, for the report.
struct InputInfo {
  InputKind kind = InputKind::kBuiltin;
  std::string source;       // file name, or a description of the built-in frame
  uint32_t file_width = 0;  // size in the file before any crop
  uint32_t file_height = 0;
  uint32_t bits = 8;               // sample depth in the file
  bool picture_to_sensor = false;  // a picture's display values were turned to sensor values
  std::string note;  // crop, black and white levels, camera model: "" when nothing to say
};

// Reads the input that `req` describes into an even-sized mosaic. On failure `err` is one
// line that says what is wrong with the input.
//
// What each kind gives: a raw dump, a PGM, a .npy array and a one-channel (grey) PNG are
// mosaics of sensor values, delivered as they are; colour PNGs and PPMs are pictures, mosaiced
// into req.order (after their display values are turned into sensor values, unless
// req.picture_as_sensor); camera raws are their sensor mosaic with black and white levels
// applied. Samples deeper than 8 bits follow the one rule of deep_samples.h. No reader takes
// more than kMaxInputSide per side or kMaxInputSamples in all (image.h).
bool read_input(const InputRequest& req, Mosaic& mosaic, InputInfo& info, std::string& err);

// The same, on the file's bytes already in memory (`data` is not used for the built-in frame;
// req.path names the input in messages and decides its kind when req.kind is kAuto).
bool read_input_bytes(const uint8_t* data, size_t size, const InputRequest& req, Mosaic& mosaic,
                      InputInfo& info, std::string& err);

// The same steps on data already in memory. A raw dump of `size` bytes, laid out as `req`
// says (size, order, bits, stride, packing; the path only names it in messages):
bool mosaic_from_dump(const uint8_t* data, size_t size, const InputRequest& req, Mosaic& mosaic,
                      InputInfo& info, std::string& err);
// A picture (display values unless req.picture_as_sensor), cut to even sizes, mosaiced into
// req.order:
bool mosaic_from_picture(RgbImage picture, const InputRequest& req, Mosaic& mosaic, InputInfo& info,
                         std::string& err);

// Bytes of one MIPI-packed line of `width` samples at 10 or 12 bits; 0 when the width cannot
// be packed (RAW10 packs groups of 4 samples, RAW12 groups of 2).
size_t mipi_line_bytes(uint32_t width, uint32_t bits);
// Unpacks one line of `width` samples (mipi_line_bytes(width, bits) bytes at `src`).
void unpack_mipi_line(const uint8_t* src, uint32_t width, uint32_t bits, uint16_t* dst);

// Camera raws, through LibRaw when the readers were built with it (camera_raw.cpp). LibRaw's
// own memory limit is kCameraRawMemoryMiB, and a raw whose size is above the readers' bound,
// or more than its bytes can hold, is refused before its samples are unpacked.
constexpr unsigned kCameraRawMemoryMiB = 1024;
bool camera_raw_supported();
bool read_camera_raw(const std::string& path, Mosaic& mosaic, InputInfo& info, std::string& err);
bool camera_raw_from_memory(const uint8_t* data, size_t size, const std::string& path,
                            Mosaic& mosaic, InputInfo& info, std::string& err);

}  // namespace tarvo_host

#endif  // TARVO_HOST_INPUT_READERS_H
