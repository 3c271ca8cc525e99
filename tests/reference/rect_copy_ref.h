// SPDX-License-Identifier: Apache-2.0
// Reference model of the strided rectangle copy: the plain row-by-row byte copy, and the plan
// of L2 prefetch requests (one section of rows ahead of the copy).
#ifndef TARVO_TESTS_REFERENCE_RECT_COPY_REF_H
#define TARVO_TESTS_REFERENCE_RECT_COPY_REF_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rect_copy_ref {

// Row r of `src` (src + r * src_stride) to row r of `dst`, byte by byte.
void copy(uint8_t* dst, size_t width, size_t height, size_t dst_stride, const uint8_t* src,
          size_t src_stride);

struct prefetch_t {
  size_t first_row;  // source row the request starts at
  size_t rows;
};

// Prefetch sections of `rows_per_section` rows: section 0 is never requested; while section k
// is copied, section k + 1 is requested, for every section but the last two; then the last
// section is requested (with its own row count) and the last two sections are copied.
struct prefetch_plan_t {
  size_t rows_per_section;  // M
  size_t sections;          // S
  std::vector<prefetch_t> requests;
};

prefetch_plan_t prefetch_plan(size_t width, size_t height);

}  // namespace rect_copy_ref

#endif  // TARVO_TESTS_REFERENCE_RECT_COPY_REF_H
