// SPDX-License-Identifier: Apache-2.0
// Software prefetch of whole lines ahead of the one being read. Reading a frame pair by pair,
// the hardware prefetcher does not cross into the next page at the start of each line, so each
// pair would begin with a cache miss (at a 2048-byte stride a pair is one 4 KiB page).
#ifndef TARVO_UTILS_PREFETCH_LINE_PREFETCH_H
#define TARVO_UTILS_PREFETCH_LINE_PREFETCH_H

#include <cstddef>
#include <cstdint>

namespace Tarvo {

// Asks for `lines` lines of `width` bytes, `stride` bytes apart, the first `ahead` lines after
// `line`. A prefetch never faults, and the address is formed as an integer, so a guess that
// falls outside the caller's buffer costs a little bandwidth and nothing else.
inline void prefetch_lines(const void* line, size_t ahead, size_t lines, size_t width,
                           size_t stride) {
  uintptr_t p = reinterpret_cast<uintptr_t>(line) + ahead * stride;
  for (size_t l = 0; l < lines; ++l, p += stride) {
    for (size_t x = 0; x < width; x += 64) __builtin_prefetch(reinterpret_cast<const void*>(p + x));
  }
}

}  // namespace Tarvo

#endif  // TARVO_UTILS_PREFETCH_LINE_PREFETCH_H
