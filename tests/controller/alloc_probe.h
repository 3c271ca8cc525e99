// SPDX-License-Identifier: Apache-2.0
// Allocation-failure injection where it can be linked. The ThreadSanitizer runtime defines
// every operator new itself, so under it the fake is not linked (TARVO_TEST_NO_ALLOC_FAIL):
// the tests that inject failures skip and allocation counts are not checked.
#ifndef TARVO_TESTS_CONTROLLER_ALLOC_PROBE_H
#define TARVO_TESTS_CONTROLLER_ALLOC_PROBE_H

#include <cstddef>

#ifndef TARVO_TEST_NO_ALLOC_FAIL
#include "alloc_fail.h"
constexpr bool kHaveAllocFail = true;
#else
constexpr bool kHaveAllocFail = false;
namespace alloc_fail {
inline void fail_nth(size_t) {}
inline void disarm() {}
inline size_t count() { return 0; }
inline void reset_count() {}
class ScopedFailure {
 public:
  explicit ScopedFailure(size_t) {}
};
}  // namespace alloc_fail
#endif

#define SKIP_WITHOUT_ALLOC_FAIL() \
  if (!kHaveAllocFail) GTEST_SKIP() << "allocation-failure injection not linked in this build"

#endif  // TARVO_TESTS_CONTROLLER_ALLOC_PROBE_H
