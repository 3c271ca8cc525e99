// SPDX-License-Identifier: Apache-2.0
// The one rule by which every input deeper than 8 bits becomes 8-bit samples: a sample of 2^k
// levels (a maximum of 2^k - 1: 10-, 12-, 16-bit dumps, .npy, PGM and PPM maxvals 1023, 4095,
// 65535, 16-bit PNG) keeps its top 8 bits; only a maximum that is not 2^k - 1 (a PGM maxval of
// 1000, or below 255) is scaled to 0..255 with rounding. Values above the maximum (stray high
// bits in a container) count as the maximum.
#ifndef TARVO_READERS_DEEP_SAMPLES_H
#define TARVO_READERS_DEEP_SAMPLES_H

#include <cstddef>
#include <cstdint>

namespace tarvo_host {

enum class ByteOrder { kLittle, kBig };

// `n` 16-bit samples at `src` (unaligned, in `order`) of maximum `maxval` (1..65535) to 8 bits.
void reduce_16bit(const uint8_t* src, size_t n, ByteOrder order, uint32_t maxval, uint8_t* dst);
// `n` 8-bit samples of maximum `maxval` (1..255) to 0..255; a copy when maxval is 255.
void reduce_8bit(const uint8_t* src, size_t n, uint32_t maxval, uint8_t* dst);
// `n` unpacked samples of `bits` (8..16) bits each, already below 2^bits.
void reduce_unpacked(const uint16_t* src, size_t n, uint32_t bits, uint8_t* dst);

}  // namespace tarvo_host

#endif  // TARVO_READERS_DEEP_SAMPLES_H
