// SPDX-License-Identifier: Apache-2.0
// A minimal DNG writer for test fixtures: one uncompressed 16-bit CFA image in IFD 0.
#ifndef TARVO_TESTS_TOOLS_DNG_WRITER_H
#define TARVO_TESTS_TOOLS_DNG_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace tool_test {

struct DngImage {
  uint32_t width = 0;  // full sensor area
  uint32_t height = 0;
  std::vector<uint16_t> samples;  // width x height
  // 2x2 pattern from the origin of the active area: 0 red, 1 green, 2 blue.
  uint8_t cfa[4] = {0, 1, 1, 2};
  uint32_t black = 0;
  uint32_t white = 65535;
  // Visible area (top, left, bottom, right); all zero means the whole image.
  uint32_t active[4] = {0, 0, 0, 0};
};

void write_dng(const std::string& path, const DngImage& img);

}  // namespace tool_test

#endif  // TARVO_TESTS_TOOLS_DNG_WRITER_H
