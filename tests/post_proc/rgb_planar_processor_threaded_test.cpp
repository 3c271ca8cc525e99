// SPDX-License-Identifier: Apache-2.0
// RgbPlanarProcessor with a running pool: a frame still being written by the worker is read
// only once that job has finished.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "post_proc/rgb_planar/rgb_planar_processor.h"
#include "reference/post_proc_ref.h"
#include "test_random.h"
#include "utils/threading/threadpool.h"

namespace {

using Tarvo::frame_params_t;
using Tarvo::OutBufDoneCaller;

struct SlowWriter {
  std::atomic<bool> started{false};
  uint8_t* frame = nullptr;
  const uint8_t* final_values = nullptr;
  size_t size = 0;
};

// Announces itself, then writes the frame in a few slices with pauses in between, so that
// anything reading the frame before the job ends sees stale bytes.
void write_slowly(void* args) {
  SlowWriter* w = static_cast<SlowWriter*>(args);
  w->started.store(true, std::memory_order_release);
  constexpr size_t kSlices = 8;
  const size_t slice = (w->size + kSlices - 1) / kSlices;
  for (size_t off = 0; off < w->size; off += slice) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const size_t n = w->size - off < slice ? w->size - off : slice;
    std::memcpy(w->frame + off, w->final_values + off, n);
  }
}

int count_done(void* ctx, void*) {
  ++*static_cast<int*>(ctx);
  return 0;
}

// A processor on a started one-worker pool, with the given white balance (copied by init) and
// random gamma tables. Members are destroyed in reverse order: the processor before the pool, the
// pool (which joins its worker) before the worker's stack.
class RgbPlanarProcessorThreaded : public ::testing::Test {
 protected:
  void start(const Tarvo::white_balance_params_t (&wb)[3], std::mt19937_64& rng) {
    ASSERT_EQ(pool.init(1, stack, sizeof(stack)), 0);
    fill_random(&gamma[0].lut[0], sizeof(gamma), rng);
    ASSERT_EQ(pp.init(&pool, info, wb, gamma), 0);
  }
  void TearDown() override {
    pp.term();
    EXPECT_EQ(pool.term(), 0);
  }

  alignas(8) unsigned char stack[32768];
  ThreadPool pool;
  Tarvo::gamma_correction_params_t gamma[3];
  Tarvo::out_buf_done_clbk_info_t info;
  Tarvo::RgbPlanarProcessor pp;
};

TEST_F(RgbPlanarProcessorThreaded, WaitsForTheRunningJobBeforeReading) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  const Tarvo::white_balance_params_t wb[3] = {{0, 0, 110, 6}, {5, 3, 80, 6}, {0, 9, 100, 6}};
  ASSERT_NO_FATAL_FAILURE(start(wb, rng));
  int done = 0;
  info.clbk_ctx = &done;
  info.clbk = count_done;

  const frame_params_t in{{96, 64}, 128, 64, TARVO_FORMAT_RGB8_PLANAR};
  const frame_params_t out{{40, 50}, 40, 50, TARVO_FORMAT_RGB888};
  const size_t in_size = tarvo_ref::planar_frame_size(in);
  std::vector<uint8_t> final_values(in_size);
  fill_random(final_values.data(), in_size, rng);
  std::vector<uint8_t> frame(in_size, 0);
  std::vector<uint8_t> dst(tarvo_ref::output_frame_size(out), 0);
  std::vector<uint8_t> expected(dst.size(), 0);
  ASSERT_TRUE(tarvo_ref::post_proc(expected.data(), final_values.data(), in, out, 270, wb, gamma));

  SlowWriter writer;
  writer.frame = frame.data();
  writer.final_values = final_values.data();
  writer.size = in_size;
  ASSERT_EQ(pool.run(0, {write_slowly, &writer}), 0);
  while (!writer.started.load(std::memory_order_acquire)) std::this_thread::yield();

  ASSERT_EQ(pp.process(dst.data(), frame.data(), in, out, {270}), 0);
  EXPECT_EQ(dst, expected);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(info.caller.load(), OutBufDoneCaller::POST_PROCESSOR);
}

// With a started pool the rows of every chunk are shared with the worker; the output must
// still match the model byte for byte on every code path, odd heights, multi-chunk rows and
// rows copied from the one above (upscales along y) included.
TEST_F(RgbPlanarProcessorThreaded, SharedRowsMatchModel) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  const Tarvo::white_balance_params_t wb[3] = {{4, 0, 110, 6}, {0, 2, 80, 6}, {1, 0, 100, 6}};
  ASSERT_NO_FATAL_FAILURE(start(wb, rng));

  struct Sizes {
    uint32_t in_w, in_h, out_w, out_h;
  };
  // {480, 270, 224, 224} and {50, 33, 66, 40} give quarter turns bands of whole tiles and
  // bands that start and end within a tile.
  const Sizes sizes[] = {{240, 180, 224, 160}, {7, 5, 3, 1},     {33, 17, 70, 3},
                         {1200, 2, 1100, 5},   {96, 54, 96, 54}, {60, 9, 40, 31},
                         {480, 270, 224, 224}, {50, 33, 66, 40}};
  const tarvo_format_t formats[] = {TARVO_FORMAT_RGB8_PLANAR, TARVO_FORMAT_RGB888};
  for (int path = 0; path < Tarvo::RgbPlanarProcessor::kCodePaths; ++path) {
    if (!pp.select_code_path(path)) continue;
    for (const Sizes& s : sizes) {
      for (int degrees : {0, 90, 180, 270}) {
        for (tarvo_format_t fmt : formats) {
          SCOPED_TRACE(std::to_string(s.in_w) + "x" + std::to_string(s.in_h) + " -> " +
                       std::to_string(s.out_w) + "x" + std::to_string(s.out_h) + " at " +
                       std::to_string(degrees) + " format " + std::to_string(fmt) + " path " +
                       std::to_string(path));
          const frame_params_t in{
              {s.in_w, s.in_h}, (s.in_w + 127) & ~127u, s.in_h, TARVO_FORMAT_RGB8_PLANAR};
          const frame_params_t out{{s.out_w, s.out_h}, s.out_w + 1, s.out_h + 1, fmt};
          std::vector<uint8_t> src(tarvo_ref::planar_frame_size(in));
          fill_random(src.data(), src.size(), rng);
          std::vector<uint8_t> dst(tarvo_ref::output_frame_size(out), 0x5A);
          std::vector<uint8_t> expected(dst.size(), 0x5A);
          ASSERT_TRUE(
              tarvo_ref::post_proc(expected.data(), src.data(), in, out, degrees, wb, gamma));
          ASSERT_EQ(pp.process(dst.data(), src.data(), in, out, {degrees}), 0);
          EXPECT_EQ(dst, expected);
        }
      }
    }
  }
}

}  // namespace
