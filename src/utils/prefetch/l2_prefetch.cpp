// SPDX-License-Identifier: Apache-2.0
#include "utils/prefetch/l2_prefetch.h"

#include "cache/cache_hint.h"

// Forwards the region to the platform's cache hint, which takes height before width.
void l2_prefetch(const void* address, const l2_prefetch_desc_t& desc) {
  cache_hint_l2_fetch(address, desc.height, desc.width, desc.stride);
}

// Polls with no timeout.
void wait_l2_prefetch() {
  while (cache_hint_l2_busy() != 0) cache_hint_pause();
}
