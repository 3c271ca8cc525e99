// SPDX-License-Identifier: Apache-2.0
// The line ring: geometry checks, slot mapping and failed allocations.
#include "line_scalers/bayer_to_rgb_planar/line_buffer.h"

#include <gtest/gtest.h>

#include <climits>

#include "alloc_fail.h"
#include "utils/buffer_utils.h"

namespace {

using Ring = Tarvo::LineBuffer<unsigned char>;

TEST(LineBuffer, RefusesBadGeometry) {
  // Each row breaks at least one rule: sizes and counts must be positive, the count a power of two
  // (6 is not), the line size a multiple of the alignment (200 is not, for 128), and the alignment
  // nonzero.
  const struct {
    int linesize, num_lines;
    size_t alignment;
  } cases[] = {{0, 8, 128},   {-128, 8, 128}, {256, 0, 128},      {256, -8, 128},
               {256, 6, 128}, {200, 8, 128},  {INT_MAX, 16, 128}, {256, 8, 0}};
  for (const auto& c : cases) {
    Ring ring;
    EXPECT_NE(ring.resize(c.linesize, c.num_lines, c.alignment), 0)
        << c.linesize << " x " << c.num_lines << " align " << c.alignment;
    EXPECT_EQ(ring.data(), nullptr);
    EXPECT_EQ(ring.num_lines(), 0);
  }
  // With a 32-bit size_t, 2^34 wraps to 0; both factors are otherwise valid, so only an overflow
  // check can refuse them.
  if (sizeof(size_t) == 4) {
    Ring ring;  // 2^34 bytes: the product must not wrap to a small allocation
    EXPECT_NE(ring.resize(1 << 30, 16, 128), 0);
    EXPECT_EQ(ring.data(), nullptr);
  }
}

TEST(LineBuffer, SlotsWrapByMask) {
  Ring ring;
  ASSERT_EQ(ring.resize(256, 8, 128), 0);
  EXPECT_EQ(ring.linesize(), 256);
  EXPECT_EQ(ring.num_lines(), 8);
  ASSERT_TRUE(is_aligned(ring.data(), 128));
  // Negative indices follow the same mask: -1 & 7 is 7, and 39 & 7 is also 7, at byte offset 1792.
  for (int i = -16; i < 40; ++i) {
    EXPECT_EQ(ring[i], ring.data() + (i & 7) * 256) << i;
  }
  // Every byte of every slot is usable.
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 256; ++b) ring[i][b] = static_cast<unsigned char>(i);
  }
  // Slots were filled in ascending order, so a slot reaching into its neighbour would show i + 1
  // in its last byte.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ring[i + 8][255], i);
}

TEST(LineBuffer, FailedResizeKeepsStorageAndClearKeepsGeometry) {
  Ring ring;
  ASSERT_EQ(ring.resize(128, 4, 128), 0);
  unsigned char* old = ring.data();
  old[0] = 42;
  {
    alloc_fail::ScopedFailure fail(1);
    EXPECT_NE(ring.resize(512, 16, 128), 0);
  }
  // Pointer, contents and geometry must survive together, so the old block may be released only
  // after the new allocation succeeds.
  EXPECT_EQ(ring.data(), old);
  EXPECT_EQ(ring[0][0], 42);
  EXPECT_EQ(ring.linesize(), 128);
  EXPECT_EQ(ring.num_lines(), 4);

  ASSERT_EQ(ring.resize(512, 16, 128), 0);  // fresh storage, new geometry
  EXPECT_EQ(ring.num_lines(), 16);
  ring.clear();
  EXPECT_EQ(ring.data(), nullptr);
  // After clear, a nonzero line count no longer implies that storage exists.
  EXPECT_EQ(ring.linesize(), 512);
  EXPECT_EQ(ring.num_lines(), 16);
  ring.clear();  // idempotent
}

}  // namespace
