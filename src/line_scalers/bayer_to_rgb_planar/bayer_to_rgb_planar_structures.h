// SPDX-License-Identifier: Apache-2.0
// Kernel signatures and scaler table records of the Bayer-to-planar-RGB line scaler.
#ifndef TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_STRUCTURES_H
#define TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_STRUCTURES_H

#include <cstdint>

#include "tarvo_common.h"
#include "tarvo_export.h"

namespace Tarvo {

// Horizontal kernel: one Bayer line pair (src_bayer, and src_bayer + input.stride) becomes one
// row of each plane.
typedef int (*hls_bayer_to_rgb_planar_func_t)(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                              const uint8_t* src_bayer, const frame_params_t& input,
                                              const frame_params_t& output);

// Vertical kernel: a window of rows (srcs[3k + p] is window row k of plane p, p = 0 red,
// 1 green, 2 blue) becomes one output row of each plane.
typedef int (*vls_rgb_planar_func_t)(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b,
                                     const uint8_t** srcs, int srcs_numlines,
                                     const frame_params_t& input, const frame_params_t& output);

struct hls_bayer_to_rgb_planar_t {
  unsigned int downscale_factor;  // Bayer samples per output pixel along a line
  hls_bayer_to_rgb_planar_func_t scaler;
};

struct vls_rgb_planar_t {
  unsigned int num_lines_overlap_top;     // lines above a group that the kernel also reads
  unsigned int downscale_factor;          // lines per output row (the group size)
  unsigned int num_lines_overlap_bottom;  // lines below a group that the kernel also reads
  vls_rgb_planar_func_t scaler;
};

struct line_scaler_tables_t {
  const hls_bayer_to_rgb_planar_t* hls_table;
  int num_hls;
  const vls_rgb_planar_t* vls_table;
  int num_vls;
};

// Window lines of a vertical row: top + factor + bottom.
inline int get_req_vls_lines(const vls_rgb_planar_t* vls) {
  return static_cast<int>(vls->num_lines_overlap_top + vls->downscale_factor +
                          vls->num_lines_overlap_bottom);
}

// The built-in table (rows in bayer_to_rgb_planar_defaults.cpp).
TARVO_API extern const line_scaler_tables_t default_table;

}  // namespace Tarvo

#endif  // TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_STRUCTURES_H
