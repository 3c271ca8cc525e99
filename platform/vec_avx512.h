// SPDX-License-Identifier: Apache-2.0
// A third code path for the vector kernels on x86 processors with AVX-512 F, BW, VL and VBMI:
// 64-byte vectors, byte permutes across a whole vector (vpermb, vpermi2b) and byte masks.
//
// Built and chosen like the AVX2 path (vec_avx2.h): an entry point compiled with
// VEC_AVX512_ENTRY inlines the whole call tree below it, so only it becomes AVX-512 code, and
// vec_cpu_has_avx512() asks the processor once. TARVO_ISA=avx2 or below turns it off.
#ifndef TARVO_PLATFORM_VEC_AVX512_H
#define TARVO_PLATFORM_VEC_AVX512_H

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

#else
inline bool vec_cpu_has_avx512() { return false; }
#endif

#endif  // TARVO_PLATFORM_VEC_AVX512_H
