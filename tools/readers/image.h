// SPDX-License-Identifier: Apache-2.0
// Images that the host simulator moves around: the Bayer mosaic it delivers and RGB pictures.
#ifndef TARVO_HOST_IMAGE_H
#define TARVO_HOST_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tarvo_if_app.h"

namespace tarvo_host {

// The largest input that any reader takes: 65536 samples per side and 2^28 samples (a 256 MiB
// mosaic). Every reader checks what a header claims against it, and against what the file's
// size can hold, before it allocates anything for the samples.
constexpr uint32_t kMaxInputSide = 65536;
constexpr uint64_t kMaxInputSamples = uint64_t{1} << 28;

// An 8-bit Bayer mosaic, one byte per sample, rows packed (stride = width).
struct Mosaic {
  uint32_t width = 0;
  uint32_t height = 0;
  tarvo_format_t order = TARVO_FORMAT_BAYER_BGGR;
  std::vector<uint8_t> samples;
};

// An 8-bit RGB picture, interleaved (R, G, B per pixel), rows packed.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 8;  // sample depth in the file it was read from (8 or 16)
  std::vector<uint8_t> rgb;
};

}  // namespace tarvo_host

#endif  // TARVO_HOST_IMAGE_H
