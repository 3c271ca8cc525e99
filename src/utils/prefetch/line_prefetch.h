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

// The rows of a frame to bring back into the caches in one of the calls that build it, before
// the frame's last call reads them all (at 30 frames/s a row written at the start of a frame
// has often left the caches, to other processes, by its end). A frame of `rows` rows is made
// over `calls` calls; each of the `window` calls before the last one (fewer where the frame
// has fewer than twice as many calls) takes the next equal slice of the rows that were final
// when the window began, less `margin` rows for the vertical filters still reading the ones
// below. Any other call, and a frame of fewer than 4 calls, takes none.
struct RowSpan {
  uint32_t begin;
  uint32_t end;
};

inline RowSpan rows_to_rewarm(uint32_t call, uint32_t calls, uint32_t rows, uint32_t window,
                              uint32_t margin) {
  if (calls < 4 || call + 1 >= calls) return {0, 0};
  if (window > calls / 2) window = calls / 2;
  const uint32_t start = calls - 1 - window;  // the window's first call
  if (window == 0 || call < start) return {0, 0};
  const uint64_t final_rows = uint64_t{rows} * start / calls;
  const uint32_t settled = final_rows > margin ? static_cast<uint32_t>(final_rows - margin) : 0;
  const uint32_t slice = (settled + window - 1) / window;
  const uint64_t begin = uint64_t{call - start} * slice;
  if (begin >= settled) return {0, 0};
  const uint64_t end = begin + slice < settled ? begin + slice : settled;
  return {static_cast<uint32_t>(begin), static_cast<uint32_t>(end)};
}

}  // namespace Tarvo

#endif  // TARVO_UTILS_PREFETCH_LINE_PREFETCH_H
