// SPDX-License-Identifier: Apache-2.0
// Address helpers.
#ifndef TARVO_UTILS_BUFFER_UTILS_H
#define TARVO_UTILS_BUFFER_UTILS_H

#include <cstddef>
#include <cstdint>

// True when the address is a multiple of alignment.
template <typename T>
bool is_aligned(T* addr, size_t alignment) {
  return reinterpret_cast<uintptr_t>(addr) % alignment == 0;
}

#endif  // TARVO_UTILS_BUFFER_UTILS_H
