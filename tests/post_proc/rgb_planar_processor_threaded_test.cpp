// RgbPlanarProcessor with a running pool: a frame still being written by the worker is read
// only once that job has finished.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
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

TEST(RgbPlanarProcessorThreaded, WaitsForTheRunningJobBeforeReading) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);

  alignas(8) static unsigned char stack[32768];
  ThreadPool pool;
  ASSERT_EQ(pool.init(1, stack, sizeof(stack)), 0);

  Tarvo::white_balance_params_t wb[3] = {{0, 0, 110, 6}, {5, 3, 80, 6}, {0, 9, 100, 6}};
  Tarvo::gamma_correction_params_t gamma[3];
  fill_random(&gamma[0].lut[0], sizeof(gamma), rng);
  Tarvo::out_buf_done_clbk_info_t info;
  int done = 0;
  info.clbk_ctx = &done;
  info.clbk = count_done;
  Tarvo::RgbPlanarProcessor pp;
  ASSERT_EQ(pp.init(&pool, info, wb, gamma), 0);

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

  pp.term();
  EXPECT_EQ(pool.term(), 0);
}

}  // namespace
