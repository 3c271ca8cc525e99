// SPDX-License-Identifier: Apache-2.0
// A whole Bayer frame pushed pair by pair through BayerToRgbPlanar (built-in table, one worker),
// plus the final wait, beside a memcpy of the same Bayer frame in the same run.
#include <benchmark/benchmark.h>

#include <cstring>

#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar.h"
#include "utils/aligned_buffer.h"
#include "utils/numeric_utils.h"
#include "utils/threading/threadpool.h"

namespace {

struct FrameSize {
  uint32_t w, h;
};

const FrameSize kFrames[] = {{1920, 1080}, {3840, 2160}};

// Args: frame index, horizontal factor (2, 4, 8), vertical factor (1, 2, 4).
void BM_LineScalerFrame(benchmark::State& state) {
  const FrameSize f = kFrames[state.range(0)];
  const auto hf = static_cast<uint32_t>(state.range(1));
  const auto vf = static_cast<uint32_t>(state.range(2));
  const uint32_t stride = align_up(f.w, 256u);
  const Tarvo::frame_params_t in = {{f.w, f.h}, stride, f.h, TARVO_FORMAT_BAYER_BGGR};
  const uint32_t ow = f.w / hf, oh = (f.h / 2) / vf;
  const Tarvo::frame_params_t out = {
      {ow, oh}, align_up(ow, 128u), align_up(oh, 128u), TARVO_FORMAT_RGB8_PLANAR};

  alignas(8) static unsigned char stack[32768];
  ThreadPool pool;
  Tarvo::BayerToRgbPlanar scaler;
  AlignedBuffer<uint8_t> bayer, dst;
  const size_t bayer_bytes = static_cast<size_t>(stride) * f.h;
  // Down on the vertical axis so that the transposed request also finds a row.
  if (pool.init(1, stack, sizeof(stack)) != 0 || scaler.init(&pool, nullptr) != 0 ||
      scaler.config({f.w, ow, Tarvo::ScaleDirection::SCALE_UP},
                    {f.h, oh, Tarvo::ScaleDirection::SCALE_DOWN}) != 0 ||
      scaler.dynamic_config(in, out) != 0 || bayer.resize(bayer_bytes, 256) != 0 ||
      dst.resize(3 * static_cast<size_t>(out.stride) * out.num_scanlines, 128) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (size_t i = 0; i < bayer_bytes; ++i) bayer.get()[i] = static_cast<uint8_t>(i * 13 + i / 7);

  for (auto _ : state) {
    int ret = 0;
    for (uint32_t n = 0; n < f.h; n += 2) {
      ret |= scaler.process_lines(dst.get(), bayer.get() + static_cast<size_t>(n) * stride, 0,
                                  static_cast<int>(n));
    }
    pool.wait(0);
    if (ret != 0) {
      state.SkipWithError("process_lines failed");
      break;
    }
    benchmark::DoNotOptimize(dst.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.w) *
                          f.h);
  scaler.term();
  pool.term();
}

// Baseline: a memcpy of the same Bayer frame (stride x height bytes).
void BM_LineScalerFrameMemcpyBaseline(benchmark::State& state) {
  const FrameSize f = kFrames[state.range(0)];
  const size_t bytes = static_cast<size_t>(align_up(f.w, 256u)) * f.h;
  AlignedBuffer<uint8_t> src, dst;
  if (src.resize(bytes, 256) != 0 || dst.resize(bytes, 256) != 0) {
    state.SkipWithError("allocation failed");
    return;
  }
  std::memset(src.get(), 1, bytes);
  std::memset(dst.get(), 0, bytes);
  for (auto _ : state) {
    std::memcpy(dst.get(), src.get(), bytes);
    benchmark::DoNotOptimize(dst.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.w) *
                          f.h);
}

void line_scaler_args(benchmark::internal::Benchmark* b) {
  for (int frame = 0; frame < 2; ++frame) {
    for (int hf : {2, 4, 8}) {
      for (int vf : {1, 2, 4}) b->Args({frame, hf, vf});
    }
  }
}

}  // namespace

// Wall time: the vertical pass runs on the worker, outside the calling thread's CPU time.
BENCHMARK(BM_LineScalerFrame)
    ->Apply(line_scaler_args)
    ->ArgNames({"frame", "hf", "vf"})
    ->UseRealTime();
BENCHMARK(BM_LineScalerFrameMemcpyBaseline)->Arg(0)->Arg(1)->ArgNames({"frame"})->UseRealTime();
