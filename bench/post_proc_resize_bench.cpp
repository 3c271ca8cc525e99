// SPDX-License-Identifier: Apache-2.0
// The post-processor's resize on each code path, unrotated and under a quarter turn, from a hot
// source (one frame, cached after the first pass) and from cold ones (a ring of frames larger than
// the last-level cache, each read once per lap), all rows on the calling thread. Run the same
// binary of two builds in turn to compare them; a path that the processor cannot run is reported as
// skipped.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "post_proc_setup.h"

namespace {

struct Resize {
  uint32_t in_w, in_h, out_w, out_h;
};

// The streaming path's 4/2 intermediate frame of 1080p to the 540x540 request, the 1080p frame
// itself to it, and the 8/4 frame to 270x270.
const Resize kResizes[] = {{960, 540, 540, 540}, {1920, 1080, 540, 540}, {480, 270, 270, 270}};

// Bytes of cold sources in the ring: twice the 32 MiB last-level cache of the machines measured.
constexpr size_t kColdBytes = size_t{64} << 20;

// Args: resize index, output format, code path, 1 for cold sources, rotation in degrees.
void BM_Resize(benchmark::State& state) {
  const Resize& g = kResizes[state.range(0)];
  const auto fmt = static_cast<tarvo_format_t>(state.range(1));
  const Tarvo::frame_params_t in{
      {g.in_w, g.in_h}, (g.in_w + 127) & ~127u, g.in_h, TARVO_FORMAT_RGB8_PLANAR};
  const Tarvo::frame_params_t out{{g.out_w, g.out_h}, g.out_w, g.out_h, fmt};
  const size_t frame = 3u * size_t{in.stride} * in.num_scanlines;
  const size_t frames = state.range(3) != 0 ? kColdBytes / frame + 1 : 1;
  std::vector<uint8_t> src(frames * frame);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  std::vector<uint8_t> dst(3u * size_t{out.stride} * out.num_scanlines);

  ThreadPool pool;  // never started: every row on this thread
  Tarvo::out_buf_done_clbk_info_t info;
  Tarvo::RgbPlanarProcessor pp;
  if (!init_bench_processor(pp, pool, info)) {
    state.SkipWithError("init failed");
    return;
  }
  if (!pp.select_code_path(static_cast<int>(state.range(2)))) {
    state.SkipWithError("code path not run by this build or processor");
    return;
  }
  size_t k = 0;
  for (auto _ : state) {
    if (pp.process(dst.data(), src.data() + k * frame, in, out,
                   {static_cast<int32_t>(state.range(4))}) != 0) {
      state.SkipWithError("process failed");
      break;
    }
    k = k + 1 == frames ? 0 : k + 1;
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(dst.size()));
  pp.term();
}

void ResizeArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"resize", "fmt", "path", "cold", "rot"});
  for (int64_t r = 0; r < 3; ++r) {
    for (int64_t fmt : {int64_t{TARVO_FORMAT_RGB8_PLANAR}, int64_t{TARVO_FORMAT_RGB888}}) {
      for (int64_t path = 0; path < Tarvo::RgbPlanarProcessor::kCodePaths; ++path) {
        for (int64_t cold : {0, 1}) {
          for (int64_t rot : {0, 90}) b->Args({r, fmt, path, cold, rot});
        }
      }
    }
  }
}
BENCHMARK(BM_Resize)->Apply(ResizeArgs)->Unit(benchmark::kMicrosecond);

}  // namespace
