// SPDX-License-Identifier: Apache-2.0
#include "utils/aligned_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "alloc_fail.h"
#include "utils/huge_pages.h"

namespace {

using Tarvo::huge_page_length;
using Tarvo::kHugePageBytes;
using Tarvo::PageMapping;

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

TEST(HugePages, LengthIsWholeHugePages) {
  const struct {
    size_t size, length;
  } cases[] = {
      {0, 0},
      {1, kHugePageBytes},
      {kHugePageBytes - 1, kHugePageBytes},
      {kHugePageBytes, kHugePageBytes},
      {kHugePageBytes + 1, 2 * kHugePageBytes},
      // The largest size taken: its pages and the spare one for the alignment end at SIZE_MAX.
      {SIZE_MAX - 2 * kHugePageBytes, SIZE_MAX - 2 * kHugePageBytes + 1},
      {SIZE_MAX - 2 * kHugePageBytes + 1, 0},
      {SIZE_MAX, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(huge_page_length(c.size), c.length);
  }
}

#if defined(__linux__)
// Whether [p, p + n) is mapped in this process, page by page.
bool is_mapped(const void* p, size_t n) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::string vec((n + page - 1) / page, '\0');
  return mincore(const_cast<void*>(p), n, reinterpret_cast<unsigned char*>(&vec[0])) == 0;
}

// AnonHugePages of the mapping that starts at `p`, in kB, from /proc/self/smaps; -1 if absent.
long anon_huge_kb(const void* p) {
  FILE* f = std::fopen("/proc/self/smaps", "r");
  if (f == nullptr) return -1;
  char line[512];
  bool in = false;
  long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long start = 0, end = 0;
    if (std::sscanf(line, "%lx-%lx ", &start, &end) == 2) {
      in = start == reinterpret_cast<uintptr_t>(p);
    } else if (in && std::sscanf(line, "AnonHugePages: %ld kB", &kb) == 1) {
      break;
    }
  }
  std::fclose(f);
  return kb;
}
#endif

// Whether this system makes huge-page mappings at all.
bool huge_mappings() {
  const PageMapping m = Tarvo::map_huge_pages(1);
  Tarvo::unmap_pages(m);
  return m.base != nullptr;
}

TEST(HugePages, ResizeHugeMapsWholeAlignedPagesAndUnmapsOnClear) {
  if (!huge_mappings()) {
    // Only the fall-back can run here; the next test covers it.
    GTEST_SKIP() << "no huge-page mappings on this system";
  }
  const size_t big = 1600u * 1024;  // the 540x540 intermediate frame's size class
  for (size_t size : {size_t{1}, big, kHugePageBytes, kHugePageBytes + 1}) {
    SCOPED_TRACE(size);
    AlignedBuffer<unsigned char> b;
    alloc_fail::reset_count();
    ASSERT_EQ(b.resize_huge(size, 128), 0);
    EXPECT_EQ(alloc_fail::count(), 0u) << "no heap block besides the mapping";
    ASSERT_TRUE(b.mapped());
    EXPECT_EQ(b.size(), size);
    EXPECT_EQ(b.alignment(), 128u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.get()) % kHugePageBytes, 0u);
    EXPECT_EQ(b.mapped_length(), huge_page_length(size));
    std::memset(b.get(), 0x77, size);
    EXPECT_EQ(b.get()[size - 1], 0x77);
#if defined(__linux__)
    unsigned char* const base = b.get();
    EXPECT_TRUE(is_mapped(base, b.mapped_length()));
    // Only the pages asked for: the spare page taken for the alignment is given back.
    EXPECT_FALSE(is_mapped(base + b.mapped_length(), 4096));
    if (size == big) {
      const long kb = anon_huge_kb(base);
      std::printf("AnonHugePages of a %zu-byte frame: %ld kB\n", size, kb);
      RecordProperty("anon_huge_kb", std::to_string(kb));
      EXPECT_GE(kb, 0) << "the mapping is listed on its own";
    }
    const size_t length = b.mapped_length();
    AlignedBuffer<unsigned char> moved(std::move(b));
    EXPECT_FALSE(b.mapped());
    EXPECT_EQ(moved.get(), base);
    EXPECT_EQ(moved.mapped_length(), length);
    moved.clear();
    EXPECT_FALSE(moved.mapped());
    EXPECT_FALSE(is_mapped(base, length));
#endif
  }
}

PageMapping no_mapping(size_t) { return {nullptr, 0}; }

size_t mapper_calls = 0;
PageMapping counting_mapper(size_t size) {
  ++mapper_calls;
  return Tarvo::map_huge_pages(size);
}

TEST(HugePages, ResizeHugeFallsBackToTheHeap) {
  // No mapping to be had: an ordinary aligned heap block, as resize() makes.
  AlignedBuffer<unsigned char> b;
  alloc_fail::reset_count();
  ASSERT_EQ(b.resize_huge(1600u * 1024, 256, &no_mapping), 0);
  EXPECT_EQ(alloc_fail::count(), 1u);
  EXPECT_FALSE(b.mapped());
  EXPECT_EQ(b.mapped_length(), 0u);
  EXPECT_EQ(b.size(), 1600u * 1024);
  EXPECT_EQ(b.alignment(), 256u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.get()) % 256, 0u);
  std::memset(b.get(), 1, b.size());

  // A wider alignment than a huge page, or nothing to map, is not asked of the mapper.
  mapper_calls = 0;
  AlignedBuffer<unsigned char> wide;
  ASSERT_EQ(wide.resize_huge(1000, 2 * kHugePageBytes, &counting_mapper), 0);
  EXPECT_FALSE(wide.mapped());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.get()) % (2 * kHugePageBytes), 0u);
  ASSERT_EQ(wide.resize_huge(0, 128, &counting_mapper), 0);
  EXPECT_FALSE(wide.mapped());
  EXPECT_EQ(mapper_calls, 0u);

  // Neither a mapping nor a heap block: refused, and the old block stays.
  unsigned char* const view = b.get();
  {
    alloc_fail::ScopedFailure fail(1);
    EXPECT_NE(b.resize_huge(3000u * 1024, 128, &no_mapping), 0);
  }
  EXPECT_EQ(b.get(), view);
  EXPECT_EQ(b.size(), 1600u * 1024);
  EXPECT_EQ(b.alignment(), 256u);
  EXPECT_NE(b.resize_huge(100, 96, &counting_mapper), 0);
  EXPECT_EQ(mapper_calls, 0u);

  // A heap block replaced by a mapping and back (when the system has them).
  if (huge_mappings()) {
    ASSERT_EQ(b.resize_huge(100, 128), 0);
    EXPECT_TRUE(b.mapped());
    ASSERT_EQ(b.resize(100, 128), 0);
    EXPECT_FALSE(b.mapped());
  }
}

}  // namespace
