// SPDX-License-Identifier: Apache-2.0
// A second, wider code path for the vector kernels on x86 processors with AVX2.
//
// The kernels' per-vector code is written over a lane set: VecLanes16 (16-byte parts, in
// vec128.h) on every machine, and VecLanes32 here, 32-byte parts with AVX2 instructions. The
// shared code between an entry point and the lane set's helpers carries no target of its own:
// an entry point compiled for AVX2 with VEC_AVX2_ENTRY inlines the whole call tree, so all of it
// becomes AVX2 code there and nowhere else. The form is built only by an optimising GCC on x86
// (clang refuses to compile target-specific helpers into target-less code) and is chosen at run
// time: vec_cpu_has_avx2() asks the processor once. Both lane sets give the same bytes.
#ifndef TARVO_PLATFORM_VEC_AVX2_H
#define TARVO_PLATFORM_VEC_AVX2_H

#include <cstdint>
#include <cstring>

#include "vec128.h"
#include "vec_isa.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__) && \
    defined(__OPTIMIZE__) && !defined(TARVO_VEC_GENERIC)
#define TARVO_VEC_AVX2_VARIANT 1
#include <immintrin.h>

// An entry point of AVX2 code, with every call below it inlined; the lane set's helpers.
#define VEC_AVX2_ENTRY __attribute__((target("avx2"), flatten))
#define VEC_AVX2_INLINE static inline __attribute__((target("avx2")))

// True when the processor (and the OS) run AVX2 code and TARVO_ISA allows it. Cheap after the
// first call.
inline bool vec_cpu_has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && Tarvo::isa_allows(Tarvo::IsaLevel::kAvx2);
  }();
  return has;
}

// 32-byte parts. The 16- and 32-bit arithmetic and the packs work within each 16-byte half, as
// on two 16-byte parts side by side; the order_* steps put packed results back in lane order.
struct VecLanes32 {
  static constexpr int kBytes = 32;
  static constexpr bool kByteShuffles = true;           // deal, zip_*, maddubs, *_groups4
  typedef uint16_t h __attribute__((vector_size(32)));  // 16-bit lanes
  typedef uint32_t s __attribute__((vector_size(32)));  // 32-bit lanes
  typedef uint8_t b __attribute__((vector_size(32)));   // bytes

  VEC_AVX2_INLINE b loadu(const uint8_t* p) {
    b v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  VEC_AVX2_INLINE b load(const uint8_t* p) {  // p 32-byte aligned
    b v;
    std::memcpy(&v, __builtin_assume_aligned(p, 32), sizeof v);
    return v;
  }
  VEC_AVX2_INLINE void store(uint8_t* p, b v) {
    std::memcpy(__builtin_assume_aligned(p, 32), &v, sizeof v);
  }
  VEC_AVX2_INLINE h lo(const uint8_t* p) { return (h)loadu(p) & 0xff; }
  VEC_AVX2_INLINE h hi(const uint8_t* p) { return (h)loadu(p) >> 8; }
  VEC_AVX2_INLINE h taps(uint16_t w0, uint16_t w1, uint16_t w2, uint16_t w3) {
    return h{w0, w1, w2, w3, w0, w1, w2, w3, w0, w1, w2, w3, w0, w1, w2, w3};
  }
  VEC_AVX2_INLINE h ones() { return taps(1, 1, 1, 1); }
  // 32-bit lane g = a[2g] * c[2g] + a[2g + 1] * c[2g + 1] (16-bit lanes below 32768).
  VEC_AVX2_INLINE s madd(h a, h c) { return (s)_mm256_madd_epi16((__m256i)a, (__m256i)c); }
  // Per 16-byte half: the half's 32-bit lanes of a, then of c, as 16 bits (values below 32768).
  VEC_AVX2_INLINE h pack32(s a, s c) { return (h)_mm256_packs_epi32((__m256i)a, (__m256i)c); }
  // Per 16-byte half: the half's 16-bit lanes of a, then of c, as bytes (values 0 to 255).
  VEC_AVX2_INLINE b pack16(h a, h c) { return (b)_mm256_packus_epi16((__m256i)a, (__m256i)c); }
  // Per 16-byte half: the even bytes, then the odd bytes.
  VEC_AVX2_INLINE b deal(b v) {
    const __m256i idx = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2,
                                         4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    return (b)_mm256_shuffle_epi8((__m256i)v, idx);
  }
  // Per 16-byte half: byte i becomes byte idx[i] of the half, or 0 where idx[i] has its top bit.
  VEC_AVX2_INLINE b shuffle(b v, b idx) { return (b)_mm256_shuffle_epi8((__m256i)v, (__m256i)idx); }
  // 16-bit lane k = u[2k] * w[2k] + u[2k + 1] * w[2k + 1] for unsigned bytes u and weights w of
  // 0 to 127 (the sums stay below 32768).
  VEC_AVX2_INLINE h maddubs(b u, b w) { return (h)_mm256_maddubs_epi16((__m256i)u, (__m256i)w); }
  // Byte weights repeating every two bytes.
  VEC_AVX2_INLINE b weights2(uint8_t w0, uint8_t w1) {
    const uint32_t group = 0x10001u * (static_cast<uint32_t>(w0) | static_cast<uint32_t>(w1) << 8);
    return (b)(s{} + group);
  }
  // Byte weights repeating every eight bytes.
  VEC_AVX2_INLINE b weights8(uint8_t w0, uint8_t w1, uint8_t w2, uint8_t w3, uint8_t w4, uint8_t w5,
                             uint8_t w6, uint8_t w7) {
    return b{w0, w1, w2, w3, w4, w5, w6, w7, w0, w1, w2, w3, w4, w5, w6, w7,
             w0, w1, w2, w3, w4, w5, w6, w7, w0, w1, w2, w3, w4, w5, w6, w7};
  }
  // Per 16-byte half: the low 8 bytes of a, then of c; or the high 8 bytes.
  VEC_AVX2_INLINE b lo_halves(b a, b c) { return (b)_mm256_unpacklo_epi64((__m256i)a, (__m256i)c); }
  VEC_AVX2_INLINE b hi_halves(b a, b c) { return (b)_mm256_unpackhi_epi64((__m256i)a, (__m256i)c); }
  // Per 16-byte half: bytes 0 to 7 of a and c in turn (a first); or bytes 8 to 15.
  VEC_AVX2_INLINE b zip_lo(b a, b c) { return (b)_mm256_unpacklo_epi8((__m256i)a, (__m256i)c); }
  VEC_AVX2_INLINE b zip_hi(b a, b c) { return (b)_mm256_unpackhi_epi8((__m256i)a, (__m256i)c); }
  // Per 16-byte half: 32-bit lanes 0 and 2 of a, then of c; or lanes 1 and 3.
  VEC_AVX2_INLINE b even_groups4(b a, b c) {
    return (b)_mm256_shuffle_ps((__m256)a, (__m256)c, 0x88);
  }
  VEC_AVX2_INLINE b odd_groups4(b a, b c) {
    return (b)_mm256_shuffle_ps((__m256)a, (__m256)c, 0xdd);
  }
  // Two rounds of packs from four vectors whose 32-bit lanes run in order across both halves
  // leave the groups of four bytes in the order 0 2 4 6 1 3 5 7: back to 0 to 7.
  VEC_AVX2_INLINE b order_groups4(b v) {
    return (b)_mm256_permutevar8x32_epi32((__m256i)v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  }
  // Groups of two bytes in the order 0 2 4 6 8 10 12 14 1 3 5 7 9 11 13 15: back to 0 to 15.
  VEC_AVX2_INLINE b order_groups2(b v) {
    const __m256i q = _mm256_permute4x64_epi64((__m256i)v, 0xd8);  // quarters 0 2 1 3
    const __m256i words = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0,
                                           1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    return (b)_mm256_shuffle_epi8(q, words);
  }
};

#else
inline bool vec_cpu_has_avx2() { return false; }
#endif

#endif  // TARVO_PLATFORM_VEC_AVX2_H
