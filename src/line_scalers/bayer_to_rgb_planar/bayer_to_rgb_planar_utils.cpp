// SPDX-License-Identifier: Apache-2.0
#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_utils.h"

#include <algorithm>
#include <climits>

#include "utils/numeric_utils.h"

namespace Tarvo {

// Selection relies on this order. For SCALE_UP, get_downscale_dim keeps the last passing row,
// which in a rising table is the largest factor, so the smallest output still at or above the
// desired size. For the other direction it visits the rows backwards and ends on the largest
// output not above it.
bool table_is_valid(const line_scaler_tables_t& table) {
  if (!table_is_sorted_and_unique(table.hls_table, table.num_hls)) return false;
  return table_is_sorted_and_unique(table.vls_table, table.num_vls);
}

int get_req_vls_lines_ping_pong(const vls_rgb_planar_t* vls) {
  // Twice the factor leaves room for the group being filled beside the one being read. With top 3,
  // bottom 3 and factor 4 the sum is 14, so the ring gets 16 lines; the power of two lets a mask
  // wrap the line index.
  return static_cast<int>(round_up_pow2<unsigned int>(
      vls->num_lines_overlap_top + vls->num_lines_overlap_bottom + 2 * vls->downscale_factor));
}

int get_line_scalers(const resolution_t& input, const resolution_t& output,
                     const line_scaler_tables_t& tables, const hls_bayer_to_rgb_planar_t*& hls_out,
                     const vls_rgb_planar_t*& vls_out) {
  if (get_line_scalers_helper(tables.hls_table, tables.num_hls, static_cast<int>(input.width),
                              static_cast<int>(output.width), hls_out) != 0) {
    return 1;
  }
  // Two Bayer lines make one RGB line: height 1080 gives 540, and an output height of 270 then
  // needs the row of factor 2.
  if (get_line_scalers_helper(tables.vls_table, tables.num_vls, static_cast<int>(input.height >> 1),
                              static_cast<int>(output.height), vls_out) != 0) {
    return 2;
  }
  return 0;
}

int get_max_config(const scale_params_t& width_params, const scale_params_t& height_params,
                   const line_scaler_tables_t& scaler_table,
                   const buffer_requirements_t buffer_requirements, max_config_t& out) {
  const resolution_t input = {width_params.in_dim, height_params.in_dim};
  for (int i = 0; i < 2; ++i) {
    // Orientation 1 is the transposed output: the two desired sizes change places.
    const unsigned int desired_w =
        i == 0 ? width_params.desired_out_dim : height_params.desired_out_dim;
    const unsigned int desired_h =
        i == 0 ? height_params.desired_out_dim : width_params.desired_out_dim;
    resolution_t output = {0, 0};
    const int rw =
        get_downscale_dim(scaler_table.hls_table, scaler_table.num_hls,
                          {width_params.in_dim, desired_w, width_params.direction}, output.width);
    const int rh = get_downscale_dim(
        scaler_table.vls_table, scaler_table.num_vls,
        {height_params.in_dim >> 1, desired_h, height_params.direction}, output.height);
    if (rw != 0 || rh != 0) return 1;
    const hls_bayer_to_rgb_planar_t* hls = nullptr;
    const vls_rgb_planar_t* vls = nullptr;
    // An input dimension of 0 can pass the step above with output 0; the lookup refuses it here.
    if (get_line_scalers(input, output, scaler_table, hls, vls) != 0) return 2;
    // Rounded in 64 bits: a width near 2^32 would wrap to a tiny line size in 32 bits.
    const uint64_t a = buffer_requirements.stride_alignment;
    const uint64_t rounded = a == 0 ? output.width : align_up<uint64_t>(output.width, a);
    const int linesize =
        rounded > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(rounded);
    // Each field keeps its own maximum, so the three may come from different orientations. A
    // failure in the second pass leaves the first pass's values in out.
    out.linesize = std::max(linesize, out.linesize);
    out.num_lines = std::max(get_req_vls_lines_ping_pong(vls), out.num_lines);
    out.num_ptrs = std::max(3 * get_req_vls_lines(vls), out.num_ptrs);
  }
  return 0;
}

}  // namespace Tarvo
