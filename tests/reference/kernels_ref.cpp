// SPDX-License-Identifier: Apache-2.0
#include "kernels_ref.h"

#include <cstdlib>

namespace kernels_ref {

namespace {

// Colours of bytes 2j, 2j + 1 of each line, per order: BGGR B G / G R, RGGB R G / G B,
// GRBG G R / B G, GBRG G B / R G. Green is taken from the right-hand column.
constexpr SamplePos kPos[4][3] = {
    {{1, 1}, {0, 1}, {0, 0}},  // BGGR: red, green, blue
    {{0, 0}, {0, 1}, {1, 1}},  // RGGB
    {{0, 1}, {1, 1}, {1, 0}},  // GRBG
    {{1, 0}, {1, 1}, {0, 1}},  // GBRG
};

}  // namespace

// The order is used directly as the table row. The cast to unsigned turns a negative value into a
// large one, so the single test against 3 stops both ends before the lookup.
SamplePos sample_pos(tarvo_format_t format, Plane plane) {
  const unsigned f = static_cast<unsigned>(format);
  if (f > 3) std::abort();
  return kPos[f][plane];
}

uint8_t sample(tarvo_format_t format, Plane plane, const uint8_t* line0, const uint8_t* line1,
               size_t j) {
  const SamplePos pos = sample_pos(format, plane);
  return (pos.line == 0 ? line0 : line1)[2 * j + static_cast<size_t>(pos.column)];
}

Rows hls_ref(int factor, tarvo_format_t format, const uint8_t* line0, const uint8_t* line1,
             uint32_t in_width) {
  Rows rows;
  if (factor == 2) {
    // Whole vectors are modelled, so the lines must be readable past in_width: a width of 300 has
    // 150 quads, giving 2 vectors, 256 output bytes and 512 bytes read from each line.
    const size_t bytes = 128 * num_vectors(in_width / 2);
    for (int p = 0; p < 3; ++p) {
      rows.plane[p].resize(bytes);
      for (size_t j = 0; j < bytes; ++j)
        rows.plane[p][j] = sample(format, static_cast<Plane>(p), line0, line1, j);
    }
    return rows;
  }
  const int d = factor / 2;  // decimation of the sample rows
  static const int kW2[] = {1, 3, 3, 1};
  static const int kW4[] = {1, 3, 6, 10, 12, 12, 10, 6, 3, 1};
  const int* w = d == 2 ? kW2 : kW4;
  const int taps = d == 2 ? 4 : 10;
  // The taps lie evenly around the d samples being merged: 2k - 1 to 2k + 2 for d = 2, and 4k - 3
  // to 4k + 6 for d = 4. The weights add up to 8 or 64, so the shift brings the sum back to
  // 0..255.
  const int first = d == 2 ? -1 : -3;  // offset of the first tap from sample d * k
  const int shift = d == 2 ? 3 : 6;
  const long quads = in_width / 2;
  const size_t pieces = (in_width + 255) / 256;
  // With in_width 300 and d = 4 there are 2 pieces, hence 64 computed outputs in a 128-byte row;
  // lanes 64 to 127 keep the zeros from assign. Outputs 38 to 63 lie wholly past the 150 quads and
  // repeat the last sample.
  const size_t outputs = pieces * 128 / static_cast<size_t>(d);  // computed outputs
  const size_t bytes = 128 * ((pieces + static_cast<size_t>(d) - 1) / static_cast<size_t>(d));
  for (int p = 0; p < 3; ++p) {
    std::vector<uint8_t> c(static_cast<size_t>(quads));
    for (long j = 0; j < quads; ++j)
      c[static_cast<size_t>(j)] =
          sample(format, static_cast<Plane>(p), line0, line1, static_cast<size_t>(j));
    auto at = [&](long j) {
      return c[static_cast<size_t>(j < 0 ? 0 : j >= quads ? quads - 1 : j)];
    };
    rows.plane[p].assign(bytes, 0);
    for (size_t k = 0; k < outputs; ++k) {
      int sum = 0;
      for (int t = 0; t < taps; ++t) sum += w[t] * at(static_cast<long>(d * k) + first + t);
      rows.plane[p][k] = static_cast<uint8_t>(sum >> shift);
    }
  }
  return rows;
}

std::vector<uint8_t> process_ref(int d, const uint8_t* prev, const uint8_t* cur,
                                 const uint8_t* next, const uint8_t* prev_result) {
  static const int kW2[] = {1, 3, 3, 1};
  static const int kW4[] = {1, 3, 6, 10, 12, 12, 10, 6, 3, 1};
  const int* w = d == 2 ? kW2 : kW4;
  const int taps = d == 2 ? 4 : 10;
  const int first = d == 2 ? -1 : -3;
  const int shift = d == 2 ? 3 : 6;
  // Only the nearest edge of each neighbour is reached: prev[127] and next[0] for d = 2,
  // prev[125..127] and next[0..2] for d = 4.
  auto x = [&](int i) { return i < 0 ? prev[128 + i] : i >= 128 ? next[i - 128] : cur[i]; };
  const int fresh = 128 / d;
  std::vector<uint8_t> out(128);
  // Each step adds 128 / d outputs, so feeding the result back as prev_result for d steps fills
  // the vector with outputs in order, oldest in the low lanes.
  for (int i = 0; i < 128 - fresh; ++i) out[static_cast<size_t>(i)] = prev_result[i + fresh];
  for (int k = 0; k < fresh; ++k) {
    int sum = 0;
    for (int t = 0; t < taps; ++t) sum += w[t] * x(d * k + first + t);
    out[static_cast<size_t>(128 - fresh + k)] = static_cast<uint8_t>(sum >> shift);
  }
  return out;
}

const std::vector<int>& vls_weights(int factor) {
  static const std::vector<int> k1 = {1};
  static const std::vector<int> k2 = {1, 3, 3, 1};
  static const std::vector<int> k4 = {1, 3, 6, 10, 12, 12, 10, 6, 3, 1};
  if (factor == 1) return k1;
  if (factor == 2) return k2;
  if (factor == 4) return k4;
  std::abort();
}

// Unlike vls_weights, this does not reject other factors: anything but 1 or 2 gives 6. vls_ref
// fetches the weights first, so a bad factor aborts there.
int vls_shift(int factor) { return factor == 1 ? 0 : factor == 2 ? 3 : 6; }

std::vector<uint8_t> vls_ref(int factor, const uint8_t* const* rows, size_t bytes) {
  const std::vector<int>& w = vls_weights(factor);
  const int shift = vls_shift(factor);
  std::vector<uint8_t> out(bytes);
  for (size_t x = 0; x < bytes; ++x) {
    int sum = 0;
    for (size_t k = 0; k < w.size(); ++k) sum += w[k] * rows[k][x];
    out[x] = static_cast<uint8_t>(sum >> shift);
  }
  return out;
}

}  // namespace kernels_ref
