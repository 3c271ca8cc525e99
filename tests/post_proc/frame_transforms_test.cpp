// SPDX-License-Identifier: Apache-2.0
// Angle classification and geometry transpose.
#include "post_proc/frame_transforms.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using Tarvo::Rotate;

TEST(DegreesToRotateDirection, QuarterTurnsModulo360) {
  struct Case {
    int degrees;
    Rotate expected;
  };
  const Case cases[] = {
      {0, Rotate::NONE},
      {90, Rotate::CW_90},
      {180, Rotate::CW_180},
      {270, Rotate::CW_270},
      {360, Rotate::NONE},
      {450, Rotate::CW_90},
      {990, Rotate::CW_270},
      {-90, Rotate::CW_270},
      {-180, Rotate::CW_180},
      {-270, Rotate::CW_90},
      {-360, Rotate::NONE},
      {-720, Rotate::NONE},
      {1, Rotate::MAX},
      {89, Rotate::MAX},
      {91, Rotate::MAX},
      {359, Rotate::MAX},
      {-1, Rotate::MAX},
      {45, Rotate::MAX},
      {INT_MAX, Rotate::MAX},
      {INT_MIN, Rotate::MAX},
      {INT_MAX - 127 - 90, Rotate::CW_270},  // INT_MAX is 127 modulo 360
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tarvo::degrees_to_rotate_direction(c.degrees), c.expected) << c.degrees;
  }
}

TEST(TransposeFrameParams, ExchangesAxesKeepsFormat) {
  const Tarvo::frame_params_t p{{224, 160}, 256, 192, TARVO_FORMAT_RGB888};
  const Tarvo::frame_params_t t = Tarvo::transpose_frame_params(p);
  EXPECT_EQ(t.res.width, 160u);
  EXPECT_EQ(t.res.height, 224u);
  EXPECT_EQ(t.stride, 192u);
  EXPECT_EQ(t.num_scanlines, 256u);
  EXPECT_EQ(t.format, TARVO_FORMAT_RGB888);
}

}  // namespace
