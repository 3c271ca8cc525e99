// SPDX-License-Identifier: Apache-2.0
// Host implementation of the cache hint: it issues nothing. The host's hardware prefetchers
// already follow the row streams that the library reads; software prefetch hints per cache line
// of each requested row measured slower in the rectangle copy (up to 10 % on 3840x2160 copies
// from memory, and on 1920x1080 copies in cache), so requests are accepted and dropped. The
// address is never used, so any value a caller passes is harmless, and there is no engine to
// be busy.
#include "cache/cache_hint.h"

extern "C" void cache_hint_l2_fetch(const void* start, uint16_t rows, uint16_t width,
                                    uint16_t stride) {
  (void)start;
  (void)rows;
  (void)width;
  (void)stride;
}

extern "C" int cache_hint_l2_busy(void) { return 0; }
