// SPDX-License-Identifier: Apache-2.0
// The built-in table end to end: whole Bayer frames pushed pair by pair through the line scaler
// and its worker equal the scalar model of demosaic, horizontal and vertical filtering.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar.h"
#include "reference/kernels_ref.h"
#include "test_random.h"
#include "utils/aligned_buffer.h"
#include "utils/numeric_utils.h"

namespace {

using Tarvo::frame_params_t;
using Tarvo::ScaleDirection;

// Square, so that the transposed request is reachable too; 520 / 8 = 65 leaves partial vectors.
constexpr uint32_t kSize = 520;
constexpr uint32_t kBayerStride = 768;  // 520 rounded up to 256
// Prefilled into the output to detect stray writes. It is looked for only outside the frame's
// rows, so a pixel that happens to equal it does no harm.
constexpr uint8_t kUnwritten = 0xa5;

struct Geometry {
  frame_params_t in, out;
};

// Two Bayer lines make one RGB line, hence the halved height before the vertical factor applies.
// Factors 8 x 4 give 520 / 8 = 65 by 260 / 4 = 65, with stride and scanlines both 128.
Geometry geometry(tarvo_format_t format, unsigned hf, unsigned vf) {
  const uint32_t w = kSize / hf, h = (kSize / 2) / vf;
  return {{{kSize, kSize}, kBayerStride, kSize, format},
          {{w, h}, align_up(w, 128u), align_up(h, 128u), TARVO_FORMAT_RGB8_PLANAR}};
}

// Row r of plane p of the model frame.
std::vector<std::vector<uint8_t>> model(const uint8_t* bayer, const Geometry& g, unsigned hf,
                                        unsigned vf) {
  // All 260 RGB lines are filtered horizontally first, so the windows below can point into them
  // without any ring or launch order.
  const int rgb_lines = static_cast<int>(g.in.res.height / 2);
  std::vector<kernels_ref::Rows> lines;
  for (int y = 0; y < rgb_lines; ++y) {
    const uint8_t* l0 = bayer + static_cast<size_t>(2 * y) * g.in.stride;
    lines.push_back(kernels_ref::hls_ref(static_cast<int>(hf), g.in.format, l0, l0 + g.in.stride,
                                         g.in.res.width));
  }
  // Lines of overlap on each side of a group: factors 1, 2 and 4 have 0, 1 and 3, giving windows
  // of 1, 4 and 10 lines.
  const int top = vf == 1 ? 0 : vf == 2 ? 1 : 3;
  const int window = top + static_cast<int>(vf) + top;
  const size_t bytes = 128 * kernels_ref::num_vectors(g.out.res.width);
  std::vector<std::vector<uint8_t>> rows;
  for (int p = 0; p < 3; ++p) {
    for (uint32_t r = 0; r < g.out.res.height; ++r) {
      std::vector<const uint8_t*> w;
      for (int k = 0; k < window; ++k) {
        const int y = clamp(static_cast<int>(r * vf) - top + k, 0, rgb_lines - 1);
        w.push_back(lines[y].plane[p].data());
      }
      // Rows are stored plane after plane, so row r of plane p is at p * height + r, the index the
      // test uses.
      rows.push_back(kernels_ref::vls_ref(static_cast<int>(vf), w.data(), bytes));
    }
  }
  return rows;
}

// Pushes at most the given number of pairs, stopping at the frame's end. Statuses are ORed, so 0
// means that each call succeeded, while a nonzero result is not a meaningful code. It does not
// wait for the pool.
int push_frame(Tarvo::BayerToRgbPlanar& s, uint8_t* dst, const uint8_t* bayer, uint32_t height,
               uint32_t stride, uint32_t pairs) {
  int ret = 0;
  for (uint32_t n = 0; n < 2 * pairs && n + 2 <= height; n += 2) {
    ret |= s.process_lines(dst, const_cast<uint8_t*>(bayer) + static_cast<size_t>(n) * stride, 0,
                           static_cast<int>(n));
  }
  return ret;
}

TEST(LineScalerEndToEnd, EveryFactorPairAndOrderMatchesModel) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);

  alignas(8) static unsigned char stack[32768];
  ThreadPool pool;
  ASSERT_EQ(pool.init(1, stack, sizeof(stack)), 0);
  Tarvo::BayerToRgbPlanar scaler;
  ASSERT_EQ(scaler.init(&pool, nullptr), 0);
  // Sized for the widest row (factor 2) and the longest window (factor 4) at once, so that every
  // pair below binds without a new config.
  ASSERT_EQ(scaler.config({kSize, kSize / 2, ScaleDirection::SCALE_UP},
                          {kSize, kSize / 8, ScaleDirection::SCALE_UP}),
            0);

  AlignedBuffer<uint8_t> bayer, dst, scratch;
  const size_t bayer_bytes = static_cast<size_t>(kBayerStride) * kSize;
  ASSERT_EQ(bayer.resize(bayer_bytes, 256), 0);
  // The largest output, 260 x 260 at factors 2 x 1, rounds up to 384 x 384 per plane.
  const size_t dst_max = 3 * static_cast<size_t>(384) * 384;
  ASSERT_EQ(dst.resize(dst_max, 128), 0);
  ASSERT_EQ(scratch.resize(dst_max, 128), 0);

  const tarvo_format_t formats[] = {TARVO_FORMAT_BAYER_BGGR, TARVO_FORMAT_BAYER_RGGB,
                                    TARVO_FORMAT_BAYER_GRBG, TARVO_FORMAT_BAYER_GBRG};
  // Gives the first pass a predecessor to abandon as well. It is also the last combination of the
  // loops.
  Geometry prev = geometry(TARVO_FORMAT_BAYER_GBRG, 8, 4);
  for (tarvo_format_t format : formats) {
    for (unsigned hf : {2u, 4u, 8u}) {
      for (unsigned vf : {1u, 2u, 4u}) {
        SCOPED_TRACE(testing::Message()
                     << "format " << int(format) << " factors " << hf << " x " << vf);
        const Geometry g = geometry(format, hf, vf);
        frame_params_t proposed{};
        ASSERT_EQ(scaler.get_out_params(g.in, g.out, ScaleDirection::SCALE_UP,
                                        ScaleDirection::SCALE_UP, proposed),
                  0);
        ASSERT_EQ(proposed.stride, g.out.stride);
        ASSERT_EQ(proposed.num_scanlines, g.out.num_scanlines);
        fill_random(bayer.get(), bayer_bytes, rng);

        // A frame of the previous geometry abandoned half-way, its last job maybe still running.
        ASSERT_EQ(scaler.dynamic_config(prev.in, prev.out), 0);
        // Stops after 77 of 260 pairs. The output goes to scratch, so rows of the abandoned frame
        // cannot be mistaken for rows of the checked one.
        EXPECT_EQ(push_frame(scaler, scratch.get(), bayer.get(), kSize, kBayerStride, 77), 0);

        std::memset(dst.get(), kUnwritten, dst_max);
        ASSERT_EQ(scaler.dynamic_config(g.in, g.out), 0);
        EXPECT_EQ(push_frame(scaler, dst.get(), bayer.get(), kSize, kBayerStride, kSize), 0);
        // The output may be read only once the worker has finished with it.
        pool.wait(0);

        const std::vector<std::vector<uint8_t>> want = model(bayer.get(), g, hf, vf);
        const size_t plane = static_cast<size_t>(g.out.stride) * g.out.num_scanlines;
        int mismatched_rows = 0;
        for (int p = 0; p < 3; ++p) {
          for (uint32_t r = 0; r < g.out.num_scanlines; ++r) {
            const uint8_t* row = dst.get() + p * plane + static_cast<size_t>(r) * g.out.stride;
            if (r < g.out.res.height) {
              const std::vector<uint8_t>& w = want[p * g.out.res.height + r];
              // Rows are compared over the full stride, padding included: a 65-pixel row is
              // checked for all 128 bytes, because the kernels work in whole vectors.
              ASSERT_EQ(w.size(), g.out.stride);
              // The counter grows only on a mismatch. Three rows at most are reported singly, and
              // the total is checked after the loops.
              if (std::memcmp(row, w.data(), w.size()) != 0 && ++mismatched_rows <= 3) {
                ADD_FAILURE() << "plane " << p << " row " << r << " differs from the model";
              }
            } else {
              // At height 65 these are rows 65 to 127 of each plane, which must keep the fill
              // value.
              for (uint32_t x = 0; x < g.out.stride; ++x) {
                if (row[x] != kUnwritten) {
                  ADD_FAILURE() << "plane " << p << " row " << r << " below the frame written";
                  break;
                }
              }
            }
          }
        }
        EXPECT_EQ(mismatched_rows, 0);
        // Nothing after the third plane.
        for (size_t i = 3 * plane; i < dst_max; ++i) {
          // Smaller geometries leave a long tail here: 8 x 4 uses 49152 of 442368 bytes. At 2 x 1
          // the frame fills the buffer and the loop has nothing to check.
          if (dst.get()[i] != kUnwritten) {
            ADD_FAILURE() << "byte " << i << " past the frame written";
            break;
          }
        }
        prev = g;
      }
    }
  }
  pool.wait(0);
  // The scaler ends before the pool, since it was given the pool's address and its term waits for
  // a job still running there.
  scaler.term();
  EXPECT_EQ(pool.term(), 0);
}

}  // namespace
