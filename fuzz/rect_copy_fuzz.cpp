// SPDX-License-Identifier: Apache-2.0
// Fuzz target of opt_memcpy_rect: random sizes, strides and alignments of both rectangles.
// The source may be read only in the aligned 128-byte blocks that hold a byte of one of its
// rows, the destination written only in its rows; everything else is poisoned. The copy must
// equal the row-by-row byte copy of the reference model and leave every other byte alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_memory.h"
#include "reference/rect_copy_ref.h"
#include "utils/opt_mem/corva/opt_mem.h"

namespace {

constexpr size_t kAlign = 128;
constexpr uint8_t kDstFill = 0xA5;

size_t align_down(size_t x) { return x & ~(kAlign - 1); }
size_t align_up(size_t x) { return (x + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  // Widths past 4096 give one row per prefetch section; heights up to 300 give many sections.
  const size_t width = fdp.ConsumeIntegralInRange<size_t>(0, 5200);
  const size_t height = fdp.ConsumeIntegralInRange<size_t>(0, 300);
  const size_t dst_off = fdp.ConsumeIntegralInRange<size_t>(0, kAlign - 1);
  const size_t src_off = fdp.ConsumeIntegralInRange<size_t>(0, kAlign - 1);
  const size_t dst_stride = width + fdp.ConsumeIntegralInRange<size_t>(0, 300);
  const size_t src_stride = width + fdp.ConsumeIntegralInRange<size_t>(0, 300);
  const std::vector<uint8_t> pattern = fdp.ConsumeRemainingBytes<uint8_t>();
  if (height > 0 && (height - 1) * (dst_stride + src_stride) > (size_t{1} << 19)) return 0;

  const size_t rows = width == 0 ? 0 : height;
  const size_t src_span = rows == 0 ? 0 : src_off + (rows - 1) * src_stride + width;
  const size_t dst_span = rows == 0 ? 0 : dst_off + (rows - 1) * dst_stride + width;
  Arena src(align_up(src_span), 0);
  Arena dst(dst_span, kDstFill);
  uint8_t* const src_p = src.base() + src_off;
  uint8_t* const dst_p = dst.base() + dst_off;

  for (size_t i = 0, j = 0; i < src.size(); ++i) {
    src.base()[i] = pattern.empty() ? static_cast<uint8_t>(i * 131u + 7u)
                                    : static_cast<uint8_t>(pattern[j] + (i >> 8));
    if (!pattern.empty() && ++j == pattern.size()) j = 0;
  }
  for (size_t r = 0; r < rows; ++r) {
    const size_t row = src_off + r * src_stride;
    src.allow(align_down(row), align_up(row + width) - align_down(row));
    dst.allow(dst_off + r * dst_stride, width);
  }
  const std::vector<uint8_t> src_before(src.base(), src.base() + src.size());
  std::vector<uint8_t> expected(dst.base(), dst.base() + dst.size());
  if (rows > 0)
    rect_copy_ref::copy(expected.data() + dst_off, width, height, dst_stride, src_p, src_stride);

  src.seal();
  dst.seal();
  void* const ret = opt_memcpy_rect(dst_p, width, height, dst_stride, src_p, src_stride);
  src.unseal();
  dst.unseal();

  FUZZ_CHECK(ret == dst_p);
  FUZZ_CHECK(std::equal(expected.begin(), expected.end(), dst.base()));
  FUZZ_CHECK(std::equal(src_before.begin(), src_before.end(), src.base()));
  return 0;
}
