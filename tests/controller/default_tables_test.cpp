// SPDX-License-Identifier: Apache-2.0
// The library's built-in white balance and gamma, as its queries give them, are what the
// pipeline applies. A constant Bayer frame of value v comes out of the pipeline as one value per
// plane (every filter keeps a constant, and a same-size output is not resized):
// gamma_c[wb_c(v)] by the white-balance formula. All 256 values of v reach every entry that the
// tables can. The gamma tables also follow their documented definition, 16 sqrt(j) rounded half
// up and clamped to 255.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "controller.h"
#include "host_records.h"
#include "reference/default_tables_ref.h"
#include "reference/post_proc_ref.h"
#include "tarvo_convert.h"
#include "utils/aligned_buffer.h"

namespace Tarvo {
namespace {

int gamma_entry(int j) {
  return std::min(255,
                  static_cast<int>(std::floor(16.0 * std::sqrt(static_cast<double>(j)) + 0.5)));
}

TEST(ControllerDefaults, TheQueriedTablesAreWhatThePipelineApplies) {
  // The model's own anchors: 0, 16, 23 at entries 0, 1, 2 (23, not 22: rounded, not cut),
  // 32 at 4, 128 at 64, 255 at 254 and 255.
  const int anchors[][2] = {{0, 0}, {1, 16}, {2, 23}, {4, 32}, {64, 128}, {254, 255}, {255, 255}};
  for (const auto& a : anchors) ASSERT_EQ(gamma_entry(a[0]), a[1]) << a[0];
  white_balance_params_t wb[3];
  gamma_correction_params_t gamma[3];
  tarvo_ref::default_tables(wb, gamma);
  for (int c = 0; c < 3; ++c) {
    for (int j = 0; j < 256; ++j) ASSERT_EQ(gamma[c].lut[j], gamma_entry(j)) << c << " " << j;
  }

  HostRecorder host;
  tarvo_framework_callback_functns_t table = host.table();
  Controller controller;
  ASSERT_EQ(controller.init(&host, &table), 0);
  constexpr uint32_t kIn = 256, kOut = 128;
  tarvo_static_config_from_client_t in =
      client_config(kIn, kIn, kOut, kOut, TARVO_FORMAT_BAYER_BGGR, TARVO_FORMAT_RGB8_PLANAR);
  tarvo_static_config_from_app_t answer{};
  ASSERT_EQ(controller.config(&in, &answer), 0);

  AlignedBuffer<uint8_t> lines, dst;
  ASSERT_EQ(lines.resize(2 * static_cast<size_t>(answer.line_stride_bytes), 256), 0);
  const size_t plane = static_cast<size_t>(kOut) * kOut;
  ASSERT_EQ(dst.resize(3 * plane, 128), 0);
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    std::memset(lines.get(), v, lines.size());
    std::memset(dst.get(), 0xCD, 3 * plane);
    for (uint32_t line = 0; line < kIn; line += 2) {
      tarvo_process_lines_params_t p{};
      p.client_dyn_cfg.frm_cnt = static_cast<uint32_t>(v);
      p.client_dyn_cfg.num_lines_processed = line;
      ASSERT_EQ(controller.process_lines(dst.get(), lines.get(), &p), 0);
    }
    ASSERT_EQ(host.wait_for(static_cast<size_t>(v) + 1).size(), static_cast<size_t>(v) + 1);
    for (int c = 0; c < 3; ++c) {
      const uint8_t expected = tarvo_ref::wb_gamma(static_cast<uint8_t>(v), wb[c], gamma[c]);
      const uint8_t* p = dst.get() + static_cast<size_t>(c) * plane;
      const size_t wrong = static_cast<size_t>(
          std::count_if(p, p + plane, [&](uint8_t b) { return b != expected; }));
      EXPECT_EQ(wrong, 0u) << "plane " << c << ": expected " << int(expected) << ", first "
                           << int(p[0]);
    }
  }
  controller.term();
}

}  // namespace
}  // namespace Tarvo
