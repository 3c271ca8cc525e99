// SPDX-License-Identifier: Apache-2.0
#include "reference/rect_copy_ref.h"

#include <algorithm>

namespace rect_copy_ref {

void copy(uint8_t* dst, size_t width, size_t height, size_t dst_stride, const uint8_t* src,
          size_t src_stride) {
  for (size_t r = 0; r < height; ++r)
    for (size_t x = 0; x < width; ++x) dst[r * dst_stride + x] = src[r * src_stride + x];
}

prefetch_plan_t prefetch_plan(size_t width, size_t height) {
  prefetch_plan_t plan{};
  if (width == 0 || height == 0) return plan;
  // A section holds at most 4096 bytes of row data and, from 4 rows on, a quarter of the rows,
  // and at least one row.
  plan.rows_per_section = std::max<size_t>(1, std::min<size_t>(4096 / width, height / 4));
  const size_t m = plan.rows_per_section;
  plan.sections = (height + m - 1) / m;
  for (size_t k = 0; k + 2 < plan.sections; ++k) plan.requests.push_back({(k + 1) * m, m});
  const size_t last_first = (plan.sections - 1) * m;
  plan.requests.push_back({last_first, height - last_first});
  return plan;
}

}  // namespace rect_copy_ref
