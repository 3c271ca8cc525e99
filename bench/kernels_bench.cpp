// SPDX-License-Identifier: Apache-2.0
// The kernels of the built-in scaler table, each beside a memcpy of the bytes that it reads, in
// the same run. Bytes/s are of the bytes read; the kernel/memcpy ratio is the figure of merit.
//
//   Kernel/<name>/<samples per line>   the kernel through its table row
//   Memcpy/<name>/<samples per line>   memcpy of the same number of bytes
//   Kernel/<name>_path<p>/<samples>    a filtered kernel on code path p (0: every machine,
//                                      1: AVX2), skipped where this machine lacks the path
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_defaults.h"
#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_structures.h"
#include "utils/numeric_utils.h"

namespace {

using Tarvo::frame_params_t;

struct AlignedBlock {
  explicit AlignedBlock(size_t n)
      : p(static_cast<uint8_t*>(std::aligned_alloc(128, (n + 127) / 128 * 128)), std::free) {
    std::mt19937 rng(7);
    for (size_t i = 0; i < n; ++i) p.get()[i] = static_cast<uint8_t>(rng());
  }
  uint8_t* get() const { return p.get(); }
  std::unique_ptr<uint8_t, decltype(&std::free)> p;
};

frame_params_t frame(uint32_t w, uint32_t h, uint32_t stride) {
  frame_params_t f{};
  f.res.width = w;
  f.res.height = h;
  f.stride = stride;
  f.num_scanlines = h;
  f.format = TARVO_FORMAT_BAYER_BGGR;
  return f;
}

// Horizontal row i of the table (factor 2, 4, 8) on a line pair of `samples` samples.
struct HlsSetup {
  HlsSetup(int row, uint32_t samples)
      : factor(Tarvo::default_table.hls_table[row].downscale_factor),
        out_width(samples / factor),
        in_stride(static_cast<uint32_t>(align_up<size_t>(samples, 256))),
        row_bytes(align_up<size_t>(out_width, 128)),
        // Plain: 256 bytes per output vector; filtered: 256 per piece of 256 samples.
        read_per_line(factor == 2 ? 2 * row_bytes : in_stride),
        src(in_stride + read_per_line),
        dst(3 * row_bytes) {}
  uint32_t factor;
  uint32_t out_width;
  uint32_t in_stride;
  size_t row_bytes;
  size_t read_per_line;
  AlignedBlock src;
  AlignedBlock dst;
  size_t bytes_read() const { return 2 * read_per_line; }
};

void BM_Hls(benchmark::State& state, int row) {
  HlsSetup s(row, static_cast<uint32_t>(state.range(0)));
  const auto kernel = Tarvo::default_table.hls_table[row].scaler;
  const frame_params_t in = frame(static_cast<uint32_t>(state.range(0)), 2, s.in_stride);
  const frame_params_t out = frame(s.out_width, 1, static_cast<uint32_t>(s.row_bytes));
  uint8_t* d = s.dst.get();
  for (auto _ : state) {
    const int status = kernel(d, d + s.row_bytes, d + 2 * s.row_bytes, s.src.get(), in, out);
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes_read()));
}

// Row 1 or 2 (factor 4 or 8) on one code path of the filtered kernels.
void BM_HlsPath(benchmark::State& state, int row, int path) {
  HlsSetup s(row, static_cast<uint32_t>(state.range(0)));
  const auto kernel = Tarvo::demosaic_filter_hls_path(s.factor, path);
  if (kernel == nullptr) {
    state.SkipWithError("code path not available on this machine");
    return;
  }
  const frame_params_t in = frame(static_cast<uint32_t>(state.range(0)), 2, s.in_stride);
  const frame_params_t out = frame(s.out_width, 1, static_cast<uint32_t>(s.row_bytes));
  uint8_t* d = s.dst.get();
  for (auto _ : state) {
    const int status = kernel(d, d + s.row_bytes, d + 2 * s.row_bytes, s.src.get(), in, out);
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes_read()));
}

void BM_HlsMemcpy(benchmark::State& state, int row) {
  HlsSetup s(row, static_cast<uint32_t>(state.range(0)));
  const size_t n = s.bytes_read();
  AlignedBlock from(n), to(n);
  for (auto _ : state) {
    std::memcpy(to.get(), from.get(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// Vertical row i of the table on planar rows of `width` bytes: 3 planes x window lines rows.
struct VlsSetup {
  VlsSetup(int row, uint32_t width)
      : vls(&Tarvo::default_table.vls_table[row]),
        lines(Tarvo::get_req_vls_lines(vls)),
        row_bytes(align_up<size_t>(width, 128)),
        src(3 * static_cast<size_t>(lines) * row_bytes),
        dst(3 * row_bytes) {
    for (int i = 0; i < 3 * lines; ++i)
      srcs.push_back(src.get() + static_cast<size_t>(i) * row_bytes);
  }
  const Tarvo::vls_rgb_planar_t* vls;
  int lines;
  size_t row_bytes;
  AlignedBlock src;
  AlignedBlock dst;
  std::vector<const uint8_t*> srcs;
  size_t bytes_read() const { return 3 * static_cast<size_t>(lines) * row_bytes; }
};

void BM_Vls(benchmark::State& state, int row) {
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  VlsSetup s(row, width);
  const uint32_t f = s.vls->downscale_factor;
  const frame_params_t in = frame(2 * width, 2 * f * 64, 2 * static_cast<uint32_t>(s.row_bytes));
  const frame_params_t out = frame(width, 64, static_cast<uint32_t>(s.row_bytes));
  uint8_t* d = s.dst.get();
  for (auto _ : state) {
    const int status =
        s.vls->scaler(d, d + s.row_bytes, d + 2 * s.row_bytes, s.srcs.data(), 3 * s.lines, in, out);
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes_read()));
}

// Row 1 or 2 (factor 2 or 4) on one code path of the filtered vertical kernels.
void BM_VlsPath(benchmark::State& state, int row, int path) {
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  VlsSetup s(row, width);
  const uint32_t f = s.vls->downscale_factor;
  const auto kernel = Tarvo::filter_vls_path(f, path);
  if (kernel == nullptr) {
    state.SkipWithError("code path not available on this machine");
    return;
  }
  const frame_params_t in = frame(2 * width, 2 * f * 64, 2 * static_cast<uint32_t>(s.row_bytes));
  const frame_params_t out = frame(width, 64, static_cast<uint32_t>(s.row_bytes));
  uint8_t* d = s.dst.get();
  for (auto _ : state) {
    const int status =
        kernel(d, d + s.row_bytes, d + 2 * s.row_bytes, s.srcs.data(), 3 * s.lines, in, out);
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes_read()));
}

void BM_VlsMemcpy(benchmark::State& state, int row) {
  VlsSetup s(row, static_cast<uint32_t>(state.range(0)));
  const size_t n = s.bytes_read();
  AlignedBlock from(n), to(n);
  for (auto _ : state) {
    std::memcpy(to.get(), from.get(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// Each kernel is registered directly before its memcpy so that the two run back to back.
#define TARVO_KERNEL_BENCH(kind, name, row, ...)                                       \
  BENCHMARK_CAPTURE(BM_##kind, name, row)->Name("Kernel/" #name)->Args({__VA_ARGS__}); \
  BENCHMARK_CAPTURE(BM_##kind##Memcpy, name, row)->Name("Memcpy/" #name)->Args({__VA_ARGS__})

TARVO_KERNEL_BENCH(Hls, demosaic, 0, 1280);
TARVO_KERNEL_BENCH(Hls, demosaic, 0, 1920);
TARVO_KERNEL_BENCH(Hls, demosaic, 0, 3840);
TARVO_KERNEL_BENCH(Hls, demosaic_filter_2x, 1, 1920);
TARVO_KERNEL_BENCH(Hls, demosaic_filter_2x, 1, 3840);
TARVO_KERNEL_BENCH(Hls, demosaic_filter_4x, 2, 1920);
TARVO_KERNEL_BENCH(Hls, demosaic_filter_4x, 2, 3840);
// A filtered kernel on each code path, each beside its memcpy.
#define TARVO_HLS_PATH_BENCH(name, row, path, samples)        \
  BENCHMARK_CAPTURE(BM_HlsPath, name##_path##path, row, path) \
      ->Name("Kernel/" #name "_path" #path)                   \
      ->Args({samples});                                      \
  BENCHMARK_CAPTURE(BM_HlsMemcpy, name##_path##path, row)     \
      ->Name("Memcpy/" #name "_path" #path)                   \
      ->Args({samples})

TARVO_HLS_PATH_BENCH(demosaic_filter_2x, 1, 0, 1920);
TARVO_HLS_PATH_BENCH(demosaic_filter_2x, 1, 0, 3840);
TARVO_HLS_PATH_BENCH(demosaic_filter_2x, 1, 1, 1920);
TARVO_HLS_PATH_BENCH(demosaic_filter_2x, 1, 1, 3840);
TARVO_HLS_PATH_BENCH(demosaic_filter_4x, 2, 0, 1920);
TARVO_HLS_PATH_BENCH(demosaic_filter_4x, 2, 0, 3840);
TARVO_HLS_PATH_BENCH(demosaic_filter_4x, 2, 1, 1920);
TARVO_HLS_PATH_BENCH(demosaic_filter_4x, 2, 1, 3840);
TARVO_KERNEL_BENCH(Vls, vls_1x, 0, 1920);
TARVO_KERNEL_BENCH(Vls, vls_1x, 0, 3840);
TARVO_KERNEL_BENCH(Vls, filter_2x_vls, 1, 1920);
TARVO_KERNEL_BENCH(Vls, filter_2x_vls, 1, 3840);
TARVO_KERNEL_BENCH(Vls, filter_4x_vls, 2, 1920);
TARVO_KERNEL_BENCH(Vls, filter_4x_vls, 2, 3840);

// A filtered vertical kernel on each code path, each beside its memcpy.
#define TARVO_VLS_PATH_BENCH(name, row, path, width)          \
  BENCHMARK_CAPTURE(BM_VlsPath, name##_path##path, row, path) \
      ->Name("Kernel/" #name "_path" #path)                   \
      ->Args({width});                                        \
  BENCHMARK_CAPTURE(BM_VlsMemcpy, name##_path##path, row)     \
      ->Name("Memcpy/" #name "_path" #path)                   \
      ->Args({width})

TARVO_VLS_PATH_BENCH(filter_2x_vls, 1, 0, 1920);
TARVO_VLS_PATH_BENCH(filter_2x_vls, 1, 1, 1920);
TARVO_VLS_PATH_BENCH(filter_4x_vls, 2, 0, 1920);
TARVO_VLS_PATH_BENCH(filter_4x_vls, 2, 1, 1920);

}  // namespace
