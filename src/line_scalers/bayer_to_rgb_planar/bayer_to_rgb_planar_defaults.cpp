// SPDX-License-Identifier: Apache-2.0
// The built-in scaler table and its six kernels: the plain demosaic, the demosaic with 2x and 4x
// horizontal filtering, and the vertical copy and 2x and 4x filters. This is the one translation
// unit that defines them; their parts are in the defaults_*.h headers beside it, included here
// in order: common helpers, demosaic, horizontal filters, vertical filters, dispatch, table.
//
// Every kernel writes whole 128-byte vectors at 128-byte aligned addresses, the last partial
// vector of a row in full. The arithmetic runs in 16- and 32-bit lanes; no sum can reach 32768
// and every result fits a byte, so the outputs are exact weighted sums rounded down.
#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_defaults.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stage_status.h"
#include "utils/bayer.h"
#include "utils/buffer_utils.h"
#include "utils/numeric_utils.h"
#include "vec_avx2.h"
#include "vec_avx512.h"

namespace Tarvo {

void transform_to_bggr(const tarvo_format_t format, const uint8_t* src_bayer, int src_stride,
                       const uint8_t** src0, const uint8_t** src1, uint8_t** dst_r, uint8_t** dst_g,
                       uint8_t** dst_b) {
  (void)dst_g;
  const unsigned f = static_cast<unsigned>(format);
  const ptrdiff_t first_line_offset = f > 1u ? src_stride : 0;
  const ptrdiff_t second_line_offset = f > 1u ? 0 : src_stride;
  *src0 = src_bayer + first_line_offset;
  *src1 = src_bayer + second_line_offset;
  if ((f | 2u) == 3u) {
    uint8_t* t = *dst_r;
    *dst_r = *dst_b;
    *dst_b = t;
  }
}

}  // namespace Tarvo

#include "line_scalers/bayer_to_rgb_planar/defaults_table.h"
