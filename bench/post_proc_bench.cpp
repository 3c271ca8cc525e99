// SPDX-License-Identifier: Apache-2.0
// RgbPlanarProcessor::process beside a memcpy of the bytes it writes, same sizes, same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "post_proc_setup.h"

namespace {

struct Geometry {
  uint32_t in_w, in_h, out_w, out_h;
};

// 0 and 1: a small and a large resize; 2 and 3: the pipeline's 4/2 frame resized to a square
// request and its 8/4 frame at its own size (the identity pass); 4: the 8/4 frame turned into
// a square request.
const Geometry kGeometries[] = {{240, 180, 224, 160},
                                {960, 540, 640, 480},
                                {960, 540, 540, 540},
                                {480, 270, 480, 270},
                                {480, 270, 224, 224}};
constexpr int kGeometryCount = sizeof(kGeometries) / sizeof(kGeometries[0]);

Tarvo::frame_params_t in_params(const Geometry& g) {
  return {{g.in_w, g.in_h}, (g.in_w + 127) & ~127u, g.in_h, TARVO_FORMAT_RGB8_PLANAR};
}

Tarvo::frame_params_t out_params(const Geometry& g, tarvo_format_t fmt) {
  return {{g.out_w, g.out_h}, g.out_w, g.out_h, fmt};
}

// Args: geometry index, angle, output format, 1 to start the pool's worker (the rows are then
// shared with it) or 0 to leave it stopped (all rows on the calling thread).
void BM_PostProcess(benchmark::State& state) {
  const Geometry& g = kGeometries[state.range(0)];
  const int degrees = static_cast<int>(state.range(1));
  const auto fmt = static_cast<tarvo_format_t>(state.range(2));
  const Tarvo::frame_params_t in = in_params(g);
  const Tarvo::frame_params_t out = out_params(g, fmt);
  std::vector<uint8_t> src(3u * in.stride * in.num_scanlines);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> dst(3u * out.stride * out.num_scanlines);

  ThreadPool pool;
  alignas(8) static unsigned char stack[32768];
  if (state.range(3) != 0 && pool.init(1, stack, sizeof(stack)) != 0) {
    state.SkipWithError("pool init failed");
    return;
  }
  Tarvo::out_buf_done_clbk_info_t info;
  Tarvo::RgbPlanarProcessor pp;
  if (!init_bench_processor(pp, pool, info)) {
    state.SkipWithError("init failed");
    return;
  }
  for (auto _ : state) {
    if (pp.process(dst.data(), src.data(), in, out, {degrees}) != 0) {
      state.SkipWithError("process failed");
      break;
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(dst.size()));
  pp.term();
  pool.term();
}

// Baseline: a memcpy of the output image's bytes.
void BM_PostProcessMemcpyBaseline(benchmark::State& state) {
  const Geometry& g = kGeometries[state.range(0)];
  const size_t bytes = 3u * g.out_w * g.out_h;
  std::vector<uint8_t> src(bytes, 1);
  std::vector<uint8_t> dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void post_process_args(benchmark::internal::Benchmark* b) {
  for (int g = 0; g < 2; ++g) {
    for (int degrees : {0, 90}) {
      for (int fmt : {TARVO_FORMAT_RGB8_PLANAR, TARVO_FORMAT_RGB888}) {
        for (int worker : {0, 1}) b->Args({g, degrees, fmt, worker});
      }
    }
  }
  // The pipeline's two cases: planar output, no rotation.
  for (int g = 2; g < 4; ++g) {
    for (int worker : {0, 1}) b->Args({g, 0, TARVO_FORMAT_RGB8_PLANAR, worker});
  }
  // A square request from a landscape frame held upright: both quarter turns.
  for (int degrees : {90, 270}) {
    for (int fmt : {TARVO_FORMAT_RGB8_PLANAR, TARVO_FORMAT_RGB888}) b->Args({4, degrees, fmt, 1});
  }
}

}  // namespace

BENCHMARK(BM_PostProcess)->Apply(post_process_args)->ArgNames({"geom", "deg", "fmt", "worker"});
BENCHMARK(BM_PostProcessMemcpyBaseline)->DenseRange(0, kGeometryCount - 1);
