// SPDX-License-Identifier: Apache-2.0
// The widest code path that the library may use, for tests and comparisons: the environment
// variable TARVO_ISA, read once per process, names it.
//
//   TARVO_ISA=avx512   every path the processor runs (the default)
//   TARVO_ISA=avx2     no AVX-512 path
//   TARVO_ISA=sse2     no AVX2 or AVX-512 path: the kernels' 16-byte vector code, and the
//                      post-processor's 16-byte rows where they are built in
//   TARVO_ISA=generic  the kernels' 16-byte vector code and the post-processor's scalar rows
//
// Any other value, or none, allows every path. A path is still taken only where it is built in
// and the processor has it; the bytes are the same on every path.
#ifndef TARVO_PLATFORM_VEC_ISA_H
#define TARVO_PLATFORM_VEC_ISA_H

#include <cstdlib>
#include <cstring>

namespace Tarvo {

enum class IsaLevel : int { kGeneric = 0, kSse2 = 1, kAvx2 = 2, kAvx512 = 3 };

// The level that TARVO_ISA allows (kAvx512 when it is unset or unknown).
inline IsaLevel isa_level_allowed() {
  static const IsaLevel level = [] {
    const char* v = std::getenv("TARVO_ISA");
    if (v == nullptr) return IsaLevel::kAvx512;
    if (std::strcmp(v, "generic") == 0) return IsaLevel::kGeneric;
    if (std::strcmp(v, "sse2") == 0) return IsaLevel::kSse2;
    if (std::strcmp(v, "avx2") == 0) return IsaLevel::kAvx2;
    return IsaLevel::kAvx512;
  }();
  return level;
}

inline bool isa_allows(IsaLevel level) {
  return static_cast<int>(isa_level_allowed()) >= static_cast<int>(level);
}

}  // namespace Tarvo

#endif  // TARVO_PLATFORM_VEC_ISA_H
