// SPDX-License-Identifier: Apache-2.0
// The post-processor's 64-byte byte lane set, for processors with AVX-512 VBMI: the 256-entry
// table sits in four registers and one lookup of 64 samples is two two-register byte permutes
// (entries 0 to 127 and 128 to 255, by the low seven bits of each sample) and a blend on bit 7.
// A run of 64 columns within 128 source bytes is gathered by one two-register permute; the
// 32-byte window gathers, the 16 x 16 transposes and the RGB interleave work as in the narrower
// lane sets (vec_byte_lanes.h), per 16-byte quarter where they are per half there. Included only
// by rgb_planar_processor.cpp.
#ifndef TARVO_POST_PROC_RGB_PLANAR_LUT_AVX512_H
#define TARVO_POST_PROC_RGB_PLANAR_LUT_AVX512_H

#include <cstdint>
#include <cstring>

#include "vec_avx512.h"

#if defined(TARVO_VEC_AVX512_VARIANT)

namespace Tarvo {

// The permute indices of the RGB interleave: output vector k (of three, 192 bytes for 64
// pixels) byte j is channel (64 k + j) % 3 of pixel (64 k + j) / 3. `rg` takes red or green
// from a two-register permute of r and g (green at 64 + pixel); `bl` takes blue from a
// one-register permute, kept where bit j of `blue` is set.
struct PpStore3Index {
  uint8_t rg[3][64];
  uint8_t bl[3][64];
  uint64_t blue[3];
  constexpr PpStore3Index() : rg{}, bl{}, blue{} {
    for (int k = 0; k < 3; ++k) {
      for (int j = 0; j < 64; ++j) {
        const int g = 64 * k + j;
        const int pixel = g / 3, channel = g % 3;
        rg[k][j] = static_cast<uint8_t>(channel == 1 ? 64 + pixel : pixel);
        bl[k][j] = static_cast<uint8_t>(pixel);
        if (channel == 2) blue[k] |= uint64_t{1} << j;
      }
    }
  }
};
inline constexpr PpStore3Index kPpStore3Index{};

struct PpLanes64 {
  static constexpr uint32_t kBytes = 64;
  typedef uint8_t b __attribute__((vector_size(64)));

  struct Lut {
    __m512i q[4];  // entries 64 k to 64 k + 63
  };
  VEC_AVX512_INLINE void lut_prepare(Lut& t, const uint8_t* table) {
    for (int k = 0; k < 4; ++k) t.q[k] = _mm512_loadu_si512(table + 64 * k);
  }
  VEC_AVX512_INLINE b lut(const Lut& t, b x) {
    const __m512i i = (__m512i)x;
    const __m512i low = _mm512_permutex2var_epi8(t.q[0], i, t.q[1]);
    const __m512i high = _mm512_permutex2var_epi8(t.q[2], i, t.q[3]);
    return (b)_mm512_mask_blend_epi8(_mm512_movepi8_mask(i), low, high);
  }
  VEC_AVX512_INLINE b loadu(const uint8_t* p) {
    b v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  VEC_AVX512_INLINE void storeu(uint8_t* p, b v) { std::memcpy(p, &v, sizeof v); }
  // Bytes p[2 j + kOdd] for j below kBytes, from the 2 kBytes bytes at p: one two-register byte
  // permute.
  template <bool kOdd>
  VEC_AVX512_INLINE b deal(const uint8_t* p) {
    const __m512i idx = _mm512_loadu_si512(kOdd ? kVecDealIndex.odd : kVecDealIndex.even);
    return (b)_mm512_permutex2var_epi8(_mm512_loadu_si512(p), idx, _mm512_loadu_si512(p + 64));
  }
  VEC_AVX512_INLINE __m128i load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  // The 16 bytes at p[q] + off in quarter q.
  VEC_AVX512_INLINE __m512i quarters(const uint8_t* const* p, int off) {
    __m512i v = _mm512_castsi128_si512(load16(p[0] + off));
    v = _mm512_inserti32x4(v, load16(p[1] + off), 1);
    v = _mm512_inserti32x4(v, load16(p[2] + off), 2);
    return _mm512_inserti32x4(v, load16(p[3] + off), 3);
  }
  // PpLanes16::window in each 16-byte quarter q, from the window at w[q].
  VEC_AVX512_INLINE b window(const uint8_t* const* w, b lo, b hi) {
    return (b)_mm512_or_si512(_mm512_shuffle_epi8(quarters(w, 0), (__m512i)lo),
                              _mm512_shuffle_epi8(quarters(w, 16), (__m512i)hi));
  }
  // Gathers a run of 64 columns from one window of 128 bytes (window()'s four 32-byte windows
  // take eight 16-byte loads and two shuffles).
  static constexpr bool kWideWindow = true;
  // Bytes w[idx[j]] for j below 64, every idx[j] below 128: one two-register byte permute of the
  // 128 bytes at w.
  VEC_AVX512_INLINE b wide_window(const uint8_t* w, b idx) {
    return (b)_mm512_permutex2var_epi8(_mm512_loadu_si512(w), (__m512i)idx,
                                       _mm512_loadu_si512(w + 64));
  }
  // Per 16-byte quarter: bytes 0 to 7 of a and c in turn (a first); or bytes 8 to 15.
  VEC_AVX512_INLINE b zip_lo(b a, b c) { return (b)_mm512_unpacklo_epi8((__m512i)a, (__m512i)c); }
  VEC_AVX512_INLINE b zip_hi(b a, b c) { return (b)_mm512_unpackhi_epi8((__m512i)a, (__m512i)c); }
  VEC_AVX512_INLINE void store3(uint8_t* d, b r, b g, b bl) { store3_as<false>(d, r, g, bl); }
  // The first n (below 64) bytes of v, or pixels of store3, by masked stores, which write
  // nothing past them; and the first n bytes at p by a masked load, zeros after them, which
  // reads nothing past them (a masked-off byte cannot fault).
  VEC_AVX512_INLINE __mmask64 first_bytes(uint32_t n) {
    return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
  }
  VEC_AVX512_INLINE void storeu_first(uint8_t* d, b v, uint32_t n) {
    _mm512_mask_storeu_epi8(d, first_bytes(n), (__m512i)v);
  }
  VEC_AVX512_INLINE void store3_first(uint8_t* d, b r, b g, b bl, uint32_t n) {
    for (uint32_t k = 0; 64 * k < 3 * n; ++k) {
      const __m512i rg = _mm512_permutex2var_epi8(
          (__m512i)r, _mm512_loadu_si512(kPpStore3Index.rg[k]), (__m512i)g);
      const __m512i v = _mm512_mask_permutexvar_epi8(
          rg, kPpStore3Index.blue[k], _mm512_loadu_si512(kPpStore3Index.bl[k]), (__m512i)bl);
      _mm512_mask_storeu_epi8(d + 64 * k, first_bytes(3 * n - 64 * k), v);
    }
  }
  // The first n (1 to 16) bytes of 16-byte quarter kQ of v, at d (a masked store where n is
  // below 16, which writes nothing past them).
  template <int kQ>
  VEC_AVX512_INLINE void store_quarter(uint8_t* d, b v, uint32_t n) {
    const __m128i q = _mm512_maskz_extracti32x4_epi32(0xF, (__m512i)v, kQ);
    if (n >= 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), q);
    } else {
      _mm_mask_storeu_epi8(d, static_cast<__mmask16>((1u << n) - 1), q);
    }
  }
  VEC_AVX512_INLINE b loadu_first(const uint8_t* p, uint32_t n) {
    return (b)_mm512_maskz_loadu_epi8(first_bytes(n), p);
  }
  // store3 and storeu by streaming stores, d and p 64-byte aligned; stream_fence orders them
  // before the stores that follow it.
  VEC_AVX512_INLINE void store3_stream(uint8_t* d, b r, b g, b bl) { store3_as<true>(d, r, g, bl); }
  VEC_AVX512_INLINE void stream(uint8_t* p, b v) {
    _mm512_stream_si512(reinterpret_cast<__m512i*>(p), (__m512i)v);
  }
  VEC_AVX512_INLINE void stream_fence() { _mm_sfence(); }
  template <bool kStream>
  VEC_AVX512_INLINE void store3_as(uint8_t* d, b r, b g, b bl) {
    for (int k = 0; k < 3; ++k) {
      const __m512i rg = _mm512_permutex2var_epi8(
          (__m512i)r, _mm512_loadu_si512(kPpStore3Index.rg[k]), (__m512i)g);
      const __m512i v = _mm512_mask_permutexvar_epi8(
          rg, kPpStore3Index.blue[k], _mm512_loadu_si512(kPpStore3Index.bl[k]), (__m512i)bl);
      if (kStream) {
        _mm512_stream_si512(reinterpret_cast<__m512i*>(d + 64 * k), v);
      } else {
        _mm512_storeu_si512(d + 64 * k, v);
      }
    }
  }
};

}  // namespace Tarvo

#endif  // TARVO_VEC_AVX512_VARIANT

#endif  // TARVO_POST_PROC_RGB_PLANAR_LUT_AVX512_H
