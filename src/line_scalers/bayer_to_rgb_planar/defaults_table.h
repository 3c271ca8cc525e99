// SPDX-License-Identifier: Apache-2.0
// The built-in scaler table: its rows name the table's kernels.
// Included only by bayer_to_rgb_planar_defaults.cpp, the one translation unit of the kernels.
#ifndef TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_TABLE_H
#define TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_TABLE_H

#include "line_scalers/bayer_to_rgb_planar/defaults_dispatch.h"

namespace Tarvo {
namespace {

const hls_bayer_to_rgb_planar_t default_hls_table[] = {
    {2, demosaic_hls_simd},
    {4, demosaic_filter_2x_hls_simd},
    {8, demosaic_filter_4x_hls_simd},
};

const vls_rgb_planar_t default_vls_table[] = {
    {0, 1, 0, default_vls_1x},
    {1, 2, 1, filter_2x_vls_simd},
    {3, 4, 3, filter_4x_vls_simd},
};

}  // namespace

const line_scaler_tables_t default_table = {default_hls_table, 3, default_vls_table, 3};

}  // namespace Tarvo

#endif  // TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_TABLE_H
