// SPDX-License-Identifier: Apache-2.0
#include "picture_colour.h"

#include <cmath>
#include <cstdlib>

#include "tarvo_convert.h"

namespace tarvo_host {

namespace {

// The library's tables, fetched once.
struct BuiltinTables {
  tarvo_white_balance_t wb[3];
  // Three tables of 256 entries, one after the other: channel c starts at 256 * c.
  uint8_t gamma[3 * 256];

  BuiltinTables() {
    tarvo_default_white_balance(wb);
    tarvo_default_gamma(gamma);
  }
};

// Filled on the first call and kept for good, so the library's two queries must be callable before
// any colour function here is used.
const BuiltinTables& builtin_tables() {
  static const BuiltinTables tables;
  return tables;
}

// min(((max(v - sub, 0) * gain) >> shift) + add, 255), the library's white-balance formula.
uint8_t white_balance(int channel, uint32_t sensor) {
  const tarvo_white_balance_t& wb = builtin_tables().wb[channel];
  // The values are unsigned, so without the test a sensor value below `sub` would wrap to a huge
  // one.
  const uint32_t t = sensor > wb.sub ? sensor - wb.sub : 0;
  // Shifting a 32-bit value by 32 or more is undefined in C++, so such a shift counts as a gain of
  // zero.
  const uint32_t v = (wb.shift < 32 ? (t * wb.gain) >> wb.shift : 0) + wb.add;
  return static_cast<uint8_t>(v < 255 ? v : 255);
}

uint8_t gamma(int channel, uint8_t balanced) {
  return builtin_tables().gamma[256 * channel + balanced];
}

// Tries all 256 sensor values for each display value, since rounding and the clamp at 255 leave
// the forward path with no exact inverse.
struct InverseTables {
  uint8_t sensor[3][256];

  InverseTables() {
    for (int c = 0; c < 3; ++c) {
      for (int d = 0; d < 256; ++d) {
        // What the inverse gamma asks for before the gains, in 1/256 steps of a level.
        const double want = static_cast<double>(d) * d / 256.0;
        int best = 0;
        // Above the largest possible difference of 255, so s = 0 is always taken as the first
        // candidate.
        int best_err = 256;
        double best_lin = 1e9;
        for (int s = 0; s < 256; ++s) {
          const int err = std::abs(builtin_colour(c, static_cast<uint8_t>(s)) - d);
          const double lin = std::fabs(white_balance(c, static_cast<uint32_t>(s)) - want);
          // Equal output errors are settled by the distance to `want`: for d = 128 that is 64. If
          // this ties too, the lowest s stays.
          if (err < best_err || (err == best_err && lin < best_lin)) {
            best = s;
            best_err = err;
            best_lin = lin;
          }
        }
        sensor[c][d] = static_cast<uint8_t>(best);
      }
    }
  }
};

const InverseTables& inverse_tables() {
  static const InverseTables tables;
  return tables;
}

}  // namespace

uint8_t builtin_colour(int channel, uint8_t sensor) {
  return gamma(channel, white_balance(channel, sensor));
}

uint8_t sensor_for_display(int channel, uint8_t display) {
  return inverse_tables().sensor[channel][display];
}

void picture_to_sensor(RgbImage& image) {
  const InverseTables& t = inverse_tables();
  uint8_t* p = image.rgb.data();
  for (size_t i = 0, n = image.rgb.size() / 3; i < n; ++i, p += 3) {
    p[0] = t.sensor[0][p[0]];
    p[1] = t.sensor[1][p[1]];
    p[2] = t.sensor[2][p[2]];
  }
}

}  // namespace tarvo_host
