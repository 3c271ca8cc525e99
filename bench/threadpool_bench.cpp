// SPDX-License-Identifier: Apache-2.0
// Cost of handing an item to a pool worker and waiting for it, beside a memcpy of the same bytes
// on the calling thread (the work the item itself does).
//
//   BM_ThreadPool_RoundTrip/N   run(0, item) + wait(0), the item copying N bytes, worker hot
//   BM_ThreadPool_AfterIdle/N   the same after the worker has been idle 20 ms (asleep)
//   BM_ThreadPool_AfterIdleExpected/N/L  the same with expect_work() called L us before
//   BM_ThreadPool_Memcpy/N      memcpy of N bytes on the calling thread (baseline)
//   BM_LinePingPong             one cache line bounced between two spinning threads: the
//                               latency floor of any hand-over between the two processors
//                               the system gives them (choose them with taskset -c A,B)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "utils/aligned_buffer.h"
#include "utils/threading/threadpool.h"

namespace {

struct CopyJob {
  unsigned char* dst;
  const unsigned char* src;
  size_t n;
  static void fcn(void* p) {
    CopyJob* j = static_cast<CopyJob*>(p);
    std::memcpy(j->dst, j->src, j->n);
  }
};

struct PoolFixture {
  AlignedBuffer<unsigned char> stack;
  ThreadPool pool;
  std::vector<unsigned char> src, dst;
  CopyJob job;
  explicit PoolFixture(size_t n) : src(n, 0x5a), dst(n, 0), job{dst.data(), src.data(), n} {
    stack.resize(32768, 8);
    pool.init(1, stack.get(), 32768);
  }
  ~PoolFixture() { pool.term(); }
};

void BM_ThreadPool_RoundTrip(benchmark::State& state) {
  PoolFixture f(static_cast<size_t>(state.range(0)));
  const Thread::work_item_t item{&CopyJob::fcn, &f.job};
  for (auto _ : state) {
    f.pool.run(0, item);
    f.pool.wait(0);
    benchmark::DoNotOptimize(f.dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// One round trip after the worker has been idle 20 ms. With lead_us >= 0, expect_work() is
// called lead_us before the hand-over (as the pre-frame callback does before a frame's first
// lines). Counters: the median and the largest round trip.
void after_idle(benchmark::State& state, int lead_us) {
  PoolFixture f(static_cast<size_t>(state.range(0)));
  const Thread::work_item_t item{&CopyJob::fcn, &f.job};
  std::vector<double> us;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (lead_us >= 0) {
      f.pool.expect_work();
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(lead_us);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    const auto t0 = std::chrono::steady_clock::now();
    f.pool.run(0, item);
    f.pool.wait(0);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f.dst.data());
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["max_us"] = us.back();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ThreadPool_AfterIdle(benchmark::State& state) { after_idle(state, -1); }

// Args: bytes, lead of the expect_work() call in microseconds.
void BM_ThreadPool_AfterIdleExpected(benchmark::State& state) {
  after_idle(state, static_cast<int>(state.range(1)));
}

void BM_ThreadPool_Memcpy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> src(n, 0x5a), dst(n, 0);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The calling thread stores i on the line and waits for the partner to answer with i; one
// iteration is one round trip. The counter's line holds nothing else.
void BM_LinePingPong(benchmark::State& state) {
  struct alignas(64) Line {
    std::atomic<uint64_t> ping{0};
    std::atomic<uint64_t> pong{0};
  };
  Line line;
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    uint64_t seen = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      const uint64_t v = line.ping.load(std::memory_order_acquire);
      if (v != seen) {
        seen = v;
        line.pong.store(v, std::memory_order_release);
      }
    }
  });
  uint64_t i = 0;
  for (auto _ : state) {
    ++i;
    line.ping.store(i, std::memory_order_release);
    while (line.pong.load(std::memory_order_acquire) != i) {
    }
  }
  stop.store(true, std::memory_order_relaxed);
  partner.join();
}

}  // namespace

BENCHMARK(BM_LinePingPong)->UseRealTime();
BENCHMARK(BM_ThreadPool_RoundTrip)->Arg(2880)->Arg(65536)->UseRealTime();
BENCHMARK(BM_ThreadPool_AfterIdle)->Arg(2880)->UseManualTime()->Iterations(100);
BENCHMARK(BM_ThreadPool_AfterIdleExpected)
    ->Args({2880, 0})
    ->Args({2880, 20})
    ->Args({2880, 60})
    ->UseManualTime()
    ->Iterations(100);
BENCHMARK(BM_ThreadPool_Memcpy)->Arg(2880)->Arg(65536)->UseRealTime();
