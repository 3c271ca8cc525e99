// SPDX-License-Identifier: Apache-2.0
#include "utils/numeric_utils.h"

#include <gtest/gtest.h>

#include "utils/buffer_utils.h"

namespace {

// A power of two moves on to the next one, so 8 gives 16; from 0x80000000 up, no larger power fits
// in 32 bits and the result is 0.
TEST(NumericUtils, RoundUpPow2IsStrictlyGreater) {
  const struct {
    unsigned in, out;
  } cases[] = {{0, 1},           {1, 2},          {2, 4},   {3, 4},   {4, 8},
               {6, 8},           {8, 16},         {14, 16}, {16, 32}, {0x7fffffffu, 0x80000000u},
               {0x80000000u, 0}, {0xffffffffu, 0}};
  for (const auto& c : cases) EXPECT_EQ(round_up_pow2(c.in), c.out) << c.in;
}

TEST(NumericUtils, IsPow2ClampAlignUp) {
  for (int x : {1, 2, 4, 128, 1 << 30}) EXPECT_TRUE(is_pow2(x)) << x;
  for (int x : {3, 6, 100, 255}) EXPECT_FALSE(is_pow2(x)) << x;
  EXPECT_EQ(clamp(-3, 0, 7), 0);
  EXPECT_EQ(clamp(9, 0, 7), 7);
  EXPECT_EQ(clamp(4, 0, 7), 4);
  // Unlike round_up_pow2, an exact multiple stays put: 1000 rises to 4 * 256 = 1024, and 1024
  // remains.
  EXPECT_EQ(align_up(1000u, 256u), 1024u);
  EXPECT_EQ(align_up(1024u, 256u), 1024u);
  EXPECT_EQ(align_up(0u, 128u), 0u);
  // The forced alignment makes the three answers below certain wherever the stack lies.
  alignas(128) unsigned char block[256];
  EXPECT_TRUE(is_aligned(block, 128));
  EXPECT_FALSE(is_aligned(block + 1, 128));
  EXPECT_TRUE(is_aligned(block + 128, 128));
}

}  // namespace
