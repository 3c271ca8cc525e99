// SPDX-License-Identifier: Apache-2.0
#include "utils/aligned_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "alloc_fail.h"

namespace {

TEST(AlignedBuffer, NewBufferIsEmpty) {
  AlignedBuffer<unsigned char> b;
  EXPECT_EQ(b.get(), nullptr);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.alignment(), 0u);
  b.clear();  // clearing an empty buffer is allowed
  EXPECT_EQ(b.get(), nullptr);
}

TEST(AlignedBuffer, ResizeOverAllocatesByTheWholeAlignment) {
  for (uintptr_t alignment : {1u, 8u, 128u, 256u, 4096u}) {
    SCOPED_TRACE(alignment);
    AlignedBuffer<unsigned char> b;
    alloc_fail::reset_count();
    ASSERT_EQ(b.resize(1000, alignment), 0);
    EXPECT_EQ(alloc_fail::count(), 1u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.get()) % alignment, 0u);
    EXPECT_EQ(b.size(), 1000u);
    EXPECT_EQ(b.alignment(), alignment);
    // All 1000 usable bytes are writable (the sanitizer build checks the bounds).
    for (size_t i = 0; i < 1000; ++i) b.get()[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(b.get()[999], static_cast<unsigned char>(999));
  }
}

TEST(AlignedBuffer, FailedResizeKeepsTheOldBlock) {
  AlignedBuffer<unsigned char> b;
  ASSERT_EQ(b.resize(1000, 128), 0);
  unsigned char* const view = b.get();
  view[0] = 0x5a;
  view[999] = 0xa5;
  {
    alloc_fail::ScopedFailure fail(1);
    EXPECT_NE(b.resize(5000, 256), 0);
  }
  EXPECT_EQ(b.get(), view);
  EXPECT_EQ(b.size(), 1000u);
  EXPECT_EQ(b.alignment(), 128u);
  EXPECT_EQ(view[0], 0x5a);
  EXPECT_EQ(view[999], 0xa5);
}

TEST(AlignedBuffer, ResizeReplacesAndClearEmpties) {
  AlignedBuffer<unsigned char> b;
  ASSERT_EQ(b.resize(64, 128), 0);
  ASSERT_EQ(b.resize(300, 256), 0);
  EXPECT_EQ(b.size(), 300u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.get()) % 256, 0u);
  b.clear();
  EXPECT_EQ(b.get(), nullptr);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.alignment(), 0u);
}

TEST(AlignedBuffer, RefusesSizesThatWouldWrapOrBadAlignments) {
  AlignedBuffer<unsigned char> b;
  alloc_fail::reset_count();
  EXPECT_NE(b.resize(SIZE_MAX - 10, 128), 0);
  EXPECT_NE(b.resize(100, 0), 0);
  EXPECT_NE(b.resize(100, 96), 0);
  EXPECT_EQ(alloc_fail::count(), 0u);
  EXPECT_EQ(b.get(), nullptr);
}

TEST(AlignedBuffer, MoveAndClone) {
  AlignedBuffer<unsigned char> a;
  ASSERT_EQ(a.resize(200, 128), 0);
  for (int i = 0; i < 200; ++i) a.get()[i] = static_cast<unsigned char>(3 * i);
  AlignedBuffer<unsigned char> c;
  ASSERT_EQ(c.clone(a), 0);
  ASSERT_NE(c.get(), a.get());
  EXPECT_EQ(c.size(), 200u);
  EXPECT_EQ(std::memcmp(c.get(), a.get(), 200), 0);
  unsigned char* const view = a.get();
  AlignedBuffer<unsigned char> m(std::move(a));
  EXPECT_EQ(m.get(), view);
  EXPECT_EQ(a.get(), nullptr);
  AlignedBuffer<unsigned char> n;
  n = std::move(m);
  EXPECT_EQ(n.get(), view);
  EXPECT_EQ(m.get(), nullptr);
}

}  // namespace
