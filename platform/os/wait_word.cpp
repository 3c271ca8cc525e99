// SPDX-License-Identifier: Apache-2.0
#include "os/wait_word.h"

#if !defined(__linux__)
#error "platform_wait_word: a kernel wait on a word is provided for Linux (futex) only"
#endif

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

void platform_wait_word(std::atomic<uint32_t>* word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

void platform_wake_word(std::atomic<uint32_t>* word, uint32_t count) {
  const int n = count > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
}
