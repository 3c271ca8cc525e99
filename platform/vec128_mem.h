// SPDX-License-Identifier: Apache-2.0
// Masked and unaligned memory operations of the 128-byte vector unit, for code that copies
// rows whose ends or starts do not fall on a vector boundary.
//
// On the DSP these are aligned vector loads, a byte shift across two aligned blocks and
// byte-masked stores. On the host they are fixed-size moves that the compiler lowers to the
// processor's own unaligned vector moves; they read only the source bytes named and write only
// the destination bytes named, so no byte outside a row is ever written (not even written back
// unchanged) and no byte outside a row is read.
#ifndef TARVO_PLATFORM_VEC128_MEM_H
#define TARVO_PLATFORM_VEC128_MEM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vec128.h"

// How rows are best copied on this processor. 1: as one block copy of the C library, which
// picks the widest vector moves the processor has at run time (a build of the generic vectors is
// held to the baseline instruction set and reaches about half its speed on data in cache, and
// splitting a row into head, vectors and tail measured a few percent slower than one block
// copy). 0: as the vector unit does it, a masked head, whole 128-byte vectors and a masked tail.
// Both give the same bytes and touch only the row's bytes.
#ifndef TARVO_VEC_ROW_BLOCK_COPY
#define TARVO_VEC_ROW_BLOCK_COPY 1
#endif

// Copies `num` bytes between any two addresses; reads exactly src[0, num) and writes exactly
// dst[0, num).
VEC_INLINE void vec_copy_block(void* dst, const void* src, size_t num) {
  std::memcpy(dst, src, num);
}

// The 128 bytes starting at `p`, any alignment (on the vector unit: two aligned loads and a byte
// shift across the pair).
VEC_INLINE vec128_t vec_load_unaligned(const void* p) {
  vec128_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

namespace vec128_mem_detail {

template <size_t N>
VEC_INLINE void move_bytes(uint8_t* dst, const uint8_t* src) {
  typedef uint8_t chunk_t __attribute__((vector_size(N)));
  chunk_t c;
  std::memcpy(&c, src, N);
  std::memcpy(dst, &c, N);
}

// Copies n bytes, N <= n <= 2N, as two possibly overlapping moves of N bytes.
template <size_t N>
VEC_INLINE void move_pair(uint8_t* dst, const uint8_t* src, size_t n) {
  move_bytes<N>(dst, src);
  move_bytes<N>(dst + n - N, src + n - N);
}

}  // namespace vec128_mem_detail

// Masked copy of `n` bytes (0 to 128) from `src` to `dst`, any alignment: the part of a vector
// that a byte-masked store writes. Reads exactly src[0, n) and writes exactly dst[0, n).
VEC_INLINE void vec_copy_partial(void* dst, const void* src, size_t n) {
  using namespace vec128_mem_detail;
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (n >= 64) {
    move_pair<64>(d, s, n);
  } else if (n >= 32) {
    move_pair<32>(d, s, n);
  } else if (n >= 16) {
    move_pair<16>(d, s, n);
  } else if (n >= 8) {
    move_pair<8>(d, s, n);
  } else if (n >= 4) {
    move_pair<4>(d, s, n);
  } else if (n >= 2) {
    move_pair<2>(d, s, n);
  } else if (n == 1) {
    d[0] = s[0];
  }
}

#endif  // TARVO_PLATFORM_VEC128_MEM_H
