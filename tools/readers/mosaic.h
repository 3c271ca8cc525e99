// SPDX-License-Identifier: Apache-2.0
// Bayer orders by name and the mosaicing of RGB pictures.
#ifndef TARVO_HOST_MOSAIC_H
#define TARVO_HOST_MOSAIC_H

#include <cstdint>
#include <string>

#include "image.h"

namespace tarvo_host {

// "bggr", "rggb", "grbg", "gbrg"; false for anything else.
bool parse_bayer_order(const std::string& name, tarvo_format_t& order);
// Upper-case name of a Bayer order ("BGGR"), "?" for other formats.
const char* bayer_order_name(tarvo_format_t order);

// Channel (0 red, 1 green, 2 blue) that `order` places at column x, row y.
int bayer_channel(tarvo_format_t order, uint32_t x, uint32_t y);

// The Bayer order whose top-left 2x2 block holds these channels (row 0: c00 c01, row 1: c10
// c11); false when the block is not one red, one blue and two diagonal greens.
bool bayer_order_from_block(int c00, int c01, int c10, int c11, tarvo_format_t& order);

// Samples `image` into `order`: each position keeps the one channel the order places there.
// Both sizes must be even.
Mosaic mosaic_rgb(const RgbImage& image, tarvo_format_t order);

}  // namespace tarvo_host

#endif  // TARVO_HOST_MOSAIC_H
