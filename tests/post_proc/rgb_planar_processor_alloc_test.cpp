// SPDX-License-Identifier: Apache-2.0
// RgbPlanarProcessor when its column table cannot be allocated.
#include <gtest/gtest.h>

#include <vector>

#include "alloc_fail.h"
#include "post_proc/rgb_planar/rgb_planar_processor.h"
#include "reference/post_proc_ref.h"
#include "utils/threading/threadpool.h"

namespace {

int count_done(void* ctx, void*) {
  ++*static_cast<int*>(ctx);
  return 0;
}

TEST(RgbPlanarProcessorAlloc, FailedInitRefusesProcessAndALaterInitWorks) {
  ThreadPool pool;  // not started: nothing to wait for
  Tarvo::out_buf_done_clbk_info_t info;
  int done = 0;
  info.clbk_ctx = &done;
  info.clbk = count_done;
  // Sub 0, add 0, gain 1 and shift 0 leave a sample as it is, and so does the ramp table below: a
  // source byte of 1 gives ((1 - 0) * 1 >> 0) + 0 = 1, then lut[1] = 1, which differs from the
  // 0xA5 fill.
  const Tarvo::white_balance_params_t wb[3] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
  Tarvo::gamma_correction_params_t gamma[3];
  for (auto& g : gamma) {
    for (int j = 0; j < 256; ++j) g.lut[j] = static_cast<uint8_t>(j);
  }
  const Tarvo::frame_params_t in{{4, 4}, 128, 4, TARVO_FORMAT_RGB8_PLANAR};
  const Tarvo::frame_params_t out{{4, 4}, 4, 4, TARVO_FORMAT_RGB888};
  std::vector<uint8_t> src(tarvo_ref::planar_frame_size(in), 1);
  std::vector<uint8_t> dst(tarvo_ref::output_frame_size(out), 0xA5);
  const std::vector<uint8_t> untouched = dst;

  Tarvo::RgbPlanarProcessor pp;
  {
    // The buffers above are allocated before this scope, so the failure cannot hit them; it ends
    // with the block, before the second init.
    alloc_fail::ScopedFailure fail(1);
    EXPECT_NE(pp.init(&pool, info, wb, gamma), 0);
  }
  EXPECT_NE(pp.process(dst.data(), src.data(), in, out, {0}), 0);
  EXPECT_EQ(dst, untouched);
  EXPECT_EQ(done, 0);

  // The same object is initialised again with no term() in between.
  EXPECT_EQ(pp.init(&pool, info, wb, gamma), 0);
  EXPECT_EQ(pp.process(dst.data(), src.data(), in, out, {0}), 0);
  // Exactly 1 also shows that the refused call reported nothing late.
  EXPECT_EQ(done, 1);
}

}  // namespace
