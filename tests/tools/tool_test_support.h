// SPDX-License-Identifier: Apache-2.0
// Helpers for the tests of tarvo-host: running the built command, temporary folders, and
// independent readers and writers for the files it exchanges.
#ifndef TARVO_TESTS_TOOLS_TOOL_TEST_SUPPORT_H
#define TARVO_TESTS_TOOLS_TOOL_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "tarvo_if_app.h"

namespace tool_test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries in the folder, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

struct CommandResult {
  int exit_code = -1;  // -1 when the command did not exit normally
  std::string out;
  std::string err;
};

// Runs tarvo-host with `args` in folder `cwd`.
CommandResult run_tool(const std::vector<std::string>& args, const std::string& cwd);

std::vector<uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<uint8_t>& data);
bool file_exists(const std::string& path);

// 8-bit RGB PNG through libpng.
void write_png_rgb(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t w,
                   uint32_t h);
// A PNG of `channels` (1 grey, 3 RGB) 16-bit samples as given (libpng writes them with a
// linear-light gAMA chunk, as a 16-bit PNG from a camera pipeline often has), or of 8-bit
// grey samples.
void write_png16(const std::string& path, const std::vector<uint16_t>& samples, uint32_t w,
                 uint32_t h, int channels);
void write_png_grey(const std::string& path, const std::vector<uint8_t>& grey, uint32_t w,
                    uint32_t h);
// Any PNG as 8-bit RGB; false when it cannot be read.
bool read_png_rgb(const std::string& path, std::vector<uint8_t>& rgb, uint32_t& w, uint32_t& h);

// A binary PGM (8-bit) written by this code: width, height and samples; false if malformed.
bool read_pgm8(const std::string& path, std::vector<uint8_t>& samples, uint32_t& w, uint32_t& h);

// A .npy file of uint8: its shape and data; false if malformed.
bool read_npy_u8(const std::string& path, std::vector<uint64_t>& shape, std::vector<uint8_t>& data);

// Reference mosaic: at (x, y) the channel the order names for that position of its 2x2 block.
std::vector<uint8_t> reference_mosaic(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h,
                                      tarvo_format_t order);

// `v` (w x h samples of 10 or 12 bits) MIPI CSI-2 packed, each line padded to `stride` bytes:
// RAW10 keeps the high 8 bits of 4 samples in 4 bytes and their low 2 bits in a fifth, RAW12
// the high bits of 2 in 2 and both low nibbles in a third; the first sample's low bits lowest.
std::vector<uint8_t> mipi_pack(const std::vector<uint16_t>& v, uint32_t w, uint32_t h,
                               uint32_t bits, uint32_t stride);

// A picture with smooth areas, edges and noise, from a seed.
std::vector<uint8_t> test_picture(uint32_t w, uint32_t h, uint64_t seed);

}  // namespace tool_test

#endif  // TARVO_TESTS_TOOLS_TOOL_TEST_SUPPORT_H
