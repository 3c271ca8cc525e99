// SPDX-License-Identifier: Apache-2.0
// The whole-frame converter on cold Bayer frames, beside the floors that memory sets:
//
//   read       one thread streams through the frame (16-byte loads, summed): the floor
//   memcpy     one thread copies the frame into a destination that is cold as well
//   convert    tarvo_converter_run, rotation 0, planar or RGB888, on one thread or on all
//
// Frames are random BGGR at a packed stride (the width) unless --stride says otherwise, taken in
// turn from a ring of --ring-mib MiB (default 256), far larger than the last-level cache, so
// that every frame and every destination starts cold. Runs come back to back, as a data-set
// job makes them: the figure of all threads includes the wake-up of the converter's team.
// Each row gives the median and the 90th percentile per frame in microseconds and the median
// over the read floor. The first line names the code paths that this machine runs and the
// widest that TARVO_ISA allows.
//
//   tarvo_converter_bench [--lib PATH] [--frames N] [--sizes 1080,2160] [--threads 1,0]
//                         [--stride S] [--rgb888] [--ring-mib M] [--floors-only]
//                         [--factors 2,4,8] [--warm-output]
//
// --warm-output takes the outputs from a ring of four only, which the last-level cache holds, as
// a job that reuses one output buffer has it.
//
// --lib loads another build of libtarvo.so (e.g. that of main) with the same binary: an A/B
// comparison then runs the two builds in turn. --vs PATH loads a second build beside it: each
// converter row runs both, its one-thread rows frame by frame in turn (so that both see the same
// moments of a shared machine; the row of --vs gives the median of the per-pair ratios to the
// first build in "x lib"), its other rows one build after the other (the teams of both would
// otherwise poll beside each other's runs).
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "read_floor.h"
#include "tarvo_convert.h"
#include "vec_avx512.h"

namespace {

typedef int32_t (*create_fn)(const tarvo_converter_config_t*, tarvo_converter_t**);
typedef int32_t (*run_fn)(tarvo_converter_t*, const uint8_t*, size_t, uint32_t, uint8_t*, size_t);
typedef size_t (*size_fn)(const tarvo_converter_t*);
typedef void (*destroy_fn)(tarvo_converter_t*);

struct Api {
  create_fn create = nullptr;
  run_fn run = nullptr;
  size_fn output_size = nullptr;
  destroy_fn destroy = nullptr;
};

bool load(const char* path, Api& api) {
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return false;
  }
  api.create = reinterpret_cast<create_fn>(dlsym(lib, "tarvo_converter_create"));
  api.run = reinterpret_cast<run_fn>(dlsym(lib, "tarvo_converter_run"));
  api.output_size = reinterpret_cast<size_fn>(dlsym(lib, "tarvo_converter_output_size"));
  api.destroy = reinterpret_cast<destroy_fn>(dlsym(lib, "tarvo_converter_destroy"));
  if (!api.create || !api.run || !api.output_size || !api.destroy) {
    std::fprintf(stderr, "%s lacks the converter's entry points\n", path);
    return false;
  }
  return true;
}

typedef std::chrono::steady_clock Clock;

double us_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// A block of `count` slots of `bytes` each, 4 KiB aligned, filled with random bytes; owned.
struct Ring {
  uint8_t* base = nullptr;
  size_t bytes = 0;
  size_t count = 0;
  size_t next = 0;
  Ring(size_t slot_bytes, size_t total) {
    bytes = (slot_bytes + 4095) / 4096 * 4096;
    count = std::max<size_t>(4, total / bytes);
    base = static_cast<uint8_t*>(std::aligned_alloc(4096, bytes * count));
    if (base == nullptr) {
      std::fprintf(stderr, "out of memory\n");
      std::exit(1);
    }
    uint64_t x = 0x9e3779b97f4a7c15u;
    uint64_t* w = reinterpret_cast<uint64_t*>(base);
    for (size_t i = 0; i < bytes * count / 8; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w[i] = x;
    }
  }
  ~Ring() { std::free(base); }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;
  uint8_t* take() {
    uint8_t* p = base + next * bytes;
    next = (next + 1) % count;
    return p;
  }
};

struct Stats {
  double median = 0;
  double p90 = 0;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 9 / 10]};
}

std::vector<int> int_list(const char* s) {
  std::vector<int> v;
  for (const char* p = s; *p;) {
    v.push_back(std::atoi(p));
    while (*p && *p != ',') ++p;
    if (*p == ',') ++p;
  }
  return v;
}

std::string paths_line() {
  std::string s = "paths: generic sse2";
  if (vec_cpu_has_avx2()) s += " avx2";
  if (vec_cpu_has_avx512()) s += " avx512";
  const char* isa = std::getenv("TARVO_ISA");
  s += std::string(" (TARVO_ISA=") + (isa ? isa : "unset") + ")";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const char* lib = TARVO_CONVERTER_BENCH_DEFAULT_LIB;
  const char* vs_lib = nullptr;
  int frames = 300;
  std::vector<int> sizes = {1080, 2160};
  std::vector<int> threads = {1, 0};
  std::vector<int> factors = {2, 4, 8};
  size_t stride_arg = 0;
  bool rgb888 = false;
  bool floors_only = false;
  bool warm_output = false;
  size_t ring_mib = 256;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--lib") {
      lib = v, ++i;
    } else if (a == "--vs") {
      vs_lib = v, ++i;
    } else if (a == "--frames") {
      frames = std::max(5, std::atoi(v)), ++i;
    } else if (a == "--sizes") {
      sizes = int_list(v), ++i;
    } else if (a == "--threads") {
      threads = int_list(v), ++i;
    } else if (a == "--factors") {
      factors = int_list(v), ++i;
    } else if (a == "--stride") {
      stride_arg = static_cast<size_t>(std::atol(v)), ++i;
    } else if (a == "--ring-mib") {
      ring_mib = static_cast<size_t>(std::max(16, std::atoi(v))), ++i;
    } else if (a == "--rgb888") {
      rgb888 = true;
    } else if (a == "--warm-output") {
      warm_output = true;
    } else if (a == "--floors-only") {
      floors_only = true;
    } else {
      std::fprintf(stderr, "unknown argument %s (see the head of converter_bench.cpp)\n",
                   a.c_str());
      return 2;
    }
  }
  std::printf("%s\n", paths_line().c_str());
  Api api;
  if (!floors_only && !load(lib, api)) return 1;
  Api vs;
  if (!floors_only && vs_lib != nullptr && !load(vs_lib, vs)) return 1;
  if (vs_lib != nullptr) std::printf("vs library %s\n", vs_lib);
  std::printf("library %s; ring %zu MiB; %d frames per row; %s output%s\n", floors_only ? "-" : lib,
              ring_mib, frames, rgb888 ? "RGB888" : "planar",
              warm_output ? ", a ring of 4 outputs" : "");
  std::printf("%-10s %-10s %-8s %10s %10s %8s%s\n", "frames", "figure", "threads", "median us",
              "p90 us", "x read", vs_lib != nullptr ? "    x lib" : "");
  uint64_t sink = 0;
  for (int size : sizes) {
    const uint32_t w = size == 2160 ? 3840 : 1920, h = size == 2160 ? 2160 : 1080;
    const size_t stride = stride_arg >= w ? stride_arg : w;
    const size_t frame_bytes = stride * (h - 1) + w;
    Ring src(frame_bytes, ring_mib << 20);
    Ring dst(frame_bytes, ring_mib << 20);
    char group[32];
    std::snprintf(group, sizeof group, "%ux%u", w, h);
    std::vector<double> t;
    for (int k = 0; k < frames; ++k) {
      const uint8_t* p = src.take();
      const Clock::time_point t0 = Clock::now();
      sink += read_floor_frame(p, stride, w, h);
      // The sum is used, so the read cannot be dropped.
      asm volatile("" : : "r"(sink) : "memory");
      t.push_back(us_since(t0));
    }
    const Stats read = stats(t);
    std::printf("%-10s %-10s %-8s %10.1f %10.1f %8.2f\n", group, "read", "1", read.median, read.p90,
                1.0);
    t.clear();
    for (int k = 0; k < frames; ++k) {
      const uint8_t* p = src.take();
      uint8_t* q = dst.take();
      const Clock::time_point t0 = Clock::now();
      std::memcpy(q, p, frame_bytes);
      t.push_back(us_since(t0));
    }
    const Stats copy = stats(t);
    std::printf("%-10s %-10s %-8s %10.1f %10.1f %8.2f\n", group, "memcpy", "1", copy.median,
                copy.p90, copy.median / read.median);
    if (floors_only) continue;
    for (int f : factors) {
      const uint32_t factor = static_cast<uint32_t>(std::max(1, f));
      for (int n : threads) {
        tarvo_converter_config_t cfg{};
        cfg.in_width = w;
        cfg.in_height = h;
        cfg.in_format = TARVO_FORMAT_BAYER_BGGR;
        cfg.out_width = w / factor;
        cfg.out_height = h / factor;
        cfg.out_format = rgb888 ? TARVO_FORMAT_RGB888 : TARVO_FORMAT_RGB8_PLANAR;
        cfg.num_threads = static_cast<uint32_t>(n);
        // Both builds where --vs names one; libs[1] is null otherwise.
        const Api* libs[2] = {&api, vs_lib != nullptr ? &vs : nullptr};
        tarvo_converter_t* conv[2] = {nullptr, nullptr};
        for (int b = 0; b < 2; ++b) {
          if (libs[b] != nullptr && libs[b]->create(&cfg, &conv[b]) != TARVO_STATUS_OK) {
            std::fprintf(stderr, "the converter refused %ux%u to %ux%u\n", w, h, cfg.out_width,
                         cfg.out_height);
            return 1;
          }
        }
        const size_t out_size = api.output_size(conv[0]);
        Ring out(out_size, warm_output ? 0 : ring_mib << 20);
        std::vector<double> times[2];
        auto run_one = [&](int b, bool keep) {
          const uint8_t* p = src.take();
          uint8_t* q = out.take();
          const Clock::time_point t0 = Clock::now();
          if (libs[b]->run(conv[b], p, stride, 0, q, out_size) != TARVO_STATUS_OK) {
            std::fprintf(stderr, "a run failed\n");
            std::exit(1);
          }
          if (keep) times[b].push_back(us_since(t0));
        };
        const int builds = libs[1] != nullptr ? 2 : 1;
        if (n == 1) {
          // In turn, the first of each pair alternating.
          for (int k = -5; k < frames; ++k) {
            for (int j = 0; j < builds; ++j) run_one((j + k + 5) % builds, k >= 0);
          }
        } else {
          for (int b = 0; b < builds; ++b) {
            for (int k = -5; k < frames; ++k) run_one(b, k >= 0);
          }
        }
        char name[32];
        std::snprintf(name, sizeof name, "%ux%u", cfg.out_width, cfg.out_height);
        for (int b = 0; b < builds; ++b) {
          libs[b]->destroy(conv[b]);
          const Stats st = stats(times[b]);
          char ratio[32] = "";
          if (b == 1) {
            std::vector<double> r;
            for (size_t k = 0; k < times[1].size(); ++k) r.push_back(times[1][k] / times[0][k]);
            std::snprintf(ratio, sizeof ratio, " %8.3f", stats(r).median);
          }
          std::printf("%-10s %-10s %-8s %10.1f %10.1f %8.2f%s%s\n", group, name,
                      n == 0 ? "all" : std::to_string(n).c_str(), st.median, st.p90,
                      st.median / read.median, ratio, b == 1 ? " vs" : "");
        }
      }
    }
  }
  return 0;
}
