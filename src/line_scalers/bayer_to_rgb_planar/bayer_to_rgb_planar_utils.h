// SPDX-License-Identifier: Apache-2.0
// Scaler table checks, kernel selection and buffer sizing of the Bayer-to-planar-RGB line scaler.
#ifndef TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_BAYER_TO_RGB_PLANAR_UTILS_H
#define TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_BAYER_TO_RGB_PLANAR_UTILS_H

#include <cstdint>

#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_structures.h"
#include "tarvo_common.h"
#include "tarvo_export.h"

namespace Tarvo {

// Worst-case geometry of the line rings and the window pointer array; get_max_config only ever
// raises the fields.
struct max_config_t {
  int linesize;   // bytes per ring line
  int num_lines;  // lines per ring
  int num_ptrs;   // entries of the window pointer array
  max_config_t() : linesize(-1), num_lines(-1), num_ptrs(-1) {}
};

// True when every row's downscale_factor is greater than the previous row's. A table of 0 or 1
// rows (or a negative count) is valid without its pointer being read.
template <typename T>
bool table_is_sorted_and_unique(const T* table, int num_entries) {
  for (int i = 1; i < num_entries; ++i) {
    if (!(table[i].downscale_factor > table[i - 1].downscale_factor)) return false;
  }
  return true;
}

// Both tables sorted and unique; the horizontal one is checked first.
TARVO_API bool table_is_valid(const line_scaler_tables_t& table);

// Lines a ring needs so that the next group can be filled while the current window is read:
// round_up_pow2(top + bottom + 2 * factor).
TARVO_API int get_req_vls_lines_ping_pong(const vls_rgb_planar_t* vls);

// Chooses the output dimension of one axis: the last candidate in visiting order of the rows whose
// factor divides params.in_dim exactly and whose result passes the comparison (>= desired for
// SCALE_UP, rows visited first to last; <= desired otherwise, rows visited last to first).
// 0 with out_dim written, or 1 with out_dim unchanged. A row of factor 0 is never a candidate.
template <typename T>
int get_downscale_dim(const T* ls, int num_ls, const scale_params_t& params,
                      unsigned int& out_dim) {
  if (ls == nullptr || num_ls <= 0) return 1;
  const bool up = params.direction == ScaleDirection::SCALE_UP;
  const int32_t desired = static_cast<int32_t>(params.desired_out_dim);
  unsigned int current_dim = params.in_dim;
  const T* current_ls = nullptr;
  for (int n = 0; n < num_ls; ++n) {
    const T& row = ls[up ? n : num_ls - 1 - n];
    const unsigned int ds = row.downscale_factor;
    if (ds == 0) continue;
    const unsigned int ds_dim = params.in_dim / ds;
    const int32_t dim = static_cast<int32_t>(ds_dim);
    const bool passes = up ? dim >= desired : dim <= desired;
    if (passes && ds_dim * ds == params.in_dim) {
      current_dim = ds_dim;
      current_ls = &row;
    }
  }
  if (current_ls == nullptr) return 1;
  out_dim = current_dim;
  return 0;
}

// Finds the row whose factor is exactly in_dim / out_dim. 0 with ls written; 1 for no table, no
// rows, a zero out_dim or a ratio that is not a whole positive number; 2 when no row has that
// factor.
template <typename T>
int get_line_scalers_helper(const T* scalers, int num_scalers, int in_dim, int out_dim,
                            const T*& ls) {
  if (scalers == nullptr || num_scalers <= 0) return 1;
  if (out_dim == 0) return 1;
  // Division in 64 bits: INT_MIN / -1 would overflow in int.
  const int64_t ds = static_cast<int64_t>(in_dim) / out_dim;
  if (ds * out_dim != in_dim) return 1;
  if (ds <= 0) return 1;  // no row can have a factor of 0 or less
  for (int i = 0; i < num_scalers; ++i) {
    if (static_cast<int64_t>(scalers[i].downscale_factor) == ds) {
      ls = &scalers[i];
      return 0;
    }
  }
  return 2;
}

// Binds both kernels for a Bayer input and an output resolution (the vertical ratio is taken on
// the RGB line count, input.height >> 1). 0, 1 (horizontal lookup failed) or 2 (vertical lookup
// failed; hls_out has already been written).
TARVO_API int get_line_scalers(const resolution_t& input, const resolution_t& output,
                               const line_scaler_tables_t& tables,
                               const hls_bayer_to_rgb_planar_t*& hls_out,
                               const vls_rgb_planar_t*& vls_out);

// Raises out to the worst case over the plain and the transposed output. 0, 1 (no row could be
// chosen on some axis) or 2 (the chosen dimensions could not be bound). A line size that does not
// fit an int is saturated to INT_MAX, which no ring accepts.
TARVO_API int get_max_config(const scale_params_t& width_params,
                             const scale_params_t& height_params,
                             const line_scaler_tables_t& scaler_table,
                             const buffer_requirements_t buffer_requirements, max_config_t& out);

}  // namespace Tarvo

#endif  // TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_BAYER_TO_RGB_PLANAR_UTILS_H
