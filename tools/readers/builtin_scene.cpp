// SPDX-License-Identifier: Apache-2.0
#include "builtin_scene.h"

#include <cstdint>

#include "mosaic.h"
#include "picture_colour.h"

namespace tarvo_host {

namespace {

// Colour patches, two rows of six: skin tones, sky, foliage, primaries, secondaries, greys.
constexpr uint8_t kPatches[12][3] = {
    {115, 82, 68},   {194, 150, 130}, {98, 122, 157}, {87, 108, 67},
    {133, 128, 177}, {103, 189, 170}, {214, 126, 44}, {56, 61, 150},
    {188, 60, 60},   {70, 148, 73},   {231, 199, 31}, {243, 243, 242},
};

void put(RgbImage& img, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = img.rgb.data() + (static_cast<size_t>(y) * img.width + x) * 3;
  p[0] = r;
  p[1] = g;
  p[2] = b;
}

uint8_t ramp(uint32_t v, uint32_t span) { return static_cast<uint8_t>(v * 255u / span); }

void put_display(RgbImage& img, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
  // The sensor values that the library's white balance and gamma turn into the colour meant.
  put(img, x, y, sensor_for_display(0, r), sensor_for_display(1, g), sensor_for_display(2, b));
}

}  // namespace

RgbImage builtin_scene() {
  RgbImage img;
  img.width = kBuiltinWidth;
  img.height = kBuiltinHeight;
  img.rgb.assign(static_cast<size_t>(img.width) * img.height * 3, 6);
  const uint32_t w = img.width;

  // Rows 0..431: the patches, 300x200 each with 20-pixel gaps, on dark grey.
  for (uint32_t y = 0; y < 432; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t px = (x >= 30) ? (x - 30) / 310 : 6;
      const uint32_t py = (y >= 16) ? (y - 16) / 210 : 2;
      const bool inside =
          x >= 30 && y >= 16 && px < 6 && py < 2 && (x - 30) % 310 < 300 && (y - 16) % 210 < 200;
      if (inside) {
        const uint8_t* c = kPatches[py * 6 + px];
        put_display(img, x, y, c[0], c[1], c[2]);
      }
    }
  }
  // Rows 432..719: four horizontal ramps (red, green, blue, grey), 72 rows each, over the
  // sensor's whole range so that the output shows where each channel clips.
  for (uint32_t y = 432; y < 720; ++y) {
    const uint32_t band = (y - 432) / 72;
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t v = ramp(x, w - 1);
      put(img, x, y, band == 0 || band == 3 ? v : 0, band == 1 || band == 3 ? v : 0,
          band == 2 || band == 3 ? v : 0);
    }
  }
  // Rows 720..1079, left: a zone plate whose ring frequency grows with the radius.
  for (uint32_t y = 720; y < kBuiltinHeight; ++y) {
    for (uint32_t x = 0; x < 720; ++x) {
      const int32_t dx = static_cast<int32_t>(x) - 360;
      const int32_t dy = static_cast<int32_t>(y) - 900;
      // Phase r^2 / 256 turns; a triangle wave of it keeps everything in integers.
      const uint32_t phase = static_cast<uint32_t>(dx * dx + dy * dy) & 0xFFu;
      const uint8_t v = static_cast<uint8_t>(phase < 128 ? phase * 2 : (255 - phase) * 2);
      put_display(img, x, y, v, v, v);
    }
  }
  // Rows 720..1079, right: line gratings with periods 2 to 16 pixels, vertical above and
  // horizontal below, then colour diagonals.
  for (uint32_t y = 720; y < kBuiltinHeight; ++y) {
    for (uint32_t x = 720; x < w; ++x) {
      const uint32_t col = (x - 720) / 150;  // 0..7
      uint8_t r = 0, g = 0, b = 0;
      if (col < 6) {
        const uint32_t period = 2u << (col % 3);  // 2, 4, 8
        const uint32_t t = (y < 900 ? x : y) / (period / 2);
        const uint8_t v = (t & 1u) ? 230 : 25;
        r = g = b = v;
        if (col >= 3) {  // the same gratings in colour: red on cyan
          g = b = static_cast<uint8_t>(255 - v);
        }
      } else {
        const uint32_t d = ((x + y) / 6) % 3;
        r = d == 0 ? 220 : 30;
        g = d == 1 ? 220 : 30;
        b = d == 2 ? 220 : 30;
      }
      put_display(img, x, y, r, g, b);
    }
  }
  return img;
}

Mosaic builtin_frame() { return mosaic_rgb(builtin_scene(), TARVO_FORMAT_BAYER_BGGR); }

}  // namespace tarvo_host
