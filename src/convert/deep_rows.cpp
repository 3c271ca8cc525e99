// SPDX-License-Identifier: Apache-2.0
#include "convert/deep_rows.h"

#include <cstring>

#include "vec128.h"
#include "vec128_mem.h"
#include "vec_avx512.h"

namespace Tarvo {

namespace {

// One step is one 128-byte vector of output: 128 samples, 256 source bytes.
constexpr size_t kStep = kVecBytes;

// The step's samples as 16-bit lanes of W bytes each, byte-swapped when big-endian, shifted.
template <class H, bool kBig>
VEC_INLINE H shifted(const uint8_t* p, uint16_t shift) {
  H v;
  std::memcpy(&v, p, sizeof v);
  if (kBig) v = static_cast<H>((v << 8) | (v >> 8));
  return v >> shift;
}

// The 16-byte parts of one step: two parts of samples give one part of bytes.
template <bool kBig>
VEC_INLINE void step16(const uint8_t* src, uint8_t* dst, uint16_t shift) {
  VEC_FOR_PARTS(j) {
    const vec16h_t a = shifted<vec16h_t, kBig>(src + 32 * j, shift);
    const vec16h_t b = shifted<vec16h_t, kBig>(src + 32 * j + 16, shift);
    vec16_storeu(dst + 16 * j, vec16_pack16_sat(a, b));
  }
}

// The same step in wider lanes of 16-bit samples H (64 bytes for AVX-512), each
// narrowed to B (half as many bytes) after the saturation. Inlined into an entry point of that
// target.
template <class H, class B, bool kBig>
VEC_INLINE void step_wide(const uint8_t* src, uint8_t* dst, uint16_t shift) {
  constexpr size_t kBytes = sizeof(H);
  const H top = H{} + 255;
  _Pragma("GCC unroll 8") for (size_t k = 0; k < 2 * kStep / kBytes; ++k) {
    const H v = shifted<H, kBig>(src + kBytes * k, shift);
    const H m = v > top ? top : v;
    const B n = __builtin_convertvector(m, B);
    std::memcpy(dst + kBytes / 2 * k, &n, sizeof n);
  }
}

typedef uint16_t deep_h64_t __attribute__((vector_size(64)));
typedef uint8_t deep_b32_t __attribute__((vector_size(32)));

// A row in whole steps, then the last samples through a zeroed step in memory, so that nothing
// outside the row is read or written.
template <class Step>
VEC_INLINE void reduce_row(const uint8_t* src, size_t n, uint8_t* dst, Step step) {
  size_t i = 0;
  for (; i + kStep <= n; i += kStep) step(src + 2 * i, dst + i);
  if (i < n) {
    alignas(128) uint8_t in[2 * kStep] = {};
    alignas(128) uint8_t out[kStep];
    vec_copy_block(in, src + 2 * i, 2 * (n - i));
    step(in, out);
    vec_copy_block(dst + i, out, n - i);
  }
}

template <bool kBig>
void row16(const uint8_t* src, size_t n, uint32_t shift, uint8_t* dst) {
  const uint16_t s = static_cast<uint16_t>(shift);
  reduce_row(src, n, dst, [s](const uint8_t* a, uint8_t* d) { step16<kBig>(a, d, s); });
}

void deep_row_16(const uint8_t* src, size_t n, uint32_t shift, bool big, uint8_t* dst) {
  (big ? row16<true> : row16<false>)(src, n, shift, dst);
}

// AVX-512 BW: 64-byte lanes. (32-byte AVX2 lanes measured slower than the 16-byte parts, 65
// against 58 us for a 1080p frame in cache, and are not built.)
#if defined(TARVO_VEC_AVX512_VARIANT)
template <bool kBig>
VEC_AVX512_ENTRY void row_avx512(const uint8_t* src, size_t n, uint32_t shift, uint8_t* dst) {
  const uint16_t s = static_cast<uint16_t>(shift);
  reduce_row(src, n, dst, [s](const uint8_t* a, uint8_t* d) {
    step_wide<deep_h64_t, deep_b32_t, kBig>(a, d, s);
  });
}

void deep_row_avx512(const uint8_t* src, size_t n, uint32_t shift, bool big, uint8_t* dst) {
  (big ? row_avx512<true> : row_avx512<false>)(src, n, shift, dst);
}
#endif

}  // namespace

deep_row_func_t deep_row_path(int path) {
  switch (path) {
    case 0:
      return deep_row_16;
#if defined(TARVO_VEC_AVX512_VARIANT)
    case 1:
      return vec_cpu_has_avx512() ? deep_row_avx512 : nullptr;
#endif
    default:
      return nullptr;
  }
}

deep_row_func_t deep_row_kernel() {
  static const deep_row_func_t kernel = [] {
    deep_row_func_t k = deep_row_16;
    for (int p = 1; p < kDeepRowPaths; ++p)
      if (const deep_row_func_t f = deep_row_path(p)) k = f;
    return k;
  }();
  return kernel;
}

}  // namespace Tarvo
