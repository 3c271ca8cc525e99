// SPDX-License-Identifier: Apache-2.0
#include "deep_samples.h"

#include <cstring>
#include <vector>

#include "convert/deep_rows.h"

namespace tarvo_host {

namespace {

// k when maxval is 2^k - 1, else 0.
uint32_t level_bits(uint32_t maxval) {
  return maxval != 0 && (maxval & (maxval + 1)) == 0
             ? static_cast<uint32_t>(__builtin_popcount(maxval))
             : 0;
}

// The scaled rule, as a table over every value up to the maximum.
std::vector<uint8_t> scale_table(uint32_t maxval) {
  std::vector<uint8_t> t(size_t{maxval} + 1);
  for (uint32_t v = 0; v <= maxval; ++v)
    t[v] = static_cast<uint8_t>((v * 255u + maxval / 2) / maxval);
  return t;
}

template <bool kBig>
void table_16bit(const uint8_t* src, size_t n, uint16_t maxval, const uint8_t* table,
                 uint8_t* dst) {
  for (size_t i = 0; i < n; ++i) {
    uint16_t v;
    std::memcpy(&v, src + 2 * i, 2);
    if (kBig) v = __builtin_bswap16(v);
    dst[i] = table[v > maxval ? maxval : v];
  }
}

}  // namespace

void reduce_16bit(const uint8_t* src, size_t n, ByteOrder order, uint32_t maxval, uint8_t* dst) {
  const bool big = order == ByteOrder::kBig;
  const uint32_t k = level_bits(maxval);
  if (k >= 9) {
    // min(v, 2^k - 1) >> (k - 8) is the converter's reduction of deep samples.
    Tarvo::deep_row_kernel()(src, n, k - 8, big, dst);
    return;
  }
  const uint16_t max = static_cast<uint16_t>(maxval);
  const std::vector<uint8_t> table = scale_table(maxval);
  if (big) {
    table_16bit<true>(src, n, max, table.data(), dst);
  } else {
    table_16bit<false>(src, n, max, table.data(), dst);
  }
}

void reduce_8bit(const uint8_t* src, size_t n, uint32_t maxval, uint8_t* dst) {
  if (maxval >= 255) {
    std::memcpy(dst, src, n);
    return;
  }
  const std::vector<uint8_t> table = scale_table(maxval);
  for (size_t i = 0; i < n; ++i) dst[i] = table[src[i] > maxval ? maxval : src[i]];
}

void reduce_unpacked(const uint16_t* src, size_t n, uint32_t bits, uint8_t* dst) {
  if (bits >= 9) {
    // Values below 2^bits in the processor's (little-endian) order: the same kernel.
    Tarvo::deep_row_kernel()(reinterpret_cast<const uint8_t*>(src), n, bits - 8, false, dst);
    return;
  }
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i]);
}

}  // namespace tarvo_host
