// SPDX-License-Identifier: Apache-2.0
#include "os/wait_word.h"

#include <climits>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <sched.h>
#endif

// Parks and wakes threads on a process-private Linux futex; elsewhere waiting only yields and
// waking does nothing, so callers keep re-checking the word.
void platform_wait_word(const void* word, uint32_t expected) {
#if defined(__linux__)
  // No time-out: EAGAIN (the word had changed) and EINTR both just return.
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
#else
  (void)word;
  (void)expected;
  sched_yield();
#endif
}

void platform_wake_word(const void* word, uint32_t count) {
#if defined(__linux__)
  // The futex count is a signed int: UINT32_MAX (wake all) is clamped to INT_MAX rather than
  // turning into -1.
  const int n = count > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
#else
  (void)word;
  (void)count;
#endif
}
