// SPDX-License-Identifier: Apache-2.0
// The host cache hint never touches the memory it names: requests on unmapped, null and
// wrapping addresses return without a fault, and the engine reports idle.
#include "cache/cache_hint.h"

#include <gtest/gtest.h>

#include <cstring>

#include "guarded_buffer.h"
#include "utils/prefetch/l2_prefetch.h"

namespace {

TEST(CacheHintTest, AnyAddressIsHarmless) {
  GuardedBuffer buf(4096);
  struct case_t {
    uintptr_t address;
    uint16_t rows, width, stride;
  };
  const case_t cases[] = {
      {0, 1, 4096, 4096},
      {reinterpret_cast<uintptr_t>(buf.end()), 100, 4096, 4096},  // the guard page and beyond
      {reinterpret_cast<uintptr_t>(buf.data()) - 4096, 3, 65535, 1},
      {~uintptr_t{0} - 100, 65535, 65535, 65535},  // wraps around the address space
      {reinterpret_cast<uintptr_t>(buf.data()), 0, 4096, 4096},
      {reinterpret_cast<uintptr_t>(buf.data()), 4, 0, 4096},
  };
  std::memset(buf.data(), 0x5a, buf.size());
  for (const case_t& c : cases) {
    cache_hint_l2_fetch(reinterpret_cast<const void*>(c.address), c.rows, c.width, c.stride);
    EXPECT_EQ(cache_hint_l2_busy(), 0);
  }
  wait_l2_prefetch();
  for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf.data()[i], 0x5a) << i;
}

}  // namespace
