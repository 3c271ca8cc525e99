// SPDX-License-Identifier: Apache-2.0
// opt_memcpy_rect beside a loop of memcpy per row over the same rectangles, in the same run.
//
// Rectangles of 1920x1080 and 3840x2160 bytes, with three layouts that select the three row
// methods: all aligned; pointers and strides equally misaligned; pointers and strides of unequal
// remainders. "warm" copies one rectangle again and again (it stays in the last-level cache);
// "cold" cycles through enough rectangles (over 64 MiB of source and destination) that each copy
// comes from and goes to memory. The figure to compare is bytes per second of a pair.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "utils/numeric_utils.h"
#include "utils/opt_mem/corva/opt_mem.h"

namespace {

constexpr size_t kVec = 128;
constexpr size_t kColdBytes = size_t{72} << 20;  // source plus destination, all rectangles

struct layout_t {
  const char* name;
  size_t dst_align, src_align;  // pointer remainders modulo 128
  size_t dst_pad, src_pad;      // stride = width + pad
};

const layout_t kLayouts[] = {
    {"aligned", 0, 0, 0, 0},
    {"same_misaligned", 5, 5, 64, 64},
    {"misaligned", 3, 77, 13, 100},
};

struct rect_set_t {
  size_t width, height, dst_stride, src_stride;
  std::vector<std::unique_ptr<uint8_t[]>> storage;
  std::vector<uint8_t*> dst, src;
};

uint8_t* place(std::vector<std::unique_ptr<uint8_t[]>>& storage, size_t bytes, size_t align) {
  storage.emplace_back(new uint8_t[bytes + 2 * kVec]);
  uint8_t* raw = storage.back().get();
  std::memset(raw, 0x11, bytes + 2 * kVec);  // fault the pages in before timing
  const uintptr_t p = reinterpret_cast<uintptr_t>(raw);
  return raw + (align_up<size_t>(p, kVec) - p) + align;
}

// Buffers are kept for the whole run, one set per rectangle, layout and temperature.
const rect_set_t& rect_set(size_t width, size_t height, int layout, bool cold) {
  static std::map<std::tuple<size_t, size_t, int, bool>, rect_set_t> sets;
  rect_set_t& s = sets[{width, height, layout, cold}];
  if (!s.dst.empty()) return s;
  const layout_t& l = kLayouts[layout];
  s.width = width;
  s.height = height;
  s.dst_stride = width + l.dst_pad;
  s.src_stride = width + l.src_pad;
  const size_t dst_bytes = s.dst_stride * height;
  const size_t src_bytes = s.src_stride * height;
  const size_t count = cold ? kColdBytes / (dst_bytes + src_bytes) + 1 : 1;
  for (size_t i = 0; i < count; ++i) {
    s.dst.push_back(place(s.storage, dst_bytes, l.dst_align));
    s.src.push_back(place(s.storage, src_bytes, l.src_align));
  }
  return s;
}

void memcpy_rows(uint8_t* dst, size_t width, size_t height, size_t dst_stride, const uint8_t* src,
                 size_t src_stride) {
  for (size_t r = 0; r < height; ++r)
    std::memcpy(dst + r * dst_stride, src + r * src_stride, width);
}

template <bool kOpt>
void BM_rect(benchmark::State& state) {
  const rect_set_t& s =
      rect_set(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)),
               static_cast<int>(state.range(2)), state.range(3) != 0);
  size_t i = 0;
  for (auto _ : state) {
    uint8_t* dst = s.dst[i];
    uint8_t* src = s.src[i];
    if (kOpt) {
      opt_memcpy_rect(dst, s.width, s.height, s.dst_stride, src, s.src_stride);
    } else {
      memcpy_rows(dst, s.width, s.height, s.dst_stride, src, s.src_stride);
    }
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
    if (++i == s.dst.size()) i = 0;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(s.width * s.height));
  state.SetLabel(std::string(kLayouts[state.range(2)].name) +
                 (state.range(3) != 0 ? " cold" : " warm"));
}

// Both copies in one benchmark, alternating rectangle by rectangle, so that both see the same
// machine state (other load, frequency); reports each one's bytes per second and their ratio.
void BM_rect_pair(benchmark::State& state) {
  const rect_set_t& s =
      rect_set(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)),
               static_cast<int>(state.range(2)), state.range(3) != 0);
  using clock = std::chrono::steady_clock;
  clock::duration opt_time{}, memcpy_time{};
  size_t i = 0;
  for (auto _ : state) {
    // The memcpy loop goes first on even iterations and second on odd ones.
    for (int half = 0; half < 2; ++half) {
      const bool opt = ((state.iterations() + half) & 1) != 0;
      uint8_t* dst = s.dst[i];
      uint8_t* src = s.src[i];
      const clock::time_point t0 = clock::now();
      if (opt) {
        opt_memcpy_rect(dst, s.width, s.height, s.dst_stride, src, s.src_stride);
      } else {
        memcpy_rows(dst, s.width, s.height, s.dst_stride, src, s.src_stride);
      }
      benchmark::DoNotOptimize(dst);
      benchmark::ClobberMemory();
      (opt ? opt_time : memcpy_time) += clock::now() - t0;
      if (++i == s.dst.size()) i = 0;
    }
  }
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(s.width) *
                       static_cast<double>(s.height);
  const double opt_s = std::chrono::duration<double>(opt_time).count();
  const double memcpy_s = std::chrono::duration<double>(memcpy_time).count();
  state.counters["opt_GBps"] = bytes / opt_s / 1e9;
  state.counters["memcpy_GBps"] = bytes / memcpy_s / 1e9;
  state.counters["ratio"] = memcpy_s / opt_s;  // opt bytes/s over memcpy-loop bytes/s
  state.SetLabel(std::string(kLayouts[state.range(2)].name) +
                 (state.range(3) != 0 ? " cold" : " warm"));
}

void rect_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "layout", "cold"});
  for (int cold : {0, 1})
    for (int layout = 0; layout < 3; ++layout) {
      b->Args({1920, 1080, layout, cold});
      b->Args({3840, 2160, layout, cold});
    }
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK_TEMPLATE(BM_rect, true)->Name("opt_memcpy_rect")->Apply(rect_args);
BENCHMARK_TEMPLATE(BM_rect, false)->Name("memcpy_rows")->Apply(rect_args);
BENCHMARK(BM_rect_pair)->Name("opt_memcpy_rect_vs_memcpy_rows")->Apply(rect_args);

}  // namespace
