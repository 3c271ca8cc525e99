// SPDX-License-Identifier: Apache-2.0
// Allocation-failure injection. Linking alloc_fail.cpp replaces the non-throwing forms of
// operator new and new[], which is how the system allocates, so that a test can make the n-th
// allocation from now fail. The throwing forms (used by the test framework) are left alone.
#ifndef TARVO_TESTS_FAKES_ALLOC_FAIL_H
#define TARVO_TESTS_FAKES_ALLOC_FAIL_H

#include <cstddef>

namespace alloc_fail {

// The n-th non-throwing allocation from now fails (n = 1 is the next one); n = 0 disarms.
void fail_nth(size_t n);
// Every non-throwing allocation from now fails until disarm().
void fail_all();
void disarm();
// Non-throwing allocations made since the last reset_count().
size_t count();
void reset_count();

// Arms for the scope of the object and disarms on exit.
class ScopedFailure {
 public:
  explicit ScopedFailure(size_t nth) { fail_nth(nth); }
  ~ScopedFailure() { disarm(); }
  ScopedFailure(const ScopedFailure&) = delete;
  ScopedFailure& operator=(const ScopedFailure&) = delete;
};

}  // namespace alloc_fail

#endif  // TARVO_TESTS_FAKES_ALLOC_FAIL_H
