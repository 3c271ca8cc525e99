// SPDX-License-Identifier: Apache-2.0
// l2_prefetch and wait_l2_prefetch over the recording fake of the cache hint.
#include "utils/prefetch/l2_prefetch.h"

#include <gtest/gtest.h>

#include "cache_hint_fake.h"

namespace {

using cache_hint_fake::request_t;

class L2PrefetchTest : public ::testing::Test {
 protected:
  // The tests compare the whole request list and exact poll counts, so nothing recorded by an
  // earlier test may remain.
  void SetUp() override { cache_hint_fake::reset(); }
};

TEST_F(L2PrefetchTest, ForwardsAddressAndRegion) {
  alignas(128) static uint8_t block[4096];
  l2_prefetch(block, l2_prefetch_desc_t{4096, 1, 4096});
  l2_prefetch(block + 64, make_l2_prefetch_desc(64, 25, 128));
  // A recorded request lists rows before width, while the description takes width first: (64, 25,
  // 128) comes back as 25, 64, 128.
  const std::vector<request_t> expected = {
      {reinterpret_cast<uintptr_t>(block), 1, 4096, 4096},
      {reinterpret_cast<uintptr_t>(block + 64), 25, 64, 128},
  };
  EXPECT_EQ(cache_hint_fake::requests(), expected);
}

TEST_F(L2PrefetchTest, DescriptionKeepsLow16BitsOfEachCount) {
  // Each count exceeds 65535: 70000 leaves 4464, 65539 leaves 3 and 0x12345 leaves 0x2345.
  const l2_prefetch_desc_t d = make_l2_prefetch_desc(70000, 65536 + 3, 0x12345);
  EXPECT_EQ(d.width, 70000 - 65536);
  EXPECT_EQ(d.height, 3);
  EXPECT_EQ(d.stride, 0x2345);
}

TEST_F(L2PrefetchTest, WaitPollsUntilIdle) {
  cache_hint_fake::set_busy_polls(3);
  wait_l2_prefetch();
  EXPECT_EQ(cache_hint_fake::poll_count(), 4u);  // three busy answers, then idle
  wait_l2_prefetch();
  // The count carries on across waits, so a wait on an idle engine adds one poll: 4 + 1 = 5.
  EXPECT_EQ(cache_hint_fake::poll_count(), 5u);
  EXPECT_TRUE(cache_hint_fake::requests().empty());
}

}  // namespace
