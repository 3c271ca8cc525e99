// SPDX-License-Identifier: Apache-2.0
// File access for the host simulator: whole-file reads, PNG through libpng, the netpbm and
// .npy formats, and writes that never leave a partial file behind.
#ifndef TARVO_HOST_IMAGE_IO_H
#define TARVO_HOST_IMAGE_IO_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "image.h"

namespace tarvo_host {

// Reads a regular file whole. On failure `err` says why ("cannot open x: No such file ...").
bool read_file(const std::string& path, std::vector<uint8_t>& data, std::string& err);

// The files of one run: each is written through `fill` into a temporary file beside its path,
// and commit() renames them all into place, so that a run that fails anywhere leaves none of
// them. Temporary files not committed are removed with the object.
class StagedFiles {
 public:
  StagedFiles() = default;
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;
  ~StagedFiles();

  bool add(const std::string& path, const std::function<bool(FILE*)>& fill, std::string& err);
  // On a failed rename the files already renamed are removed again.
  bool commit(std::string& err);

 private:
  struct Entry {
    std::string path, tmp;
  };
  std::vector<Entry> staged_;
};

// Writes through `fill` into a temporary file beside `path` and renames it into place, so
// that `path` either gets the whole content or is left as it was.
bool write_file_atomically(const std::string& path, const std::function<bool(FILE*)>& fill,
                           std::string& err);

// Whether a file can be created at `path`: its folder exists and a file can be created in it
// (tried), and `path` is not a folder. `err` says why not.
bool check_writable(const std::string& path, std::string& err);

// Whether both paths exist and are the same file (device and inode), however they are spelt.
bool same_file(const std::string& a, const std::string& b);

// Parses a binary netpbm header ("P5" or "P6"): width, height, maxval and the offset of the
// samples. Samples are 1 byte when maxval < 256, else 2 bytes big-endian.
bool parse_pnm_header(const uint8_t* data, size_t size, const char* magic, uint32_t& width,
                      uint32_t& height, uint32_t& maxval, size_t& offset, std::string& err);

// Whether a header's claimed size is within kMaxInputSide and kMaxInputSamples; `err` says
// not ("its header claims ...").
bool check_claimed_size(uint64_t width, uint64_t height, std::string& err);

// A PNG's pixels as stored (no gamma or colour conversion): 16-bit samples keep their top 8
// bits, palettes become RGB, grey below 8 bits is widened, alpha is dropped. Grey files give
// one channel (a mosaic of sensor values), colour files three.
struct PngPixels {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 0;             // 1 or 3
  uint32_t bits = 8;            // sample depth in the file
  std::vector<uint8_t> pixels;  // rows packed
};
// `err` says what is wrong, without the file's name. A size above kMaxInputSide or
// kMaxInputSamples, or more pixels than `size` compressed bytes can hold, is refused before
// anything is allocated for the pixels.
bool decode_png(const uint8_t* data, size_t size, PngPixels& out, std::string& err);
// PPM (P6, 8 or 16 bit) as 8-bit RGB, deep samples reduced as deep_samples.h says.
bool read_ppm(const uint8_t* data, size_t size, RgbImage& image, std::string& err);

// Encoders of the writers below, for files staged with StagedFiles. 8-bit RGB (channels ==
// 3) or grey (channels == 1), rows packed; netpbm is P6 for RGB, P5 for grey.
bool encode_png(FILE* f, const uint8_t* pixels, uint32_t width, uint32_t height, int channels);
bool encode_netpbm(FILE* f, const uint8_t* pixels, uint32_t width, uint32_t height, int channels);
bool encode_npy(FILE* f, const uint8_t* data, const std::vector<uint32_t>& shape);

// 8-bit RGB (channels == 3) or grey (channels == 1), rows packed.
bool write_png(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
               int channels, std::string& err);
bool write_ppm(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height,
               std::string& err);
bool write_pgm(const std::string& path, const uint8_t* grey, uint32_t width, uint32_t height,
               std::string& err);
// A uint8 array of the given shape, C order.
bool write_npy(const std::string& path, const uint8_t* data, const std::vector<uint32_t>& shape,
               std::string& err);

// Lower-case extension without the dot ("png"), "" when there is none.
std::string file_extension(const std::string& path);

}  // namespace tarvo_host

#endif  // TARVO_HOST_IMAGE_IO_H
