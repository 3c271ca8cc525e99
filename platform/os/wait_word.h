// SPDX-License-Identifier: Apache-2.0
// Sleeping on a 32-bit word in the kernel until another thread changes it: what a thread that
// has nothing to do waits on, at no processor cost, without a mutex to take again on waking
// (many sleepers woken at once do not queue on one lock). The one wait-on-address of the
// platform layer: the miro_word_ calls and the converter's threads both sleep through it.
#ifndef TARVO_PLATFORM_OS_WAIT_WORD_H
#define TARVO_PLATFORM_OS_WAIT_WORD_H

#include <atomic>
#include <cstdint>

static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free,
              "a word the kernel can wait on");

// Sleeps while the 4-byte aligned word at `word` holds `expected`; may return early (spuriously
// or on a signal), so the caller re-reads the word and waits again as needed. Where the OS has
// no wait on an address, it only yields the processor.
void platform_wait_word(const void* word, uint32_t expected);
// Wakes up to `count` threads asleep on `word` (all of them for UINT32_MAX).
void platform_wake_word(const void* word, uint32_t count);

#endif  // TARVO_PLATFORM_OS_WAIT_WORD_H
