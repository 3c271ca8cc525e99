// SPDX-License-Identifier: Apache-2.0
// opt_memcpy_rect against the plain byte copy: every byte of the destination area, rows and the
// bytes around and between them, must equal what the byte copy leaves; the prefetch requests
// (recorded by the cache-hint fake) must follow the section plan; source reads must stay inside
// the aligned 128-byte blocks that hold row bytes.
#include "utils/opt_mem/corva/opt_mem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cache_hint_fake.h"
#include "guarded_buffer.h"
#include "reference/rect_copy_ref.h"
#include "test_random.h"
#include "utils/numeric_utils.h"

namespace {

constexpr size_t kVec = 128;
// Sentinel bytes checked before the first and after the last destination row.
constexpr size_t kMargin = 256;
constexpr size_t kPoolBytes = (1u << 20) + 4 * kVec;

const size_t kWidths[] = {0, 1, 3, 100, 127, 128, 129, 256, 300, 5000};
const size_t kHeights[] = {0, 1, 2, 3, 4, 5, 8, 17, 64, 100};

// A stride with the given remainder modulo 128 that leaves a gap of at least one byte after
// each row, or exactly the width when `tight`.
size_t make_stride(size_t width, size_t remainder, bool tight) {
  return tight ? width : align_up<size_t>(width + 1, kVec) + remainder;
}

size_t span_of(size_t width, size_t height, size_t stride) {
  return height == 0 ? 0 : (height - 1) * stride + width;
}

// A 128-aligned block of random bytes, allocated once.
struct Pool {
  explicit Pool(uint64_t seed) : storage(kPoolBytes + kVec) {
    std::mt19937_64 rng(seed);
    fill_random(storage.data(), storage.size(), rng);
    const uintptr_t p = reinterpret_cast<uintptr_t>(storage.data());
    base = storage.data() + (align_up<size_t>(p, kVec) - p);
  }
  std::vector<uint8_t> storage;
  uint8_t* base;
};

struct rect_t {
  size_t dst_align, src_align, dst_stride_align, src_stride_align;
  size_t width, height;
  bool tight;  // strides equal to the width (then the stride remainders are ignored)
};

std::string describe(const rect_t& c, size_t dst_stride, size_t src_stride) {
  return "dst%128=" + std::to_string(c.dst_align) + " src%128=" + std::to_string(c.src_align) +
         " dst_stride=" + std::to_string(dst_stride) + " src_stride=" + std::to_string(src_stride) +
         " width=" + std::to_string(c.width) + " height=" + std::to_string(c.height);
}

void expect_requests_follow_plan(const uint8_t* src, size_t width, size_t height,
                                 size_t src_stride) {
  const rect_copy_ref::prefetch_plan_t plan = rect_copy_ref::prefetch_plan(width, height);
  std::vector<cache_hint_fake::request_t> expected;
  for (const rect_copy_ref::prefetch_t& p : plan.requests)
    expected.push_back({reinterpret_cast<uintptr_t>(src + p.first_row * src_stride),
                        static_cast<uint16_t>(p.rows), static_cast<uint16_t>(width),
                        static_cast<uint16_t>(src_stride)});
  EXPECT_EQ(cache_hint_fake::requests(), expected);
}

// Copies one rectangle between the pools and checks every byte from kMargin before the first
// destination row to kMargin after the last, the result and the prefetch requests.
void check_rect(const rect_t& c, Pool& dst_pool, const Pool& src_pool) {
  const size_t dst_stride = make_stride(c.width, c.dst_stride_align, c.tight);
  const size_t src_stride = make_stride(c.width, c.src_stride_align, c.tight);
  SCOPED_TRACE(describe(c, dst_stride, src_stride));
  const size_t dst_span = span_of(c.width, c.height, dst_stride);
  ASSERT_LE(kMargin + c.dst_align + dst_span + kMargin, kPoolBytes);
  ASSERT_LE(c.src_align + span_of(c.width, c.height, src_stride), kPoolBytes);

  uint8_t* const area = dst_pool.base;
  const size_t area_bytes = kMargin + c.dst_align + dst_span + kMargin;
  uint8_t* const dst = area + kMargin + c.dst_align;
  uint8_t* const src = src_pool.base + c.src_align;

  std::vector<uint8_t> expected(area, area + area_bytes);
  rect_copy_ref::copy(expected.data() + kMargin + c.dst_align, c.width, c.height, dst_stride, src,
                      src_stride);

  cache_hint_fake::reset();
  EXPECT_EQ(opt_memcpy_rect(dst, c.width, c.height, dst_stride, src, src_stride), dst);

  if (std::memcmp(area, expected.data(), area_bytes) != 0) {
    const size_t i =
        static_cast<size_t>(std::mismatch(area, area + area_bytes, expected.data()).first - area);
    const long off = static_cast<long>(i) - static_cast<long>(kMargin + c.dst_align);
    ADD_FAILURE() << "first wrong byte at offset " << off << " from dst (row "
                  << (off >= 0 ? off / static_cast<long>(dst_stride) : -1) << ", column "
                  << (off >= 0 ? off % static_cast<long>(dst_stride) : off) << ")";
  }
  if (c.width == 0 || c.height == 0) {
    EXPECT_TRUE(cache_hint_fake::requests().empty());
  } else {
    expect_requests_follow_plan(src, c.width, c.height, src_stride);
  }
}

class OptMemcpyRectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dst_pool_ = new Pool(test_seed());
    src_pool_ = new Pool(test_seed() + 1);
  }
  static void TearDownTestSuite() {
    delete dst_pool_;
    delete src_pool_;
  }
  static Pool* dst_pool_;
  static Pool* src_pool_;
};

Pool* OptMemcpyRectTest::dst_pool_ = nullptr;
Pool* OptMemcpyRectTest::src_pool_ = nullptr;

// Remainders modulo 128 of dst, src, dst_stride, src_stride; each selects one row method.
struct alignment_t {
  size_t dst, src, dst_stride, src_stride;
  bool tight;
};

const alignment_t kAlignments[] = {
    // All four aligned: whole vectors and a masked tail.
    {0, 0, 0, 0, false},
    // Equal remainders of both pointers and of both strides: masked head, then whole vectors.
    {5, 5, 0, 0, false},
    {64, 64, 64, 64, false},
    {0, 0, 3, 3, false},
    {127, 127, 1, 1, false},
    {9, 9, 0, 0, true},
    // Anything else: the generic method.
    {1, 127, 0, 0, false},
    {0, 64, 0, 0, false},
    {64, 0, 0, 0, false},
    {5, 5, 0, 64, false},  // equal pointer remainders, unequal stride remainders
    {5, 5, 3, 7, false},
    {0, 0, 0, 1, false},
    {7, 3, 100, 9, false},
    {0, 0, 0, 0, true},  // aligned pointers, strides equal to odd widths
    {3, 100, 0, 0, true},
};

TEST_F(OptMemcpyRectTest, EveryMethodMatchesByteCopy) {
  SCOPED_TRACE(seed_trace(test_seed()));
  for (const alignment_t& a : kAlignments)
    for (size_t width : kWidths)
      for (size_t height : kHeights)
        check_rect({a.dst, a.src, a.dst_stride, a.src_stride, width, height, a.tight}, *dst_pool_,
                   *src_pool_);
}

TEST_F(OptMemcpyRectTest, RandomRectanglesMatchByteCopy) {
  const uint64_t seed = test_seed() + 2;
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  for (int i = 0; i < 400; ++i) {
    rect_t c{};
    c.dst_align = pick(kVec);
    // Often the same remainders, so that the head-then-vectors method gets random inputs too.
    c.src_align = pick(3) == 0 ? c.dst_align : pick(kVec);
    c.dst_stride_align = pick(kVec);
    c.src_stride_align = pick(3) == 0 ? c.dst_stride_align : pick(kVec);
    if (pick(4) == 0) c.dst_align = c.src_align = c.dst_stride_align = c.src_stride_align = 0;
    c.width = pick(2) == 0 ? kWidths[pick(std::size(kWidths))] : pick(700);
    c.height = pick(101);
    c.tight = pick(8) == 0;
    check_rect(c, *dst_pool_, *src_pool_);
  }
}

TEST_F(OptMemcpyRectTest, EmptyRectangleTouchesNothing) {
  // Both pointers name a protected page: any access would fault.
  GuardedBuffer guard(0);
  uint8_t* const nowhere = guard.end();
  cache_hint_fake::reset();
  EXPECT_EQ(opt_memcpy_rect(nowhere, 0, 10, 128, nowhere, 128), nowhere);
  EXPECT_EQ(opt_memcpy_rect(nowhere, 100, 0, 128, nowhere, 128), nowhere);
  EXPECT_EQ(opt_memcpy_rect(nowhere + 1, 0, 0, 0, nowhere, 0), nowhere + 1);
  EXPECT_TRUE(cache_hint_fake::requests().empty());
}

// Source rows right at the edge of a guarded allocation: the aligned block after the last
// source byte's block (or before the first source byte's block) is a protected page, so a read
// outside the allowed blocks faults.
TEST_F(OptMemcpyRectTest, ReadsStayInBlocksHoldingSourceBytes) {
  const size_t page = 4096;
  const size_t widths[] = {1, 3, 100, 127, 128, 129, 256, 300};
  for (size_t src_align : {0, 1, 5, 64, 127})
    for (size_t dst_align : {0, 5, 127})
      for (size_t stride_align : {0, 1, 77})
        for (size_t width : widths)
          for (size_t height : {1, 3}) {
            const size_t src_stride = make_stride(width, stride_align, false);
            const size_t dst_stride = make_stride(width, 0, false);
            const size_t span = span_of(width, height, src_stride);
            SCOPED_TRACE("src%128=" + std::to_string(src_align) + " dst%128=" +
                         std::to_string(dst_align) + " src_stride=" + std::to_string(src_stride) +
                         " width=" + std::to_string(width) + " height=" + std::to_string(height));
            std::vector<uint8_t> dst_mem(kVec + dst_align + span_of(width, height, dst_stride));
            const uintptr_t d0 = reinterpret_cast<uintptr_t>(dst_mem.data());
            uint8_t* const dst = dst_mem.data() + (align_up<size_t>(d0, kVec) - d0) + dst_align;
            std::vector<uint8_t> expected(height * dst_stride);

            // Last source byte close to the end: the allocation ends on a page boundary and
            // the source starts at the chosen remainder.
            const size_t tail_gap = (2 * kVec - (span + src_align) % kVec) % kVec;
            GuardedBuffer at_end(span + tail_gap);
            uint8_t* src = at_end.data();
            ASSERT_EQ(reinterpret_cast<uintptr_t>(src) % kVec, src_align);
            for (size_t i = 0; i < at_end.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
            opt_memcpy_rect(dst, width, height, dst_stride, src, src_stride);
            rect_copy_ref::copy(expected.data(), width, height, dst_stride, src, src_stride);
            for (size_t r = 0; r < height; ++r)
              ASSERT_EQ(std::memcmp(dst + r * dst_stride, expected.data() + r * dst_stride, width),
                        0);

            // First source byte close to the start: a protected page just before it.
            GuardedBuffer at_start(align_up<size_t>(src_align + span, page));
            src = at_start.data() + src_align;
            for (size_t i = 0; i < span; ++i) src[i] = static_cast<uint8_t>(i * 13 + 5);
            opt_memcpy_rect(dst, width, height, dst_stride, src, src_stride);
            rect_copy_ref::copy(expected.data(), width, height, dst_stride, src, src_stride);
            for (size_t r = 0; r < height; ++r)
              ASSERT_EQ(std::memcmp(dst + r * dst_stride, expected.data() + r * dst_stride, width),
                        0);
          }
}

struct plan_case_t {
  size_t width, height, src_stride;
  // Expected requests as {first row, rows}.
  std::vector<std::pair<size_t, size_t>> requests;
};

TEST_F(OptMemcpyRectTest, PrefetchRunsOneSectionAhead) {
  std::vector<std::pair<size_t, size_t>> width_5000;  // one row per section: rows 1 to 9
  for (size_t r = 1; r < 10; ++r) width_5000.push_back({r, 1});
  std::vector<std::pair<size_t, size_t>> height_101;  // 4 rows per section, last one of 1 row
  for (size_t r = 4; r < 100; r += 4) height_101.push_back({r, 4});
  height_101.push_back({100, 1});
  const plan_case_t cases[] = {
      {64, 100, 128, {{25, 25}, {50, 25}, {75, 25}}},
      {64, 3, 128, {{1, 1}, {2, 1}}},
      {5000, 10, 5120, width_5000},
      {1000, 101, 1024, height_101},
      {100, 2, 256, {{1, 1}}},  // two sections: only the last is requested
      {1, 1, 1, {{0, 1}}},      // one section: requested, then copied
      {300, 7, 384, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}},
      {70000, 2, 70001, {{1, 1}}},  // counts above 16 bits keep their low 16 bits
  };
  for (const plan_case_t& c : cases) {
    SCOPED_TRACE("width=" + std::to_string(c.width) + " height=" + std::to_string(c.height));
    std::vector<uint8_t> src((c.height - 1) * c.src_stride + c.width, 0x3c);
    std::vector<uint8_t> dst(src.size(), 0);
    cache_hint_fake::reset();
    opt_memcpy_rect(dst.data(), c.width, c.height, c.src_stride, src.data(), c.src_stride);
    std::vector<cache_hint_fake::request_t> expected;
    for (const auto& [row, rows] : c.requests)
      expected.push_back({reinterpret_cast<uintptr_t>(src.data() + row * c.src_stride),
                          static_cast<uint16_t>(rows), static_cast<uint16_t>(c.width & 0xffff),
                          static_cast<uint16_t>(c.src_stride & 0xffff)});
    EXPECT_EQ(cache_hint_fake::requests(), expected);
    for (size_t r = 0; r < c.height; ++r)
      EXPECT_EQ(std::memcmp(dst.data() + r * c.src_stride, src.data() + r * c.src_stride, c.width),
                0);
    expect_requests_follow_plan(src.data(), c.width, c.height, c.src_stride);
  }
}

}  // namespace
