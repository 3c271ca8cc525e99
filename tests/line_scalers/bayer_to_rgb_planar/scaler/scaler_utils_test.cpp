// SPDX-License-Identifier: Apache-2.0
// Table checks, per-axis dimension choice, kernel binding and ring sizing.
#include <gtest/gtest.h>

#include <climits>

#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_utils.h"

namespace {

using Tarvo::default_table;
using Tarvo::hls_bayer_to_rgb_planar_t;
using Tarvo::ScaleDirection;
using Tarvo::vls_rgb_planar_t;

constexpr ScaleDirection kUp = ScaleDirection::SCALE_UP;
constexpr ScaleDirection kDown = ScaleDirection::SCALE_DOWN;
constexpr unsigned kUnchanged = 12345;

TEST(GetDownscaleDim, ChoosesPerDirection) {
  struct Case {
    bool vertical;  // vertical table (in_dim is an RGB line count) or horizontal table
    unsigned in_dim, desired;
    ScaleDirection dir;
    int ret;
    unsigned out;
  };
  const Case cases[] = {
      {false, 960, 224, kUp, 0, 240},    // 480, 240, 120: smallest at or above
      {true, 360, 160, kUp, 0, 180},     // 360, 180, 90
      {false, 960, 160, kUp, 0, 240},    // transposed request
      {true, 360, 224, kUp, 0, 360},     // only factor 1 reaches 224
      {false, 970, 224, kUp, 0, 485},    // 970 / 4 and 970 / 8 are not exact
      {false, 960, 300, kDown, 0, 240},  // 120 and 240 qualify; the larger wins
      {false, 960, 100, kDown, 1, kUnchanged},
      {false, 960, 500, kUp, 1, kUnchanged},
      {true, 360, 90, kUp, 0, 90},  // equal to a candidate: both directions
      {true, 360, 90, kDown, 0, 90},
      {true, 360, 400, kUp, 1, kUnchanged},
      {false, 0, 0, kUp, 0, 0},  // an empty axis stays empty
      // Any direction other than SCALE_UP scans downwards.
      {false, 960, 300, ScaleDirection::MAX_SCALE_DIRECTION, 0, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.vertical ? "vls " : "hls ") << c.in_dim << " -> "
                                    << c.desired << " dir " << static_cast<int>(c.dir));
    unsigned out = kUnchanged;
    const Tarvo::scale_params_t p = {c.in_dim, c.desired, c.dir};
    const int ret =
        c.vertical
            ? Tarvo::get_downscale_dim(default_table.vls_table, default_table.num_vls, p, out)
            : Tarvo::get_downscale_dim(default_table.hls_table, default_table.num_hls, p, out);
    EXPECT_EQ(ret, c.ret);
    EXPECT_EQ(out, c.out);
  }
}

TEST(GetDownscaleDim, MissingTableAndZeroFactor) {
  unsigned out = kUnchanged;
  EXPECT_EQ(Tarvo::get_downscale_dim<hls_bayer_to_rgb_planar_t>(nullptr, 3, {960, 224, kUp}, out),
            1);
  EXPECT_EQ(Tarvo::get_downscale_dim(default_table.hls_table, 0, {960, 224, kUp}, out), 1);
  EXPECT_EQ(Tarvo::get_downscale_dim(default_table.hls_table, -2, {960, 224, kUp}, out), 1);
  EXPECT_EQ(out, kUnchanged);
  // A row of factor 0 is skipped instead of dividing by zero.
  const hls_bayer_to_rgb_planar_t rows[] = {{0, nullptr}, {4, nullptr}};
  EXPECT_EQ(Tarvo::get_downscale_dim(rows, 2, {960, 224, kUp}, out), 0);
  EXPECT_EQ(out, 240u);
  EXPECT_EQ(Tarvo::get_downscale_dim(rows, 1, {960, 224, kDown}, out), 1);
}

TEST(GetLineScalers, BindsExactRatios) {
  const hls_bayer_to_rgb_planar_t* H = default_table.hls_table;
  const vls_rgb_planar_t* V = default_table.vls_table;
  const hls_bayer_to_rgb_planar_t kHlsOld = {0, nullptr};
  const vls_rgb_planar_t kVlsOld = {0, 0, 0, nullptr};
  struct Case {
    Tarvo::resolution_t in, out;
    int ret;
    const hls_bayer_to_rgb_planar_t* hls;  // expected rows afterwards
    const vls_rgb_planar_t* vls;
  };
  const Case cases[] = {
      {{960, 720}, {240, 180}, 0, &H[1], &V[1]},
      {{960, 720}, {240, 360}, 0, &H[1], &V[0]},
      {{960, 720}, {120, 90}, 0, &H[2], &V[2]},
      {{960, 720}, {480, 360}, 0, &H[0], &V[0]},
      {{960, 720}, {250, 180}, 1, &kHlsOld, &kVlsOld},  // 960 / 250 is not whole
      {{960, 720}, {240, 120}, 2, &H[1], &kVlsOld},     // 360 / 120 = 3: no such row
      {{960, 720}, {960, 360}, 1, &kHlsOld, &kVlsOld},  // factor 1: no such row
      {{960, 720}, {0, 180}, 1, &kHlsOld, &kVlsOld},    // zero output: no match
      {{960, 720}, {240, 0}, 2, &H[1], &kVlsOld},
      {{0, 0}, {5, 5}, 1, &kHlsOld, &kVlsOld},  // ratio 0: no row can match
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in.width << "x" << c.in.height << " -> " << c.out.width
                                    << "x" << c.out.height);
    const hls_bayer_to_rgb_planar_t* hls = &kHlsOld;
    const vls_rgb_planar_t* vls = &kVlsOld;
    EXPECT_EQ(Tarvo::get_line_scalers(c.in, c.out, default_table, hls, vls), c.ret);
    EXPECT_EQ(hls, c.hls);
    EXPECT_EQ(vls, c.vls);
  }
  // A missing or empty table is "no match" on that axis.
  const hls_bayer_to_rgb_planar_t* hls = &kHlsOld;
  const vls_rgb_planar_t* vls = &kVlsOld;
  const Tarvo::line_scaler_tables_t no_vls = {H, 3, nullptr, 0};
  EXPECT_EQ(Tarvo::get_line_scalers({960, 720}, {240, 180}, no_vls, hls, vls), 2);
  const Tarvo::line_scaler_tables_t no_hls = {nullptr, 3, V, 3};
  EXPECT_EQ(Tarvo::get_line_scalers({960, 720}, {240, 180}, no_hls, hls, vls), 1);
}

TEST(GetMaxConfig, WorstOfBothOrientations) {
  struct Case {
    Tarvo::scale_params_t w, h;
    unsigned stride_alignment;
    int ret;
    int linesize, num_lines, num_ptrs;
  };
  const Case cases[] = {
      // 240 x 180 (factors 4, 2: 8 ring lines, 12 pointers) and 240 x 360 (4, 1: 4 lines, 3).
      {{960, 224, kUp}, {720, 160, kUp}, 128, 0, 256, 8, 12},
      {{960, 224, kUp}, {720, 160, kUp}, 256, 0, 256, 8, 12},
      {{960, 224, kUp}, {720, 160, kUp}, 512, 0, 512, 8, 12},
      // 120 x 90 (8, 4) and 120 x 90 again: 16 lines, 30 pointers.
      {{960, 100, kUp}, {720, 90, kUp}, 128, 0, 128, 16, 30},
      // 480 x 360 both ways: the plain demosaic, no vertical filter.
      {{960, 360, kUp}, {720, 360, kUp}, 128, 0, 512, 4, 3},
      // Transposed, 480 rows are asked of 360 RGB lines: 1, out raised by orientation 0.
      {{960, 480, kUp}, {720, 360, kUp}, 128, 1, 512, 4, 3},
      // Orientation 0 fails on the width axis.
      {{960, 500, kUp}, {720, 160, kUp}, 128, 1, -1, -1, -1},
      // Orientation 1 asks 360 RGB lines for 400 rows: 1, orientation 0 has already raised out.
      {{960, 400, kUp}, {720, 160, kUp}, 128, 1, 512, 8, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.w.in_dim << "x" << c.h.in_dim << " -> " << c.w.desired_out_dim << "x"
                 << c.h.desired_out_dim << " align " << c.stride_alignment);
    Tarvo::max_config_t out;
    EXPECT_EQ(Tarvo::get_max_config(c.w, c.h, default_table, {c.stride_alignment, 1}, out), c.ret);
    EXPECT_EQ(out.linesize, c.linesize);
    EXPECT_EQ(out.num_lines, c.num_lines);
    EXPECT_EQ(out.num_ptrs, c.num_ptrs);
  }
}

TEST(GetMaxConfig, OnlyRaisesAndDoesNotWrap) {
  Tarvo::max_config_t out;
  out.linesize = 1024;
  out.num_lines = 2;
  out.num_ptrs = 40;
  ASSERT_EQ(Tarvo::get_max_config({960, 224, kUp}, {720, 160, kUp}, default_table, {128, 128}, out),
            0);
  EXPECT_EQ(out.linesize, 1024);
  EXPECT_EQ(out.num_lines, 8);
  EXPECT_EQ(out.num_ptrs, 40);

  // A width whose rounding passes 2^31 (or 2^32) saturates instead of wrapping to a small size.
  const hls_bayer_to_rgb_planar_t one[] = {{1, nullptr}};
  const Tarvo::line_scaler_tables_t t = {one, 1, default_table.vls_table, 3};
  // (Desired sizes compare as signed: the directions keep the transposed request reachable.)
  const struct {
    Tarvo::scale_params_t w, h;
  } wide[] = {{{0x7fffff90u, 0x7fffff90u, kUp}, {720, 90, kDown}},
              {{0xffffff90u, 0xffffff90u, kDown}, {720, 1, kUp}}};
  for (const auto& c : wide) {
    Tarvo::max_config_t big;
    ASSERT_EQ(Tarvo::get_max_config(c.w, c.h, t, {128, 128}, big), 0) << c.w.in_dim;
    EXPECT_EQ(big.linesize, INT_MAX) << c.w.in_dim;
  }
}

TEST(GetMaxConfig, BindFailureIsTwo) {
  // The dimension is chosen in unsigned arithmetic but bound on signed ratios: a Bayer width
  // above INT_MAX is reachable by factor 2 yet cannot be bound.
  const vls_rgb_planar_t v[] = {{0, 1, 0, nullptr}};
  const hls_bayer_to_rgb_planar_t h[] = {{2, nullptr}};
  const Tarvo::line_scaler_tables_t t = {h, 1, v, 1};
  Tarvo::max_config_t out;
  EXPECT_EQ(Tarvo::get_max_config({0x80000002u, 1, kUp}, {4, 1, kUp}, t, {128, 128}, out), 2);
  EXPECT_EQ(out.linesize, -1);
}

TEST(VlsRows, WindowAndRingLines) {
  const int window[] = {1, 4, 10};
  const int ring[] = {4, 8, 16};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Tarvo::get_req_vls_lines(&default_table.vls_table[i]), window[i]) << i;
    EXPECT_EQ(Tarvo::get_req_vls_lines_ping_pong(&default_table.vls_table[i]), ring[i]) << i;
  }
  // top + bottom + 2 x factor, rounded to the next power of two strictly above.
  const vls_rgb_planar_t odd = {1, 2, 0, nullptr};  // 5 -> 8
  EXPECT_EQ(Tarvo::get_req_vls_lines_ping_pong(&odd), 8);
}

TEST(TableIsValid, SortedAndUnique) {
  const hls_bayer_to_rgb_planar_t h_dup[] = {{2, nullptr}, {2, nullptr}, {8, nullptr}};
  const hls_bayer_to_rgb_planar_t h_desc[] = {{4, nullptr}, {2, nullptr}};
  const hls_bayer_to_rgb_planar_t h_ok[] = {{2, nullptr}, {4, nullptr}, {8, nullptr}};
  const vls_rgb_planar_t v_dup[] = {{0, 1, 0, nullptr}, {1, 1, 1, nullptr}};
  const vls_rgb_planar_t v_ok[] = {{0, 1, 0, nullptr}};
  struct Case {
    Tarvo::line_scaler_tables_t t;
    bool valid;
  };
  const Case cases[] = {
      {default_table, true},
      {{h_dup, 3, v_ok, 1}, false},
      {{h_desc, 2, v_ok, 1}, false},
      {{h_ok, 3, v_dup, 2}, false},
      {{h_ok, 1, nullptr, 0}, true},  // one row beside an empty table
      {{nullptr, 0, v_ok, 1}, true},
      {{nullptr, -3, nullptr, 1}, true},  // no pointer is read for 1 row or fewer
      {{h_dup, 2, v_ok, 1}, false},
      {{h_dup + 1, 2, v_dup + 1, 1}, true},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    EXPECT_EQ(Tarvo::table_is_valid(cases[i].t), cases[i].valid) << "case " << i;
  }
}

}  // namespace
