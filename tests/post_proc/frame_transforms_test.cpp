// SPDX-License-Identifier: Apache-2.0
// Angle classification and geometry transpose.
#include "post_proc/frame_transforms.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace {

using Tarvo::Rotate;

// The orientation is the host's unsigned 32-bit value, taken modulo 360 on all of its bits;
// the signed entry point reads the same bits.
TEST(DegreesToRotateDirection, QuarterTurnsModulo360OfTheUnsignedValue) {
  struct Case {
    uint32_t degrees;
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
      {1, Rotate::MAX},
      {89, Rotate::MAX},
      {91, Rotate::MAX},
      {359, Rotate::MAX},
      {45, Rotate::MAX},
      {INT_MAX, Rotate::MAX},                // 127 modulo 360
      {INT_MAX - 127 - 90, Rotate::CW_270},  // 270 modulo 360
      {0x80000000u, Rotate::MAX},            // 128 modulo 360
      {4294967040u, Rotate::NONE},           // 360 * 11930464
      {4294967130u, Rotate::CW_90},          // 90 modulo 360 (-166 as a signed value)
      {4294967206u, Rotate::MAX},            // 166 modulo 360, not -90
      {4294966950u, Rotate::CW_270},         // 270 modulo 360
      {UINT32_MAX, Rotate::MAX},             // 255 modulo 360
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tarvo::rotation_of_degrees(c.degrees), c.expected) << c.degrees;
    EXPECT_EQ(Tarvo::degrees_to_rotate_direction(static_cast<int>(c.degrees)), c.expected)
        << c.degrees;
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
