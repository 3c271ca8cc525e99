// SPDX-License-Identifier: Apache-2.0
// Classification of Bayer orders and access to the samples of one 2x2 quad.
//
// Quad i of a line pair is bytes 2i and 2i+1 of the first line (src) and of the second line
// (src + line_size):
//
//            byte 2i  2i+1            BGGR   RGGB   GRBG   GBRG
//   line 0   [ a ]   [ b ]            B G    R G    G R    G B
//   line 1   [ c ]   [ d ]            G R    G B    B G    R G
//
// For a format that is not a Bayer order every accessor returns 0 and reads nothing.
#ifndef TARVO_UTILS_BAYER_H
#define TARVO_UTILS_BAYER_H

#include <cstddef>
#include <cstdint>

#include "tarvo_export.h"
#include "tarvo_if_app.h"

TARVO_API bool is_bayer(tarvo_format_t format);
// True for GRBG and GBRG, the orders whose first line starts with green.
TARVO_API bool is_g_first(tarvo_format_t format);

TARVO_API uint8_t get_r(tarvo_format_t format, int i, const uint8_t* src, size_t line_size);
TARVO_API uint8_t get_g_top(tarvo_format_t format, int i, const uint8_t* src, size_t line_size);
TARVO_API uint8_t get_g_bot(tarvo_format_t format, int i, const uint8_t* src, size_t line_size);
// Mean of the two greens, rounded down.
TARVO_API uint8_t get_g_avg(tarvo_format_t format, int i, const uint8_t* src, size_t line_size);
// The green on the red sample's line and on the blue sample's line.
TARVO_API uint8_t get_g_r(tarvo_format_t format, int i, const uint8_t* src, size_t line_size);
TARVO_API uint8_t get_g_b(tarvo_format_t format, int i, const uint8_t* src, size_t line_size);
TARVO_API uint8_t get_b(tarvo_format_t format, int i, const uint8_t* src, size_t line_size);

#endif  // TARVO_UTILS_BAYER_H
