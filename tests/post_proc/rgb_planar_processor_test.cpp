// SPDX-License-Identifier: Apache-2.0
// RgbPlanarProcessor against the scalar model: geometry, orientation, formats, white balance
// and gamma on every code path, refusals and the report to the host. The pool is never started
// here, so waiting for it returns at once.
#include "post_proc/rgb_planar/rgb_planar_processor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "post_proc/frame_transforms.h"
#include "reference/post_proc_ref.h"
#include "test_random.h"
#include "utils/threading/threadpool.h"

namespace {

using Tarvo::frame_params_t;
using Tarvo::gamma_correction_params_t;
using Tarvo::OutBufDoneCaller;
using Tarvo::RgbPlanarProcessor;
using Tarvo::white_balance_params_t;

constexpr uint8_t kSentinel = 0xA5;

struct Recorder {
  int calls = 0;
  void* buf = nullptr;
};

int record_done(void* ctx, void* buf) {
  Recorder* r = static_cast<Recorder*>(ctx);
  ++r->calls;
  r->buf = buf;
  return 0;
}

frame_params_t planar_in(uint32_t w, uint32_t h) {
  // Padded like an intermediate frame: stride a multiple of 128, spare scan lines.
  return {{w, h}, (w + 127) & ~127u, h + 3, TARVO_FORMAT_RGB8_PLANAR};
}

frame_params_t output(uint32_t w, uint32_t h, tarvo_format_t fmt) {
  // Row padding shows that bytes between rows stay untouched. Interleaved output does not use
  // num_scanlines, so it gets fewer than its height.
  const uint32_t scanlines = fmt == TARVO_FORMAT_RGB8_PLANAR ? h + 2 : h - 1;
  return {{w, h}, w + 5, scanlines, fmt};
}

// The code paths that this build and processor run; path 0 always.
std::vector<int> runnable_paths() {
  std::vector<int> paths;
  RgbPlanarProcessor pp;
  for (int p = 0; p < RgbPlanarProcessor::kCodePaths; ++p) {
    if (pp.select_code_path(p)) paths.push_back(p);
  }
  return paths;
}

std::string geometry_trace(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h,
                           int degrees, tarvo_format_t fmt, int path) {
  return std::to_string(in_w) + "x" + std::to_string(in_h) + " -> " + std::to_string(out_w) + "x" +
         std::to_string(out_h) + " at " + std::to_string(degrees) + " format " +
         std::to_string(fmt) + " path " + std::to_string(path);
}

class RgbPlanarProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int c = 0; c < 3; ++c) {
      wb_[c] = {static_cast<uint8_t>(3 * c), static_cast<uint8_t>(c),
                static_cast<uint8_t>(70 + 20 * c), 6};
      for (size_t j = 0; j < Tarvo::kGammaLutSize; ++j) {
        gamma_[c].lut[j] = static_cast<uint8_t>(rng_());
      }
    }
    info_.clbk_ctx = &rec_;
    info_.clbk = record_done;
    ASSERT_EQ(pp_.init(&pool_, info_, wb_, gamma_), 0);
  }

  // Runs the processor and the model on identical sentinel-filled guarded buffers and
  // compares every byte of the output buffer. The source is random, or with `ramp` byte i of
  // each plane is i % 256 (every table entry is read when a plane has 256 samples in a row).
  void expect_matches_model(const frame_params_t& in, const frame_params_t& out, int degrees,
                            bool ramp = false) {
    GuardedBuffer src(tarvo_ref::planar_frame_size(in));
    fill_random(src.data(), src.size(), rng_);
    if (ramp) {
      for (size_t i = 0; i < src.size(); ++i) src.data()[i] = static_cast<uint8_t>(i);
    }
    GuardedBuffer dst(tarvo_ref::output_frame_size(out));
    std::memset(dst.data(), kSentinel, dst.size());
    std::vector<uint8_t> expected(dst.size(), kSentinel);
    ASSERT_TRUE(tarvo_ref::post_proc(expected.data(), src.data(), in, out, degrees, wb_, gamma_));

    const int calls = rec_.calls;
    info_.caller.store(OutBufDoneCaller::TERM_CALLER);
    ASSERT_EQ(pp_.process(dst.data(), src.data(), in, out, {degrees}), 0);
    EXPECT_EQ(std::memcmp(dst.data(), expected.data(), dst.size()), 0);
    EXPECT_EQ(rec_.calls, calls + 1);
    EXPECT_EQ(rec_.buf, dst.data());
    EXPECT_EQ(info_.caller.load(), OutBufDoneCaller::POST_PROCESSOR);
  }

  const uint64_t seed_ = test_seed();
  std::mt19937_64 rng_{seed_};
  ThreadPool pool_;
  Tarvo::out_buf_done_clbk_info_t info_;
  Recorder rec_;
  white_balance_params_t wb_[3];
  gamma_correction_params_t gamma_[3];
  RgbPlanarProcessor pp_;
};

TEST_F(RgbPlanarProcessorTest, MatchesModelForEveryOrientationFormatSizeAndPath) {
  SCOPED_TRACE(seed_trace(seed_));
  struct Sizes {
    uint32_t in_w, in_h, out_w, out_h;
  };
  const Sizes sizes[] = {
      {16, 16, 16, 16},    // same size
      {37, 11, 37, 11},    // same size, odd and non-square (rows not a multiple of four)
      {1100, 3, 1100, 3},  // same size, rows wider than the column table
      {8, 6, 20, 15},      // upscale
      {200, 150, 37, 23},  // downscale
      {13, 7, 5, 11},      // non-square, up on one axis and down on the other
      {1, 1, 4, 3},        // single source pixel
      {9, 5, 1, 1},        // single output pixel
      {1500, 3, 2100, 2},  // rows wider than the column table
      // Runs of 16 output columns gathered from 32-byte source windows: ratios below 2 (every
      // run has a window), near 2 (some runs have one), above 2 (none); the last window moved
      // down to end within the row; rows of exactly 32 and of fewer samples.
      {61, 4, 32, 3},
      {67, 5, 32, 3},
      {101, 3, 48, 2},
      {35, 2, 33, 2},
      {32, 2, 17, 2},
      {31, 2, 20, 2},
      {2100, 2, 1100, 3},  // two chunks of windows, the second partial
      {50, 4, 50, 13},     // output rows repeating source rows, copied from the row above
      // Quarter turns by tiles of 16 output rows and 16 or 32 output columns, each output
      // column's samples of a tile from one source row (the sizes below are as the turn sees
      // them, output width from source height and output height from source width): a plain
      // transpose over several tiles, partial at the right and bottom; the 8/4 frame turned
      // into a square request, rows a little over twice as far apart as the output's (some
      // tiles gather from a window, some one by one); up on both axes; down on x and up on y;
      // up on x and down on y; source rows of exactly 32 samples and windows moved down to end
      // within the row; three chunks of columns, the last partial.
      {70, 45, 45, 70},
      {480, 270, 224, 224},
      {40, 20, 50, 90},
      {40, 200, 100, 60},
      {100, 30, 70, 48},
      {32, 40, 40, 20},
      {50, 33, 66, 40},
      {20, 300, 300, 20},
      // Quarter turns into planar output by bands of 64 output rows and tiles of 16 columns,
      // each column's 64 samples from one 128-byte window (sizes as above): 63, 64, 65 and 129
      // rows with 15, 16 and 17 columns; rows a little under twice as far apart as the output's
      // (every band has a window), exactly twice in a row of 128 samples, a little over (no
      // band has one: tiles of 16 rows), near twice (some bands have one); a row of fewer than
      // 128 samples.
      {120, 17, 17, 65},
      {128, 15, 15, 64},
      {140, 16, 16, 63},
      {250, 33, 33, 129},
      {127, 20, 20, 70},
  };
  // -166 is the host's 4294967130, 90 modulo 360.
  const int angles[] = {0, 90, 180, 270, -166, 450};
  const tarvo_format_t formats[] = {TARVO_FORMAT_RGB8_PLANAR, TARVO_FORMAT_RGB888};
  for (int path : runnable_paths()) {
    ASSERT_TRUE(pp_.select_code_path(path));
    for (const Sizes& s : sizes) {
      for (int degrees : angles) {
        for (tarvo_format_t fmt : formats) {
          SCOPED_TRACE(geometry_trace(s.in_w, s.in_h, s.out_w, s.out_h, degrees, fmt, path));
          expect_matches_model(planar_in(s.in_w, s.in_h), output(s.out_w, s.out_h, fmt), degrees);
        }
      }
    }
  }
}

// Rows of zero to several whole vectors (16, 32 and 64 bytes) and each remainder around them,
// same-size and resized, unrotated and turned (where the row's width is the number of tile
// columns, from one partial tile to several chunks), and a ramp through every table entry.
TEST_F(RgbPlanarProcessorTest, RowWidthsAroundVectorSizesOnEveryPath) {
  SCOPED_TRACE(seed_trace(seed_));
  const uint32_t widths[] = {1,  2,  3,  5,  15, 16,  17,  31,  32,  33,  47,  48,  49,  63,
                             64, 65, 95, 96, 97, 127, 128, 129, 191, 192, 193, 255, 256, 257};
  const tarvo_format_t formats[] = {TARVO_FORMAT_RGB8_PLANAR, TARVO_FORMAT_RGB888};
  for (int path : runnable_paths()) {
    ASSERT_TRUE(pp_.select_code_path(path));
    for (tarvo_format_t fmt : formats) {
      for (uint32_t w : widths) {
        for (int degrees : {0, 90, 180, 270}) {
          // Same size (0 degrees only), a downscale that keeps windows, and one that has none.
          const uint32_t in_ws[] = {w, w + w / 2 + 1, 3 * w};
          for (uint32_t in_w : in_ws) {
            if (in_w == w && degrees != 0) continue;
            SCOPED_TRACE(geometry_trace(in_w, 3, w, 3, degrees, fmt, path));
            expect_matches_model(planar_in(in_w, 3), output(w, 3, fmt), degrees);
          }
        }
      }
      SCOPED_TRACE(geometry_trace(256, 4, 256, 4, 0, fmt, path) + ", ramp");
      expect_matches_model(planar_in(256, 4), output(256, 4, fmt), 0, true);
      expect_matches_model(planar_in(256, 4), output(200, 4, fmt), 0, true);
    }
  }
}

// Runs of 64 output columns gathered from one 128-byte source window (the 64-byte path), and the
// runs that fall back to 16-column windows or one by one, unrotated and half turned. Each width
// around 64, 128 and their multiples is paired with the widest source whose every run of 64
// still spans under 128 bytes and with one sample more, where some run spans exactly 128 and
// must fall back (an index of 128 would wrap to 0 in the permute); the 1080p intermediate frame
// to 540 columns and just past its limit; windows moved down to end within the row (a source of
// 128, the rows' last partial runs), rows under 128 samples (no wide window) and two chunks of
// columns. Each source is padded as the pipeline's or packed tight, its last row ending at a
// protected page.
TEST_F(RgbPlanarProcessorTest, WideWindowsAndTheirFallBacksOnEveryPath) {
  SCOPED_TRACE(seed_trace(seed_));
  struct Case {
    uint32_t in_w, out_w;
  };
  const Case cases[] = {
      {130, 64},  {131, 64},  {132, 65},    {133, 65},    {257, 127}, {258, 127}, {260, 128},
      {261, 128}, {262, 129}, {263, 129},   {386, 191},   {387, 191}, {390, 192}, {391, 192},
      {390, 193}, {391, 193}, {515, 255},   {516, 255},   {520, 256}, {521, 256}, {520, 257},
      {521, 257}, {960, 540}, {1089, 540},  {1090, 540},  {128, 64},  {128, 100}, {200, 129},
      {127, 64},  {100, 63},  {2100, 1100}, {2300, 1100},
  };
  const tarvo_format_t formats[] = {TARVO_FORMAT_RGB8_PLANAR, TARVO_FORMAT_RGB888};
  constexpr uint32_t kRows = 3;
  for (int path : runnable_paths()) {
    ASSERT_TRUE(pp_.select_code_path(path));
    for (const Case& c : cases) {
      for (bool tight : {false, true}) {
        const frame_params_t in =
            tight ? frame_params_t{{c.in_w, kRows}, c.in_w, kRows, TARVO_FORMAT_RGB8_PLANAR}
                  : planar_in(c.in_w, kRows);
        for (tarvo_format_t fmt : formats) {
          for (int degrees : {0, 180}) {
            SCOPED_TRACE(geometry_trace(c.in_w, kRows, c.out_w, kRows, degrees, fmt, path) +
                         (tight ? ", tight source" : ", padded source"));
            expect_matches_model(in, output(c.out_w, kRows, fmt), degrees);
          }
        }
      }
    }
  }
}

// Each plane's white balance is applied before its gamma table; identity, inverted and
// scrambled tables show which value reached the table.
TEST_F(RgbPlanarProcessorTest, WhiteBalanceArithmetic) {
  struct Case {
    const char* what;
    white_balance_params_t wb;  // sub, add, gain, shift
    uint8_t v;
    uint8_t t;  // white-balanced value
  };
  const Case cases[] = {
      {"sub above v clamps to 0", {50, 7, 1, 0}, 30, 7},
      {"sub equal to v", {30, 0, 9, 0}, 30, 0},
      {"sub below v", {10, 0, 1, 0}, 30, 20},
      {"gain then shift", {0, 0, 80, 6}, 100, 125},
      {"shift rounds down", {0, 0, 3, 2}, 5, 3},
      {"product above 255 before add", {0, 0, 110, 6}, 200, 255},
      {"add reaches 255", {0, 100, 1, 0}, 155, 255},
      {"add below 255", {0, 100, 1, 0}, 154, 254},
      {"add saturates", {0, 255, 255, 0}, 255, 255},
      {"shift of 16 clears", {0, 4, 255, 16}, 255, 4},
      {"shift past 32 clears", {0, 4, 255, 40}, 255, 4},
      {"shift of 255 clears", {0, 0, 255, 255}, 255, 0},
  };
  gamma_correction_params_t gamma[3];
  for (int j = 0; j < 256; ++j) {
    gamma[0].lut[j] = static_cast<uint8_t>(j);
    gamma[1].lut[j] = static_cast<uint8_t>(255 - j);
    gamma[2].lut[j] = static_cast<uint8_t>(j * 37 + 11);
  }
  const frame_params_t in{{1, 1}, 128, 1, TARVO_FORMAT_RGB8_PLANAR};
  const frame_params_t out{{1, 1}, 1, 1, TARVO_FORMAT_RGB8_PLANAR};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const white_balance_params_t wb[3] = {c.wb, c.wb, c.wb};
    RgbPlanarProcessor pp;
    ASSERT_EQ(pp.init(&pool_, info_, wb, gamma), 0);
    uint8_t src[3 * 128];
    std::memset(src, 0, sizeof(src));
    src[0] = src[128] = src[256] = c.v;
    uint8_t dst[3] = {0, 0, 0};
    ASSERT_EQ(pp.process(dst, src, in, out, {0}), 0);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(dst[p], gamma[p].lut[c.t]) << "plane " << p;
    // The model agrees with the hand-worked value.
    EXPECT_EQ(tarvo_ref::wb_gamma(c.v, c.wb, gamma[0]), c.t);
  }
}

TEST_F(RgbPlanarProcessorTest, TablesAreCopiedAtInit) {
  SCOPED_TRACE(seed_trace(seed_));
  const white_balance_params_t wb[3] = {wb_[0], wb_[1], wb_[2]};
  gamma_correction_params_t gamma[3];
  std::memcpy(gamma, gamma_, sizeof(gamma));
  RgbPlanarProcessor pp;
  ASSERT_EQ(pp.init(&pool_, info_, wb_, gamma_), 0);
  std::memset(wb_, 0xFF, sizeof(wb_));
  std::memset(gamma_, 0, sizeof(gamma_));

  const frame_params_t in = planar_in(10, 6);
  const frame_params_t out = output(7, 9, TARVO_FORMAT_RGB888);
  std::vector<uint8_t> src(tarvo_ref::planar_frame_size(in));
  fill_random(src.data(), src.size(), rng_);
  std::vector<uint8_t> dst(tarvo_ref::output_frame_size(out), kSentinel);
  std::vector<uint8_t> expected(dst.size(), kSentinel);
  ASSERT_TRUE(tarvo_ref::post_proc(expected.data(), src.data(), in, out, 90, wb, gamma));
  ASSERT_EQ(pp.process(dst.data(), src.data(), in, out, {90}), 0);
  EXPECT_EQ(dst, expected);
}

// A refused call writes nothing, does not call the host and leaves the report to the
// Controller.
TEST_F(RgbPlanarProcessorTest, RefusesBadArgumentsWithoutSideEffects) {
  struct Case {
    const char* what;
    std::function<void(void*&, void*&, frame_params_t&, frame_params_t&, int&)> mutate;
  };
  const Case cases[] = {
      {"null dst", [](void*& d, void*&, frame_params_t&, frame_params_t&, int&) { d = nullptr; }},
      {"null src", [](void*&, void*& s, frame_params_t&, frame_params_t&, int&) { s = nullptr; }},
      {"interleaved input", [](void*&, void*&, frame_params_t& i, frame_params_t&,
                               int&) { i.format = TARVO_FORMAT_RGB888; }},
      {"Bayer input", [](void*&, void*&, frame_params_t& i, frame_params_t&,
                         int&) { i.format = TARVO_FORMAT_BAYER_RGGB; }},
      {"Bayer output", [](void*&, void*&, frame_params_t&, frame_params_t& o,
                          int&) { o.format = TARVO_FORMAT_BAYER_BGGR; }},
      {"output format out of range", [](void*&, void*&, frame_params_t&, frame_params_t& o,
                                        int&) { o.format = TARVO_FORMAT_MAX; }},
      {"zero input width",
       [](void*&, void*&, frame_params_t& i, frame_params_t&, int&) { i.res.width = 0; }},
      {"zero input height",
       [](void*&, void*&, frame_params_t& i, frame_params_t&, int&) { i.res.height = 0; }},
      {"zero output width",
       [](void*&, void*&, frame_params_t&, frame_params_t& o, int&) { o.res.width = 0; }},
      {"zero output height",
       [](void*&, void*&, frame_params_t&, frame_params_t& o, int&) { o.res.height = 0; }},
      {"angle 45", [](void*&, void*&, frame_params_t&, frame_params_t&, int& a) { a = 45; }},
      {"angle -1", [](void*&, void*&, frame_params_t&, frame_params_t&, int& a) { a = -1; }},
      {"input stride below width", [](void*&, void*&, frame_params_t& i, frame_params_t&,
                                      int&) { i.stride = i.res.width - 1; }},
      {"input scan lines below height", [](void*&, void*&, frame_params_t& i, frame_params_t&,
                                           int&) { i.num_scanlines = i.res.height - 1; }},
      {"output stride below width", [](void*&, void*&, frame_params_t&, frame_params_t& o,
                                       int&) { o.stride = o.res.width - 1; }},
      {"planar output scan lines below height",
       [](void*&, void*&, frame_params_t&, frame_params_t& o, int&) {
         o.num_scanlines = o.res.height - 1;
       }},
      {"input frame larger than memory",
       [](void*&, void*&, frame_params_t& i, frame_params_t&, int&) {
         i.stride = 0xFFFFFFFFu;
         i.num_scanlines = 0xFFFFFFFFu;
       }},
      {"output frame larger than memory",
       [](void*&, void*&, frame_params_t&, frame_params_t& o, int&) {
         o.stride = 0xFFFFFFFFu;
         o.num_scanlines = 0xFFFFFFFFu;
       }},
  };
  const frame_params_t in0 = planar_in(12, 10);
  const frame_params_t out0 = output(6, 8, TARVO_FORMAT_RGB8_PLANAR);
  std::vector<uint8_t> src(tarvo_ref::planar_frame_size(in0), 1);
  std::vector<uint8_t> dst(tarvo_ref::output_frame_size(out0), kSentinel);
  const std::vector<uint8_t> untouched = dst;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* d = dst.data();
    void* s = src.data();
    frame_params_t in = in0;
    frame_params_t out = out0;
    int degrees = 0;
    c.mutate(d, s, in, out, degrees);
    EXPECT_NE(pp_.process(d, s, in, out, {degrees}), 0);
    EXPECT_EQ(dst, untouched);
    EXPECT_EQ(rec_.calls, 0);
    EXPECT_EQ(info_.caller.load(), OutBufDoneCaller::TERM_CALLER);
  }
  // The same call with the unmodified arguments is accepted.
  EXPECT_EQ(pp_.process(dst.data(), src.data(), in0, out0, {0}), 0);
  EXPECT_EQ(rec_.calls, 1);
}

TEST_F(RgbPlanarProcessorTest, RefusesWhenNotInitialisedOrTerminated) {
  const frame_params_t in = planar_in(4, 4);
  const frame_params_t out = output(4, 4, TARVO_FORMAT_RGB888);
  std::vector<uint8_t> src(tarvo_ref::planar_frame_size(in), 1);
  std::vector<uint8_t> dst(tarvo_ref::output_frame_size(out), kSentinel);
  const std::vector<uint8_t> untouched = dst;

  RgbPlanarProcessor fresh;
  EXPECT_NE(fresh.process(dst.data(), src.data(), in, out, {0}), 0);
  pp_.term();
  EXPECT_NE(pp_.process(dst.data(), src.data(), in, out, {0}), 0);
  pp_.term();  // idempotent
  EXPECT_EQ(dst, untouched);
  EXPECT_EQ(rec_.calls, 0);
  EXPECT_EQ(info_.caller.load(), OutBufDoneCaller::TERM_CALLER);
}

TEST_F(RgbPlanarProcessorTest, InitRefusesNullArguments) {
  RgbPlanarProcessor pp;
  EXPECT_EQ(pp.init(nullptr, info_, wb_, gamma_), 1);
  EXPECT_EQ(pp.init(&pool_, info_, nullptr, gamma_), 1);
  EXPECT_EQ(pp.init(&pool_, info_, wb_, nullptr), 1);
  const frame_params_t in = planar_in(4, 4);
  const frame_params_t out = output(4, 4, TARVO_FORMAT_RGB888);
  std::vector<uint8_t> src(tarvo_ref::planar_frame_size(in), 1);
  std::vector<uint8_t> dst(tarvo_ref::output_frame_size(out), kSentinel);
  EXPECT_NE(pp.process(dst.data(), src.data(), in, out, {0}), 0);
  EXPECT_EQ(rec_.calls, 0);
}

TEST_F(RgbPlanarProcessorTest, ReportsEveryFrameOnceAndWithoutCallbackStillTakesOver) {
  const frame_params_t in = planar_in(6, 4);
  const frame_params_t out = output(3, 2, TARVO_FORMAT_RGB8_PLANAR);
  std::vector<uint8_t> src(tarvo_ref::planar_frame_size(in), 9);
  std::vector<uint8_t> dst(tarvo_ref::output_frame_size(out), kSentinel);
  for (int frame = 1; frame <= 2; ++frame) {
    info_.caller.store(OutBufDoneCaller::TERM_CALLER);
    ASSERT_EQ(pp_.process(dst.data(), src.data(), in, out, {180}), 0);
    EXPECT_EQ(rec_.calls, frame);
    EXPECT_EQ(rec_.buf, dst.data());
    EXPECT_EQ(info_.caller.load(), OutBufDoneCaller::POST_PROCESSOR);
  }

  info_.clbk = nullptr;
  info_.caller.store(OutBufDoneCaller::TERM_CALLER);
  std::vector<uint8_t> expected(dst.size(), kSentinel);
  std::fill(dst.begin(), dst.end(), kSentinel);
  ASSERT_TRUE(tarvo_ref::post_proc(expected.data(), src.data(), in, out, 180, wb_, gamma_));
  ASSERT_EQ(pp_.process(dst.data(), src.data(), in, out, {180}), 0);
  EXPECT_EQ(dst, expected);
  EXPECT_EQ(rec_.calls, 2);
  EXPECT_EQ(info_.caller.load(), OutBufDoneCaller::POST_PROCESSOR);
}

}  // namespace

// The row code of the whole-frame converter with streaming stores: the same bytes as the model
// at every placement of the output against the vectors' boundaries (the part before the first
// aligned vector, the streamed vectors and the partial tail), same-size and resized, planar and
// interleaved, on every path, with the bytes around the output untouched.
TEST_F(RgbPlanarProcessorTest, RowsWithStreamingStoresMatchModelAtEveryPlacement) {
  SCOPED_TRACE(seed_trace(seed_));
  uint8_t lut[3][Tarvo::kGammaLutSize];
  Tarvo::RgbPlanarRows::make_luts(wb_, gamma_, lut);
  struct Case {
    uint32_t in_w, out_w;
  };
  // Same size around one and several 64-byte vectors; downscales whose runs of 16 columns have
  // windows and whose rows start on or off a run.
  // Downscales whose runs of 64 have 128-byte windows (when the row starts on a run).
  const Case cases[] = {{1, 1},     {63, 63},   {64, 64},  {65, 65},   {200, 200},
                        {257, 257}, {300, 200}, {130, 64}, {250, 129}, {1089, 540}};
  const uint32_t offsets[] = {0, 1, 15, 16, 17, 33, 48, 63};
  const tarvo_format_t formats[] = {TARVO_FORMAT_RGB8_PLANAR, TARVO_FORMAT_RGB888};
  constexpr uint32_t kRows = 5;
  for (int path : runnable_paths()) {
    for (const Case& c : cases) {
      for (tarvo_format_t fmt : formats) {
        for (int degrees : {0, 180}) {
          const frame_params_t in = planar_in(c.in_w, kRows);
          const frame_params_t out = output(c.out_w, kRows, fmt);
          Tarvo::RgbPlanarRows rows;
          ASSERT_EQ(rows.init(in, out, Tarvo::rotation_of_degrees(degrees), lut), 0);
          ASSERT_TRUE(rows.select_code_path(path));
          rows.stream_output(true);
          GuardedBuffer src(tarvo_ref::planar_frame_size(in));
          fill_random(src.data(), src.size(), rng_);
          const size_t out_bytes = tarvo_ref::output_frame_size(out);
          for (uint32_t off : offsets) {
            SCOPED_TRACE(geometry_trace(c.in_w, kRows, c.out_w, kRows, degrees, fmt, path) +
                         " at 64-byte offset " + std::to_string(off));
            GuardedBuffer dst(out_bytes + 128);
            const size_t at =
                (off - reinterpret_cast<uintptr_t>(dst.data())) % 64;  // dst.data() + at = off
            std::memset(dst.data(), kSentinel, dst.size());
            std::vector<uint8_t> expected(dst.size(), kSentinel);
            ASSERT_TRUE(tarvo_ref::post_proc(expected.data() + at, src.data(), in, out, degrees,
                                             wb_, gamma_));
            rows.render(src.data(), 0, in.num_scanlines, dst.data() + at, 0, kRows);
            EXPECT_EQ(std::memcmp(dst.data(), expected.data(), dst.size()), 0);
          }
        }
      }
    }
  }
}

// Output rows straight from Bayer line pairs: the bytes that the plain demosaic's planes (red
// from the second line's odd samples, green and blue from the first line's odd and even ones,
// red and blue exchanged for the orders that swap them) give through the model, on every path,
// for rows around the vector sizes, both formats, with and without streaming stores, each line
// ending at a protected page.
TEST_F(RgbPlanarProcessorTest, RowsFromBayerPairsMatchThePlainDemosaicThroughTheModel) {
  SCOPED_TRACE(seed_trace(seed_));
  uint8_t lut[3][Tarvo::kGammaLutSize];
  Tarvo::RgbPlanarRows::make_luts(wb_, gamma_, lut);
  const uint32_t widths[] = {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200, 257};
  const tarvo_format_t formats[] = {TARVO_FORMAT_RGB8_PLANAR, TARVO_FORMAT_RGB888};
  constexpr uint32_t kRows = 3;
  struct Pairs {
    std::vector<std::unique_ptr<GuardedBuffer>> lines;  // line 2 y and 2 y + 1 of row y
    static void of(void* ctx, uint32_t y, const uint8_t** l0, const uint8_t** l1) {
      const Pairs& p = *static_cast<const Pairs*>(ctx);
      *l0 = p.lines[2 * y]->data();
      *l1 = p.lines[2 * y + 1]->data();
    }
  };
  for (uint32_t n : widths) {
    Pairs pairs;
    for (uint32_t l = 0; l < 2 * kRows; ++l) {
      pairs.lines.push_back(std::make_unique<GuardedBuffer>(2 * size_t{n}));
      fill_random(pairs.lines.back()->data(), 2 * size_t{n}, rng_);
    }
    const frame_params_t in = planar_in(n, kRows);
    for (bool swap : {false, true}) {
      // The plain demosaic's planes of the pairs.
      std::vector<uint8_t> planes(tarvo_ref::planar_frame_size(in));
      const size_t plane = size_t{in.stride} * in.num_scanlines;
      for (uint32_t y = 0; y < kRows; ++y) {
        const uint8_t* l0 = pairs.lines[2 * y]->data();
        const uint8_t* l1 = pairs.lines[2 * y + 1]->data();
        for (uint32_t i = 0; i < n; ++i) {
          uint8_t* px = planes.data() + y * size_t{in.stride} + i;
          px[swap ? 2 * plane : 0] = l1[2 * i + 1];
          px[plane] = l0[2 * i + 1];
          px[swap ? 0 : 2 * plane] = l0[2 * i];
        }
      }
      for (tarvo_format_t fmt : formats) {
        const frame_params_t out = output(n, kRows, fmt);
        std::vector<uint8_t> expected(tarvo_ref::output_frame_size(out) + 64, kSentinel);
        for (int path : runnable_paths()) {
          for (bool stream : {false, true}) {
            for (size_t off : {0, 17, 48}) {
              SCOPED_TRACE(geometry_trace(n, kRows, n, kRows, 0, fmt, path) +
                           (swap ? ", red and blue swapped" : "") +
                           (stream ? ", streaming stores" : "") + ", output at offset " +
                           std::to_string(off));
              Tarvo::RgbPlanarRows rows;
              ASSERT_EQ(rows.init(in, out, Tarvo::Rotate::NONE, lut), 0);
              ASSERT_TRUE(rows.renders_pairs());
              ASSERT_TRUE(rows.select_code_path(path));
              rows.stream_output(stream);
              std::fill(expected.begin(), expected.end(), kSentinel);
              ASSERT_TRUE(tarvo_ref::post_proc(expected.data() + off, planes.data(), in, out, 0,
                                               wb_, gamma_));
              std::vector<uint8_t> got(expected.size() + 64, kSentinel);
              // A 64-byte boundary, then `off` bytes.
              uint8_t* const base =
                  got.data() + (64 - reinterpret_cast<uintptr_t>(got.data()) % 64) % 64;
              rows.render_pairs(&Pairs::of, &pairs, swap, base + off, 0, kRows);
              EXPECT_EQ(std::memcmp(base, expected.data(), expected.size()), 0);
            }
          }
        }
      }
    }
  }
}
