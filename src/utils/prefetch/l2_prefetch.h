// SPDX-License-Identifier: Apache-2.0
// L2 prefetch of a block of rows, on top of the platform's cache hint.
//
// l2_prefetch starts an asynchronous fetch of the region that `desc` describes, starting at
// `address`; wait_l2_prefetch spins until the prefetch engine is idle. Neither reads or writes
// the memory named, so any address is harmless.
#ifndef TARVO_UTILS_PREFETCH_L2_PREFETCH_H
#define TARVO_UTILS_PREFETCH_L2_PREFETCH_H

#include <cstddef>
#include <cstdint>

// A region of `height` rows of `width` bytes each, `stride` bytes apart. The engine takes each
// count as a 16-bit value.
struct l2_prefetch_desc_t {
  uint16_t width;
  uint16_t height;
  uint16_t stride;
};

// The description of a region given in byte counts of any size: each count keeps its low 16
// bits, which is what the engine receives.
constexpr l2_prefetch_desc_t make_l2_prefetch_desc(size_t width, size_t height, size_t stride) {
  return l2_prefetch_desc_t{static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                            static_cast<uint16_t>(stride)};
}

// Starts the prefetch and returns at once.
void l2_prefetch(const void* address, const l2_prefetch_desc_t& desc);

// Returns once the prefetch engine has finished every request.
void wait_l2_prefetch();

#endif  // TARVO_UTILS_PREFETCH_L2_PREFETCH_H
