// SPDX-License-Identifier: Apache-2.0
#include "bayer.h"

namespace {

// Where a sample lies in its quad: on which line, in which column.
struct QuadPos {
  // Both flags false means byte 2i of the first line.
  bool second_line;
  bool right_column;
};

// Positions per order BGGR, RGGB, GRBG, GBRG.
constexpr QuadPos kRed[4] = {{true, true}, {false, false}, {false, true}, {true, false}};
// Blue sits diagonally opposite red, so both flags are the inverse of kRed's.
constexpr QuadPos kBlue[4] = {{false, false}, {true, true}, {true, false}, {false, true}};
constexpr QuadPos kGreenTop[4] = {{false, true}, {false, true}, {false, false}, {false, false}};
constexpr QuadPos kGreenBot[4] = {{true, false}, {true, false}, {true, true}, {true, true}};
// Red's line, other column: for BGGR red is second line right, so this green is second line left.
constexpr QuadPos kGreenOnRed[4] = {{true, false}, {false, true}, {false, false}, {true, true}};
constexpr QuadPos kGreenOnBlue[4] = {{false, true}, {true, false}, {true, true}, {false, false}};

// For RGGB, i = 3 and line_size = 640, kGreenBot gives {true, false}, so the offset is 6 + 0 + 640
// = 646.
uint8_t read(const QuadPos (&table)[4], tarvo_format_t format, int i, const uint8_t* src,
             size_t line_size) {
  // Must precede the lookup, since the tables have four entries only.
  if (!is_bayer(format)) return 0;
  const QuadPos pos = table[static_cast<unsigned>(format)];
  const ptrdiff_t offset = static_cast<ptrdiff_t>(2 * i) + (pos.right_column ? 1 : 0) +
                           (pos.second_line ? static_cast<ptrdiff_t>(line_size) : 0);
  return src[offset];
}

}  // namespace

// The unsigned cast turns negative values into large ones, so one comparison checks both ends.
bool is_bayer(tarvo_format_t format) { return static_cast<unsigned>(format) <= 3; }

// Setting the low bit maps 2 and 3 to 3, while 0 and 1 give 1 and larger values stay above 3.
bool is_g_first(tarvo_format_t format) { return (static_cast<unsigned>(format) | 1u) == 3u; }

uint8_t get_r(tarvo_format_t format, int i, const uint8_t* src, size_t line_size) {
  return read(kRed, format, i, src, line_size);
}

uint8_t get_g_top(tarvo_format_t format, int i, const uint8_t* src, size_t line_size) {
  return read(kGreenTop, format, i, src, line_size);
}

uint8_t get_g_bot(tarvo_format_t format, int i, const uint8_t* src, size_t line_size) {
  return read(kGreenBot, format, i, src, line_size);
}

uint8_t get_g_avg(tarvo_format_t format, int i, const uint8_t* src, size_t line_size) {
  if (!is_bayer(format)) return 0;
  // Summed in unsigned because two bytes can reach 510; greens of 255 and 254 give 509, halved to
  // 254.
  const unsigned sum = static_cast<unsigned>(get_g_top(format, i, src, line_size)) +
                       get_g_bot(format, i, src, line_size);
  return static_cast<uint8_t>(sum >> 1);
}

// This is the top green for RGGB and GRBG, the bottom one for BGGR and GBRG; get_g_b returns the
// other.
uint8_t get_g_r(tarvo_format_t format, int i, const uint8_t* src, size_t line_size) {
  return read(kGreenOnRed, format, i, src, line_size);
}

uint8_t get_g_b(tarvo_format_t format, int i, const uint8_t* src, size_t line_size) {
  return read(kGreenOnBlue, format, i, src, line_size);
}

uint8_t get_b(tarvo_format_t format, int i, const uint8_t* src, size_t line_size) {
  return read(kBlue, format, i, src, line_size);
}
