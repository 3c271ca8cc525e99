// SPDX-License-Identifier: Apache-2.0
// Stand-in for the DSP's asynchronous L2 prefetch engine.
//
// A request names a block of rows: a start address, a row count, a row width in bytes and a row
// stride in bytes, each count a 16-bit value. The engine works in the background; the busy poll
// tells whether it is still fetching. A request never changes memory and never faults, whatever
// address it names: a host implementation may issue the processor's own prefetch hints or
// nothing, and never reads the memory it is given.
//
// This is a link-time seam: the library is built against these declarations and linked with
// either the host implementation (cache_hint.cpp) or a test fake that records the requests.
#ifndef TARVO_PLATFORM_CACHE_CACHE_HINT_H
#define TARVO_PLATFORM_CACHE_CACHE_HINT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starts fetching `rows` rows of `width` bytes, `stride` bytes apart, from `start` into L2.
// Returns at once. Zero rows or a zero width request nothing.
void cache_hint_l2_fetch(const void* start, uint16_t rows, uint16_t width, uint16_t stride);

// Non-zero while the engine is still working on a request.
int cache_hint_l2_busy(void);

#ifdef __cplusplus
}
#endif

// One processor pause for a spin-wait on the busy poll.
static inline void cache_hint_pause(void) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

#endif  // TARVO_PLATFORM_CACHE_CACHE_HINT_H
