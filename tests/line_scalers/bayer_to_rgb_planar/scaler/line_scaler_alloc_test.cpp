// SPDX-License-Identifier: Apache-2.0
// BayerToRgbPlanar::config when its allocations fail (kept apart from the threaded programs:
// the allocation fake cannot be linked into ThreadSanitizer builds).
#include <gtest/gtest.h>

#include "alloc_fail.h"
#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar.h"

namespace {

TEST(LineScalerConfig, FailedAllocations) {
  const auto up = Tarvo::ScaleDirection::SCALE_UP;
  Tarvo::BayerToRgbPlanar scaler;
  ASSERT_EQ(scaler.init(nullptr, nullptr), 0);  // config runs no job: no pool needed
  const struct {
    size_t nth;
    int ret;
  } cases[] = {{1, 2}, {2, 2}, {3, 2}, {4, 3}};  // three rings, then the pointer array
  for (const auto& c : cases) {
    alloc_fail::ScopedFailure fail(c.nth);
    EXPECT_EQ(scaler.config({960, 224, up}, {720, 160, up}), c.ret) << "allocation " << c.nth;
  }
  alloc_fail::reset_count();
  ASSERT_EQ(scaler.config({960, 224, up}, {720, 160, up}), 0);
  EXPECT_EQ(alloc_fail::count(), 4u);  // fresh storage on every call
  // A failed config leaves no frame bound, whatever was bound before.
  const Tarvo::frame_params_t in = {{960, 720}, 1024, 720, TARVO_FORMAT_BAYER_BGGR};
  const Tarvo::frame_params_t out = {{240, 180}, 256, 256, TARVO_FORMAT_RGB8_PLANAR};
  ASSERT_EQ(scaler.dynamic_config(in, out), 0);
  {
    alloc_fail::ScopedFailure fail(4);
    EXPECT_EQ(scaler.config({960, 224, up}, {720, 160, up}), 3);
  }
  alignas(128) static unsigned char src[2 * 1024];
  alignas(128) static unsigned char dst[3 * 256 * 256];
  EXPECT_EQ(scaler.process_lines(dst, src, 0, 0), 1);
  scaler.term();
}

}  // namespace
