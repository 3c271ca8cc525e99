// SPDX-License-Identifier: Apache-2.0
// The built-in scaler table and the pieces of its kernels that other code may call: the Bayer
// normalisation shared by the horizontal kernels, the per-vector horizontal filters and the code
// paths of the filtered kernels.
#ifndef TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_H
#define TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_H

#include <cstdint>

#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_structures.h"
#include "tarvo_export.h"
#include "tarvo_if_app.h"
#include "vec128.h"

namespace Tarvo {

// Reduces the four Bayer orders to BGGR: *src0 and *src1 become the first and second line of the
// normalised pair (the lines are exchanged for GRBG and GBRG, and for any value above 3), and
// *dst_r and *dst_b are exchanged for RGGB and GBRG. *dst_g is never changed.
TARVO_API void transform_to_bggr(const tarvo_format_t format, const uint8_t* src_bayer,
                                 int src_stride, const uint8_t** src0, const uint8_t** src1,
                                 uint8_t** dst_r, uint8_t** dst_g, uint8_t** dst_b);

// Per-vector horizontal filter of one plane: v_cur holds 128 consecutive samples, v_prev and
// v_next the 128 before and after. Returns v_prev_result moved down by the number of new outputs
// with the new outputs in the top lanes. Both run the filtered kernels' own code of path 0 on
// one plane, so that their test covers the code that the kernels ship.
typedef vec128_t (*process_fcn_t)(const vec128_t* v_prev, const vec128_t* v_cur,
                                  const vec128_t* v_next, vec128_t v_prev_result);

// Taps 1, 3, 3, 1 at every second sample, >> 3: 64 outputs.
TARVO_API vec128_t process_2x(const vec128_t* v_prev, const vec128_t* v_cur, const vec128_t* v_next,
                              vec128_t v_prev_result);
// Taps 1, 3, 6, 10, 12, 12, 10, 6, 3, 1 at every fourth sample, >> 6: 32 outputs.
TARVO_API vec128_t process_4x(const vec128_t* v_prev, const vec128_t* v_cur, const vec128_t* v_next,
                              vec128_t v_prev_result);

// Code paths of the kernels: 0 the 16-byte vector code of every machine, 1 32-byte parts with
// AVX2, 2 64-byte vectors with AVX-512 VBMI (vec_avx512.h). A kernel has the paths that pay;
// the table's kernels take the highest that the processor runs and TARVO_ISA allows.
constexpr int kHlsPaths = 3;

// The plain demosaic (factor 2 of the table) on `path` (0 or 2), or null when that path is not
// built in or the processor lacks it. `in_place`: without the checks of the source's stride and
// alignment (statuses 1 and 3), as hls_in_place gives it.
TARVO_API hls_bayer_to_rgb_planar_func_t demosaic_hls_path(int path, bool in_place);

// The code paths of the filtered horizontal kernels (factor 4 and 8 of the table): path 0 is the
// vector code of every machine, path 1 the same code in 32-byte parts on x86 processors with
// AVX2. The table's kernels run the highest path that the processor has; every path gives the
// same bytes. Returns the kernel of `factor` on `path`, or null when that path is not built in
// or the processor lacks it.
constexpr int kFilterHlsPaths = 2;
TARVO_API hls_bayer_to_rgb_planar_func_t demosaic_filter_hls_path(uint32_t factor, int path);
// The same kernels without the checks of the source's stride and alignment (statuses 3 and 5),
// for a caller that holds the whole frame: they read the line pair at any stride and
// alignment, each line up to its width rounded up to 16 bytes.
TARVO_API hls_bayer_to_rgb_planar_func_t demosaic_filter_hls_in_place_path(uint32_t factor,
                                                                           int path);

// The table's horizontal kernel of `factor` (2, 4 or 8; else null) on the fastest path, without
// the checks of the source's stride and alignment: the whole-frame converter reads the caller's
// lines with it in place. Factor 2 reads each line up to its width rounded up to 256 bytes,
// factors 4 and 8 up to 16 bytes; the bytes are those of the table's kernel.
TARVO_API hls_bayer_to_rgb_planar_func_t hls_in_place(uint32_t factor);

// The code paths of the filtered vertical kernels (factor 2 and 4 of the table), numbered and
// chosen as those of the filtered horizontal kernels: path 1 uses 32-byte parts and byte
// multiply-adds on processors with AVX2, path 2 64-byte parts with AVX-512 (4 to 10 % faster
// than path 1 at one thread where a vertical filter runs). Returns the kernel of `factor` on
// `path`, or null when that path is not built in or the processor lacks it.
constexpr int kFilterVlsPaths = 3;
TARVO_API vls_rgb_planar_func_t filter_vls_path(uint32_t factor, int path);

}  // namespace Tarvo

#endif  // TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_DEFAULTS_H
