// SPDX-License-Identifier: Apache-2.0
// Byte lane sets of the post-processor's row kernels: a 256-entry byte table applied to a
// vector of samples, a gather of bytes from a 32-byte source window by precomputed indices, the
// transpose of 16 x 16 byte blocks, and the interleaving store of three planes' vectors as RGB
// triples.
//
// PpLanes16 works on 16-byte vectors where the compiler has byte shuffles: SSE4.1 (byte shuffle
// and byte blend) or NEON (table lookups of up to 64 bytes). PpLanes32 works on 32-byte vectors
// with AVX2; it is built by an optimising GCC on x86 only and chosen at run time (see
// vec_avx2.h). Every lane set gives the same bytes as the scalar loops.
#ifndef TARVO_PLATFORM_VEC_BYTE_LANES_H
#define TARVO_PLATFORM_VEC_BYTE_LANES_H

#include <cstdint>
#include <cstring>

#include "vec_avx2.h"

#if !defined(TARVO_VEC_GENERIC) && defined(__aarch64__) && defined(__ARM_NEON)
#define TARVO_PP_LANES16 1
#define TARVO_PP_NEON 1
#include <arm_neon.h>
#elif !defined(TARVO_VEC_GENERIC) && defined(__SSE4_1__)
#define TARVO_PP_LANES16 1
#include <smmintrin.h>
#endif

// Index of a window byte that selects nothing: a byte shuffle gives 0 for it.
constexpr uint8_t kPpNoByte = 0x80;

// Stores 16 bytes at d; kStream: a streaming store (x86; d 16-byte aligned), which writes the
// line without reading it first and leaves it out of the caches.
template <bool kStream>
VEC_INLINE void pp_store16(uint8_t* d, vec16_t v) {
#if defined(__SSE2__)
  if (kStream) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(d), (__m128i)v);
    return;
  }
#endif
  vec16_storeu(d, v);
}

// Stores the 16 RGB triples (r[i], g[i], b[i]) at d, 48 bytes (by streaming stores as
// pp_store16 says). Constant two-vector shuffles, which both compilers lower to byte shuffles.
template <bool kStream = false>
VEC_INLINE void pp_store3_16(uint8_t* d, vec16_t r, vec16_t g, vec16_t b) {
// Output byte k of the 48 is channel k % 3 of pixel k / 3. First red and green into place
// (blue's places take lane 0), then blue.
#define PP_RG_IDX(k) ((k) % 3 == 0 ? (k) / 3 : (k) % 3 == 1 ? 16 + (k) / 3 : 0)
#define PP_B_IDX(k) ((k) % 3 == 2 ? 16 + (k) / 3 : (k) % 16)
  const vec16_t rg0 = __builtin_shufflevector(r, g, VEC_SEQ16(PP_RG_IDX, 0));
  const vec16_t rg1 = __builtin_shufflevector(r, g, VEC_SEQ16(PP_RG_IDX, 16));
  const vec16_t rg2 = __builtin_shufflevector(r, g, VEC_SEQ16(PP_RG_IDX, 32));
  pp_store16<kStream>(d, __builtin_shufflevector(rg0, b, VEC_SEQ16(PP_B_IDX, 0)));
  pp_store16<kStream>(d + 16, __builtin_shufflevector(rg1, b, VEC_SEQ16(PP_B_IDX, 16)));
  pp_store16<kStream>(d + 32, __builtin_shufflevector(rg2, b, VEC_SEQ16(PP_B_IDX, 32)));
#undef PP_RG_IDX
#undef PP_B_IDX
}

#if defined(TARVO_PP_LANES16) && !defined(TARVO_PP_NEON) || defined(TARVO_VEC_AVX2_VARIANT)
// A 256-entry byte table as sixteen 16-byte rows t[k] (entries 16 k to 16 k + 15, repeated in
// each 16-byte half of a vector), looked up for every byte of x with byte shuffles: a shuffle
// reads the low four bits of an index and gives 0 where its bit 7 is set, the bits between
// unread. So rows k and k + 8 give their entry for the low nibble of x or 0 as bit 7 of x says,
// and one OR joins them; a tree of blends on bits 4, 5 and 6 of x then keeps the row that the
// high nibble names. L provides the shuffle and blend_bit<s> (p1 where bit 7 - s of x is set).
template <class L>
inline typename L::b pp_lut_rows(const typename L::b (&t)[16], typename L::b x) {
  typedef typename L::b b;
  const b na = x ^ static_cast<uint8_t>(0x80);
  b p[8];
  _Pragma("GCC unroll 8") for (int k = 0; k < 8; ++k) {
    p[k] = L::shuffle(t[k], x) | L::shuffle(t[k + 8], na);
  }
  _Pragma("GCC unroll 4") for (int k = 0; k < 4; ++k) {
    p[k] = L::template blend_bit<3>(p[2 * k], p[2 * k + 1], x);
  }
  p[0] = L::template blend_bit<2>(p[0], p[1], x);
  p[1] = L::template blend_bit<2>(p[2], p[3], x);
  return L::template blend_bit<1>(p[0], p[1], x);
}

#endif

// Transposes the 16 x 16 byte block in each 16-byte half of v[0] to v[15]: byte k of v[j]
// becomes byte j of v[k]. Each round interleaves v[i] with v[i + 8] into v[2 i] and v[2 i + 1],
// which rotates the 8-bit position (row, byte) of every sample by one bit; four rounds swap
// row and byte.
template <class L>
inline void pp_transpose16(typename L::b (&v)[16]) {
  typedef typename L::b b;
  _Pragma("GCC unroll 4") for (int round = 0; round < 4; ++round) {
    b t[16];
    _Pragma("GCC unroll 8") for (int i = 0; i < 8; ++i) {
      t[2 * i] = L::zip_lo(v[i], v[i + 8]);
      t[2 * i + 1] = L::zip_hi(v[i], v[i + 8]);
    }
    _Pragma("GCC unroll 16") for (int i = 0; i < 16; ++i) v[i] = t[i];
  }
}

#if defined(TARVO_PP_LANES16)
struct PpLanes16 {
  static constexpr uint32_t kBytes = 16;
  typedef vec16_t b;

#if defined(TARVO_PP_NEON)
  // The table as four 64-byte quarters.
  struct Lut {
    uint8x16x4_t q[4];
  };
  VEC_INLINE void lut_prepare(Lut& t, const uint8_t* table) {
    for (int k = 0; k < 4; ++k) t.q[k] = vld1q_u8_x4(table + 64 * k);
  }
  // Quarter k looks up x - 64 k; indices past its 64 bytes keep the lane's earlier value.
  VEC_INLINE b lut(const Lut& t, b x) {
    const uint8x16_t v = (uint8x16_t)x;
    uint8x16_t r = vqtbl4q_u8(t.q[0], v);
    r = vqtbx4q_u8(r, t.q[1], vsubq_u8(v, vdupq_n_u8(64)));
    r = vqtbx4q_u8(r, t.q[2], vsubq_u8(v, vdupq_n_u8(128)));
    r = vqtbx4q_u8(r, t.q[3], vsubq_u8(v, vdupq_n_u8(192)));
    return (b)r;
  }
  // Byte i of t at idx[i], 0 where idx[i] is kPpNoByte.
  VEC_INLINE b shuffle(b t, b idx) { return (b)vqtbl1q_u8((uint8x16_t)t, (uint8x16_t)idx); }
  VEC_INLINE void store3(uint8_t* d, b r, b g, b bl) {
    uint8x16x3_t v;
    v.val[0] = (uint8x16_t)r;
    v.val[1] = (uint8x16_t)g;
    v.val[2] = (uint8x16_t)bl;
    vst3q_u8(d, v);
  }
  // No streaming stores here: the plain ones.
  VEC_INLINE void store3_stream(uint8_t* d, b r, b g, b bl) { store3(d, r, g, bl); }
  VEC_INLINE void stream(uint8_t* p, b v) { vec16_storeu(p, v); }
  VEC_INLINE void stream_fence() {}
  // Bytes 0 to 7 of a and c in turn (a first); or bytes 8 to 15.
  VEC_INLINE b zip_lo(b a, b c) { return (b)vzip1q_u8((uint8x16_t)a, (uint8x16_t)c); }
  VEC_INLINE b zip_hi(b a, b c) { return (b)vzip2q_u8((uint8x16_t)a, (uint8x16_t)c); }
#else
  // The table as sixteen 16-byte rows, row k holding entries 16 k to 16 k + 15.
  struct Lut {
    b t[16];
  };
  VEC_INLINE void lut_prepare(Lut& t, const uint8_t* table) {
    for (int k = 0; k < 16; ++k) t.t[k] = vec16_loadu(table + 16 * k);
  }
  VEC_INLINE b lut(const Lut& t, b x) { return pp_lut_rows<PpLanes16>(t.t, x); }
  // p1 where bit 7 - kShift of x is set, else p0: kShift doublings of every byte move that bit
  // to bit 7, which the blend reads. Additions, not shifts: on AMD Zen cores (a pipeline model
  // of Zen 3) a shift takes one of the two vector pipes that the lookup's 16 shuffles keep
  // busy, while an addition runs on any of the four.
  template <int kShift>
  VEC_INLINE b blend_bit(b p0, b p1, b x) {
    for (int k = 0; k < kShift; ++k) x += x;
    return (b)_mm_blendv_epi8((__m128i)p0, (__m128i)p1, (__m128i)x);
  }
  VEC_INLINE b shuffle(b t, b idx) { return (b)_mm_shuffle_epi8((__m128i)t, (__m128i)idx); }
  VEC_INLINE void store3(uint8_t* d, b r, b g, b bl) { pp_store3_16(d, r, g, bl); }
  // store3 and storeu by streaming stores, d and p 16-byte aligned; stream_fence orders them
  // before the stores that follow it.
  VEC_INLINE void store3_stream(uint8_t* d, b r, b g, b bl) { pp_store3_16<true>(d, r, g, bl); }
  VEC_INLINE void stream(uint8_t* p, b v) { pp_store16<true>(p, v); }
  VEC_INLINE void stream_fence() { _mm_sfence(); }
  VEC_INLINE b zip_lo(b a, b c) { return (b)_mm_unpacklo_epi8((__m128i)a, (__m128i)c); }
  VEC_INLINE b zip_hi(b a, b c) { return (b)_mm_unpackhi_epi8((__m128i)a, (__m128i)c); }
#endif

  VEC_INLINE b loadu(const uint8_t* p) { return vec16_loadu(p); }
  VEC_INLINE void storeu(uint8_t* p, b v) { vec16_storeu(p, v); }
  // Bytes p[2 j + kOdd] for j below kBytes, from the 2 kBytes bytes at p.
  template <bool kOdd>
  VEC_INLINE b deal(const uint8_t* p) {
    const b a = loadu(p), c = loadu(p + 16);
    return kOdd ? vec16_odd(a, c) : vec16_even(a, c);
  }
  // Byte i is w[0][lo[i]] or w[0][16 + hi[i]] of the 32 bytes at w[0]: for each i one of lo[i],
  // hi[i] is below 16 and the other kPpNoByte.
  VEC_INLINE b window(const uint8_t* const* w, b lo, b hi) {
    return shuffle(loadu(w[0]), lo) | shuffle(loadu(w[0] + 16), hi);
  }
};
#endif  // TARVO_PP_LANES16

#if defined(TARVO_VEC_AVX2_VARIANT)
struct PpLanes32 {
  static constexpr uint32_t kBytes = 32;
  typedef uint8_t b __attribute__((vector_size(32)));

  // Sixteen 16-byte rows of the table, each in both halves of a vector.
  struct Lut {
    b t[16];
  };
  VEC_AVX2_INLINE void lut_prepare(Lut& t, const uint8_t* table) {
    for (int k = 0; k < 16; ++k) {
      t.t[k] = (b)_mm256_broadcastsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * k)));
    }
  }
  // As PpLanes16::lut on x86, in both halves at once.
  VEC_AVX2_INLINE b lut(const Lut& t, b x) { return pp_lut_rows<PpLanes32>(t.t, x); }
  VEC_AVX2_INLINE b shuffle(b t, b idx) { return (b)_mm256_shuffle_epi8((__m256i)t, (__m256i)idx); }
  // As PpLanes16::blend_bit.
  template <int kShift>
  VEC_AVX2_INLINE b blend_bit(b p0, b p1, b x) {
    for (int k = 0; k < kShift; ++k) x += x;
    return (b)_mm256_blendv_epi8((__m256i)p0, (__m256i)p1, (__m256i)x);
  }
  VEC_AVX2_INLINE b loadu(const uint8_t* p) {
    b v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  VEC_AVX2_INLINE void storeu(uint8_t* p, b v) { std::memcpy(p, &v, sizeof v); }
  // Bytes p[2 j + kOdd] for j below kBytes, from the 2 kBytes bytes at p: each 16-bit lane's
  // byte, packed per half, the halves' quarters put in order.
  template <bool kOdd>
  VEC_AVX2_INLINE b deal(const uint8_t* p) {
    __m256i a = (__m256i)loadu(p), c = (__m256i)loadu(p + 32);
    if (kOdd) {
      a = _mm256_srli_epi16(a, 8);
      c = _mm256_srli_epi16(c, 8);
    } else {
      const __m256i low = _mm256_set1_epi16(0xff);
      a = _mm256_and_si256(a, low);
      c = _mm256_and_si256(c, low);
    }
    return (b)_mm256_permute4x64_epi64(_mm256_packus_epi16(a, c), 0xd8);
  }
  // PpLanes16::window in each 16-byte half, the first from the window at w[0], the second
  // from that at w[1].
  VEC_AVX2_INLINE b window(const uint8_t* const* w, b lo, b hi) {
    const __m128i* w0 = reinterpret_cast<const __m128i*>(w[0]);
    const __m128i* w1 = reinterpret_cast<const __m128i*>(w[1]);
    const __m256i first = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(w0)),
                                                  _mm_loadu_si128(w1), 1);
    const __m256i second = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(w0 + 1)),
                                                   _mm_loadu_si128(w1 + 1), 1);
    return (b)_mm256_or_si256(_mm256_shuffle_epi8(first, (__m256i)lo),
                              _mm256_shuffle_epi8(second, (__m256i)hi));
  }
  // Per 16-byte half: bytes 0 to 7 of a and c in turn (a first); or bytes 8 to 15.
  VEC_AVX2_INLINE b zip_lo(b a, b c) { return (b)_mm256_unpacklo_epi8((__m256i)a, (__m256i)c); }
  VEC_AVX2_INLINE b zip_hi(b a, b c) { return (b)_mm256_unpackhi_epi8((__m256i)a, (__m256i)c); }
  VEC_AVX2_INLINE void store3(uint8_t* d, b r, b g, b bl) { store3_as<false>(d, r, g, bl); }
  // store3 and storeu by streaming stores, d and p 32-byte aligned; stream_fence orders them
  // before the stores that follow it.
  VEC_AVX2_INLINE void store3_stream(uint8_t* d, b r, b g, b bl) { store3_as<true>(d, r, g, bl); }
  VEC_AVX2_INLINE void stream(uint8_t* p, b v) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(p), (__m256i)v);
  }
  VEC_AVX2_INLINE void stream_fence() { _mm_sfence(); }
  template <bool kStream>
  VEC_AVX2_INLINE void store3_as(uint8_t* d, b r, b g, b bl) {
    const vec16_t r0 = __builtin_shufflevector(r, r, VEC_SEQ16(VEC_SAME_IDX, 0));
    const vec16_t g0 = __builtin_shufflevector(g, g, VEC_SEQ16(VEC_SAME_IDX, 0));
    const vec16_t b0 = __builtin_shufflevector(bl, bl, VEC_SEQ16(VEC_SAME_IDX, 0));
    const vec16_t r1 = __builtin_shufflevector(r, r, VEC_SEQ16(VEC_SAME_IDX, 16));
    const vec16_t g1 = __builtin_shufflevector(g, g, VEC_SEQ16(VEC_SAME_IDX, 16));
    const vec16_t b1 = __builtin_shufflevector(bl, bl, VEC_SEQ16(VEC_SAME_IDX, 16));
    pp_store3_16<kStream>(d, r0, g0, b0);
    pp_store3_16<kStream>(d + 48, r1, g1, b1);
  }
};
#endif  // TARVO_VEC_AVX2_VARIANT

#endif  // TARVO_PLATFORM_VEC_BYTE_LANES_H
