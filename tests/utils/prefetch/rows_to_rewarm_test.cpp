// SPDX-License-Identifier: Apache-2.0
// rows_to_rewarm over whole frames: the window's calls take consecutive slices that cover the
// rows final at the window's start (less the margin) exactly once, no other call takes any, and
// no slice reaches past the frame or into the rows still being made.
#include <gtest/gtest.h>

#include <cstdint>

#include "utils/prefetch/line_prefetch.h"

namespace {

using Tarvo::rows_to_rewarm;
using Tarvo::RowSpan;

TEST(RowsToRewarmTest, WindowCoversSettledRowsOnce) {
  struct case_t {
    uint32_t calls, rows, window, margin;
    uint32_t settled;  // rows expected to be covered, from the definition
  };
  const case_t cases[] = {
      {540, 540, 128, 8, 540 * 411 / 540 - 8},  // 1080 lines to 540 rows
      {540, 270, 128, 8, 270 * 411 / 540 - 8},  // to 270 rows
      {540, 135, 128, 8, 135 * 411 / 540 - 8},  // to 135 rows, fewer rows than calls
      {540, 960, 128, 8, 960 * 411 / 540 - 8},  // a quarter turn's taller frame
      {100, 50, 128, 8, 50 * 49 / 100 - 8},     // window clipped to half the calls
      {8, 4, 128, 8, 0},                        // margin above the settled rows
      {4, 1000, 1, 0, 1000 * 2 / 4},            // the smallest frame that has a window
      {3, 100, 1, 0, 0},                        // too few calls
      {540, 540, 0, 8, 0},                      // no window
      {540, 7, 128, 0, 7 * 411 / 540},          // slices of one row, calls left over
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(testing::Message() << "calls " << c.calls << " rows " << c.rows << " window "
                                    << c.window << " margin " << c.margin);
    uint32_t next = 0;
    uint32_t first_call = c.calls;
    for (uint32_t call = 0; call < c.calls; ++call) {
      const RowSpan s = rows_to_rewarm(call, c.calls, c.rows, c.window, c.margin);
      if (s.begin == s.end) continue;
      ASSERT_LT(s.begin, s.end);
      ASSERT_EQ(s.begin, next) << "call " << call;
      ASSERT_LE(s.end, c.rows);
      ASSERT_LT(call + 1, c.calls) << "the last call reads the rows itself";
      if (first_call == c.calls) first_call = call;
      // Every row taken was final before the window's first call, by the margin.
      ASSERT_LE(uint64_t{s.end} + c.margin, uint64_t{c.rows} * first_call / c.calls + 1);
      next = s.end;
    }
    EXPECT_EQ(next, c.settled);
    if (next > 0) {
      const uint32_t window = c.window < c.calls / 2 ? c.window : c.calls / 2;
      EXPECT_EQ(first_call, c.calls - 1 - window);
    }
  }
}

}  // namespace
