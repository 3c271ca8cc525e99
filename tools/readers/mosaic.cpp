// SPDX-License-Identifier: Apache-2.0
#include "mosaic.h"

#include <cstring>

namespace tarvo_host {

namespace {

// Looks up Bayer orders by name, format or 2x2 block, and cuts an RGB picture down to a mosaic.
// Every function here rests on the kOrders table: the parsers scan it by name or by channel block,
// and the other lookups go through find_order. mosaic_rgb takes its four channel numbers from
// bayer_channel once and then repeats them over the whole picture.
struct OrderName {
  const char* lower;
  const char* upper;
  tarvo_format_t order;
  int channels[4];  // (0,0) (1,0) (0,1) (1,1) as (x, y)
};

constexpr OrderName kOrders[] = {
    {"bggr", "BGGR", TARVO_FORMAT_BAYER_BGGR, {2, 1, 1, 0}},
    {"rggb", "RGGB", TARVO_FORMAT_BAYER_RGGB, {0, 1, 1, 2}},
    {"grbg", "GRBG", TARVO_FORMAT_BAYER_GRBG, {1, 0, 2, 1}},
    {"gbrg", "GBRG", TARVO_FORMAT_BAYER_GBRG, {1, 2, 0, 1}},
};

// Null for a format that is not in kOrders; the callers turn that into "?" or -1.
const OrderName* find_order(tarvo_format_t order) {
  for (const OrderName& o : kOrders) {
    if (o.order == order) return &o;
  }
  return nullptr;
}

}  // namespace

bool parse_bayer_order(const std::string& name, tarvo_format_t& order) {
  for (const OrderName& o : kOrders) {
    if (name == o.lower || name == o.upper) {
      order = o.order;
      return true;
    }
  }
  return false;
}

const char* bayer_order_name(tarvo_format_t order) {
  const OrderName* o = find_order(order);
  return o != nullptr ? o->upper : "?";
}

int bayer_channel(tarvo_format_t order, uint32_t x, uint32_t y) {
  const OrderName* o = find_order(order);
  // The low bits of x and y pick the cell of the repeating block: for BGGR, (3, 2) gives index 1,
  // which is green.
  return o != nullptr ? o->channels[(y & 1u) * 2 + (x & 1u)] : -1;
}

bool bayer_order_from_block(int c00, int c01, int c10, int c11, tarvo_format_t& order) {
  for (const OrderName& o : kOrders) {
    if (o.channels[0] == c00 && o.channels[1] == c01 && o.channels[2] == c10 &&
        o.channels[3] == c11) {
      order = o.order;
      return true;
    }
  }
  return false;
}

// `order` must be one of kOrders, because the -1 of bayer_channel would be used as an offset into
// the pixel.
Mosaic mosaic_rgb(const RgbImage& image, tarvo_format_t order) {
  Mosaic m;
  m.width = image.width;
  m.height = image.height;
  m.order = order;
  m.samples.resize(static_cast<size_t>(image.width) * image.height);
  const int c[4] = {bayer_channel(order, 0, 0), bayer_channel(order, 1, 0),
                    bayer_channel(order, 0, 1), bayer_channel(order, 1, 1)};
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* src = image.rgb.data() + static_cast<size_t>(y) * image.width * 3;
    uint8_t* dst = m.samples.data() + static_cast<size_t>(y) * image.width;
    const int* row = c + (y & 1u) * 2;
    for (uint32_t x = 0; x < image.width; ++x) dst[x] = src[x * 3 + row[x & 1u]];
  }
  return m;
}

}  // namespace tarvo_host
