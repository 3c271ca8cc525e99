// SPDX-License-Identifier: Apache-2.0
// Scalar models of the line-scaler kernels, written from their per-byte formulas.
//
// hls_ref gives the three rows that a horizontal kernel writes for one Bayer line pair, whole
// vectors including the padding lanes; vls_ref gives one output row of a vertical window.
#ifndef TARVO_TESTS_REFERENCE_KERNELS_REF_H
#define TARVO_TESTS_REFERENCE_KERNELS_REF_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarvo_if_app.h"

namespace kernels_ref {

enum Plane { kRed = 0, kGreen = 1, kBlue = 2 };

// Where a plane's sample lies in a quad of the given Bayer order (0 to 3): the line (0 first,
// 1 second) and the column (0 byte 2j, 1 byte 2j + 1). Green is the right-hand-column green.
struct SamplePos {
  int line;
  int column;
};
SamplePos sample_pos(tarvo_format_t format, Plane plane);

// The plane's sample of quad j; line1 is the pair's second line.
uint8_t sample(tarvo_format_t format, Plane plane, const uint8_t* line0, const uint8_t* line1,
               size_t j);

// Rows written for one line pair: each 128 * V bytes, V the number of vectors per row.
struct Rows {
  std::vector<uint8_t> plane[3];  // red, green, blue rows
};

// Horizontal kernel of factor 2 (plain demosaic), 4 or 8 (1,3,3,1 and 1,3,6,10,12,12,10,6,3,1
// filters on edge-extended sample rows, truncating shifts, zero lanes in the last vector) for
// in_width Bayer samples per line. Factor 2 reads the lines up to the end of its last vector
// (256 bytes per output vector); factors 4 and 8 read only the first in_width bytes.
Rows hls_ref(int factor, tarvo_format_t format, const uint8_t* line0, const uint8_t* line1,
             uint32_t in_width);

// One step of the horizontal filter of decimation d = 2 or 4 on a 128-sample vector: x[i] is
// cur[i], prev[128 + i] for i < 0 and next[i - 128] for i >= 128. The result is prev_result moved
// down by 128 / d lanes with the 128 / d new outputs in the top lanes.
std::vector<uint8_t> process_ref(int d, const uint8_t* prev, const uint8_t* cur,
                                 const uint8_t* next, const uint8_t* prev_result);

// Vector count of a row of `width` pixels.
inline size_t num_vectors(uint32_t width) { return (static_cast<size_t>(width) + 127) / 128; }

// One output row of a vertical window of factor 1 (copy), 2 (1,3,3,1 >> 3) or 4
// (1,3,6,10,12,12,10,6,3,1 >> 6): window rows rows[0] (top) to rows[n - 1], n = 1, 4 or 10;
// `bytes` output bytes.
std::vector<uint8_t> vls_ref(int factor, const uint8_t* const* rows, size_t bytes);

// The window weights of a vertical factor, top row first, and their shift.
const std::vector<int>& vls_weights(int factor);
int vls_shift(int factor);

}  // namespace kernels_ref

#endif  // TARVO_TESTS_REFERENCE_KERNELS_REF_H
