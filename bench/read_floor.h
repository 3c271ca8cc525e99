// SPDX-License-Identifier: Apache-2.0
// The floor of the benchmarks: one thread streams through a frame's lines with 16-byte loads
// into four sums (what a kernel that only read the frame would take).
#ifndef TARVO_BENCH_READ_FLOOR_H
#define TARVO_BENCH_READ_FLOOR_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// The sum of the frame's bytes in 64-bit lanes; returning it keeps the loads alive.
inline uint64_t read_floor_frame(const uint8_t* p, size_t stride, uint32_t w, uint32_t h) {
  typedef uint64_t v16 __attribute__((vector_size(16)));
  v16 a{}, b{}, c{}, d{};
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* line = p + y * stride;
    uint32_t x = 0;
    for (; x + 64 <= w; x += 64) {
      v16 t[4];
      std::memcpy(t, line + x, 64);
      a += t[0];
      b += t[1];
      c += t[2];
      d += t[3];
    }
    for (; x < w; ++x) a[0] += line[x];
  }
  const v16 s = a + b + c + d;
  return s[0] + s[1];
}

#endif  // TARVO_BENCH_READ_FLOOR_H
