// SPDX-License-Identifier: Apache-2.0
#include "reference/post_proc_ref.h"

namespace tarvo_ref {

// Models the post-processor one output pixel at a time: post_proc checks the request, maps each
// output pixel back to a source pixel, and passes its three plane samples through wb_gamma into a
// planar or interleaved image. The two size functions give the buffer lengths that this addressing
// spans. wb_gamma subtracts with a floor of 0, scales, adds and caps at 255, so the table index
// stays in range. With sub 5, add 3, gain 80 and shift 6, v = 200 gives 15600 >> 6 = 243, then
// entry 246.
uint8_t wb_gamma(uint8_t v, const Tarvo::white_balance_params_t& wb,
                 const Tarvo::gamma_correction_params_t& gamma) {
  uint64_t t = v > wb.sub ? static_cast<uint64_t>(v - wb.sub) : 0;
  t *= wb.gain;
  // (t * gain) >> shift is t * gain / 2^shift rounded down, for any shift count.
  t = wb.shift >= 64 ? 0 : t >> wb.shift;
  t += wb.add;
  if (t > 255) t = 255;
  return gamma.lut[t];
}

size_t planar_frame_size(const Tarvo::frame_params_t& in) {
  return 3 * static_cast<size_t>(in.stride) * in.num_scanlines;
}

size_t output_frame_size(const Tarvo::frame_params_t& out) {
  if (out.format == TARVO_FORMAT_RGB888)
    return 3 * static_cast<size_t>(out.stride) * out.res.height;
  return planar_frame_size(out);
}

bool post_proc(uint8_t* dst, const uint8_t* src, const Tarvo::frame_params_t& in,
               const Tarvo::frame_params_t& out, int orientation_degrees,
               const Tarvo::white_balance_params_t wb[3],
               const Tarvo::gamma_correction_params_t gamma[3]) {
  if (in.format != TARVO_FORMAT_RGB8_PLANAR) return false;
  if (out.format != TARVO_FORMAT_RGB8_PLANAR && out.format != TARVO_FORMAT_RGB888) return false;
  if (in.res.width == 0 || in.res.height == 0 || out.res.width == 0 || out.res.height == 0) {
    return false;
  }
  int quarter_turns = 0;
  // The host's unsigned orientation, modulo 360 on all 32 bits.
  switch (static_cast<uint32_t>(orientation_degrees) % 360) {
    case 0:
      quarter_turns = 0;
      break;
    case 90:
      quarter_turns = 1;
      break;
    case 180:
      quarter_turns = 2;
      break;
    case 270:
      quarter_turns = 3;
      break;
    // Negative angles wrap at 2^32, which is not a multiple of 360: -90 leaves 166 and is refused,
    // while 450 leaves 90 and is accepted.
    default:
      return false;
  }
  const uint64_t in_w = in.res.width;
  const uint64_t in_h = in.res.height;
  const uint64_t w = out.res.width;
  const uint64_t h = out.res.height;
  // Extent of the rotated source along the output's axes.
  const uint64_t wr = quarter_turns % 2 == 1 ? in_h : in_w;
  const uint64_t hr = quarter_turns % 2 == 1 ? in_w : in_h;
  for (uint64_t y = 0; y < h; ++y) {
    for (uint64_t x = 0; x < w; ++x) {
      // Takes the source pixel under the output pixel's centre, (x + 1/2) * wr / w rounded down,
      // in integers. Going from 96 to 40, x = 0 gives 1 and x = 39 gives 94; the result is always
      // below wr, so no clamp is needed.
      const uint64_t sx = ((2 * x + 1) * wr) / (2 * w);
      const uint64_t sy = ((2 * y + 1) * hr) / (2 * h);
      uint64_t ix = 0;
      uint64_t iy = 0;
      switch (quarter_turns) {
        case 0:
          ix = sx;
          iy = sy;
          break;
        case 1:
          // Clockwise, the output's top-left pixel comes from the source's bottom-left: sx = sy =
          // 0 reads column 0 of row in_h - 1.
          ix = sy;
          iy = in_h - 1 - sx;
          break;
        case 2:
          ix = in_w - 1 - sx;
          iy = in_h - 1 - sy;
          break;
        default:
          ix = in_w - 1 - sy;
          iy = sx;
          break;
      }
      for (uint64_t c = 0; c < 3; ++c) {
        const uint8_t v = src[c * in.stride * in.num_scanlines + iy * in.stride + ix];
        const uint8_t o = wb_gamma(v, wb[c], gamma[c]);
        if (out.format == TARVO_FORMAT_RGB888) {
          dst[y * 3 * out.stride + 3 * x + c] = o;
        } else {
          dst[c * out.stride * out.num_scanlines + y * out.stride + x] = o;
        }
      }
    }
  }
  return true;
}

}  // namespace tarvo_ref
