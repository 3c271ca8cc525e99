// Host implementation of the cache hint: software prefetch instructions, one per cache line of
// each requested row. A prefetch instruction does not fault on an unmapped address, and the
// addresses are computed as integers, so any value a caller passes is harmless. The engine has
// no queue of its own here, so it is never busy.
#include "cache/cache_hint.h"

#include <stddef.h>

namespace {

constexpr uintptr_t kLineBytes = 64;
// A request is a hint; beyond this many lines it would only evict what it fetched first.
constexpr uintptr_t kMaxLines = 4096;

}  // namespace

extern "C" void cache_hint_l2_fetch(const void* start, uint16_t rows, uint16_t width,
                                    uint16_t stride) {
  if (rows == 0 || width == 0) return;
  const uintptr_t base = reinterpret_cast<uintptr_t>(start);
  uintptr_t budget = kMaxLines;
  for (uintptr_t r = 0; r < rows && budget > 0; ++r) {
    const uintptr_t row = base + r * stride;  // wraps harmlessly: only ever a hint address
    const uintptr_t first = row & ~(kLineBytes - 1);
    const uintptr_t last = (row + width - 1) & ~(kLineBytes - 1);
    for (uintptr_t line = first; budget > 0; line += kLineBytes) {
      // Locality 2: keep the line in L2 and outer levels, as the DSP's L2 fetch does.
      __builtin_prefetch(reinterpret_cast<const void*>(line), 0, 2);
      --budget;
      if (line == last) break;
    }
  }
}

extern "C" int cache_hint_l2_busy(void) { return 0; }
