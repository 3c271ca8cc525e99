// SPDX-License-Identifier: Apache-2.0
// A third code path for the vector kernels on x86 processors with AVX-512 F, BW, VL and VBMI:
// 64-byte vectors, byte permutes across a whole vector (vpermb, vpermi2b) and byte masks.
//
// Built and chosen like the AVX2 path (vec_avx2.h): an entry point compiled with
// VEC_AVX512_ENTRY inlines the whole call tree below it, so only it becomes AVX-512 code, and
// vec_cpu_has_avx512() asks the processor once. TARVO_ISA=avx2 or below turns it off.
#ifndef TARVO_PLATFORM_VEC_AVX512_H
#define TARVO_PLATFORM_VEC_AVX512_H

#include <cstdint>
#include <cstring>

#include "vec_avx2.h"
#include "vec_isa.h"

#if defined(TARVO_VEC_AVX2_VARIANT)
#define TARVO_VEC_AVX512_VARIANT 1

#define VEC_AVX512_TARGET "avx2,avx512f,avx512bw,avx512vl,avx512vbmi"
#define VEC_AVX512_ENTRY __attribute__((target(VEC_AVX512_TARGET), flatten))
#define VEC_AVX512_INLINE static inline __attribute__((target(VEC_AVX512_TARGET)))

// True when the processor (and the OS) run AVX-512 F/BW/VL/VBMI code and TARVO_ISA allows it.
inline bool vec_cpu_has_avx512() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
           __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512vbmi") != 0 &&
           Tarvo::isa_allows(Tarvo::IsaLevel::kAvx512);
  }();
  return has;
}

// Permute indices of the even and the odd bytes of two 64-byte vectors (vpermi2b): the plain
// demosaic's Bayer columns, in the kernels and in the converter's row code.
struct VecDealIndex {
  uint8_t even[64];
  uint8_t odd[64];
  constexpr VecDealIndex() : even{}, odd{} {
    for (int i = 0; i < 64; ++i) {
      even[i] = static_cast<uint8_t>(2 * i);
      odd[i] = static_cast<uint8_t>(2 * i + 1);
    }
  }
};
inline constexpr VecDealIndex kVecDealIndex{};

// 64-byte parts for the kernels that need only byte multiply-adds, byte zips and packs (the
// vertical filters): each works within 16-byte quarters, as VecLanes32 does within halves.
struct VecLanes64 {
  static constexpr int kBytes = 64;
  static constexpr bool kByteShuffles = true;
  typedef uint16_t h __attribute__((vector_size(64)));
  typedef uint32_t s __attribute__((vector_size(64)));
  typedef uint8_t b __attribute__((vector_size(64)));

  VEC_AVX512_INLINE b load(const uint8_t* p) {  // p 64-byte aligned
    b v;
    std::memcpy(&v, __builtin_assume_aligned(p, 64), sizeof v);
    return v;
  }
  VEC_AVX512_INLINE void store(uint8_t* p, b v) {
    std::memcpy(__builtin_assume_aligned(p, 64), &v, sizeof v);
  }
  VEC_AVX512_INLINE b weights2(uint8_t w0, uint8_t w1) {
    const uint32_t group = 0x10001u * (static_cast<uint32_t>(w0) | static_cast<uint32_t>(w1) << 8);
    return (b)(s{} + group);
  }
  VEC_AVX512_INLINE h maddubs(b u, b w) { return (h)_mm512_maddubs_epi16((__m512i)u, (__m512i)w); }
  VEC_AVX512_INLINE b pack16(h a, h c) { return (b)_mm512_packus_epi16((__m512i)a, (__m512i)c); }
  VEC_AVX512_INLINE b zip_lo(b a, b c) { return (b)_mm512_unpacklo_epi8((__m512i)a, (__m512i)c); }
  VEC_AVX512_INLINE b zip_hi(b a, b c) { return (b)_mm512_unpackhi_epi8((__m512i)a, (__m512i)c); }
};

#else
inline bool vec_cpu_has_avx512() { return false; }
#endif

#endif  // TARVO_PLATFORM_VEC_AVX512_H
