// SPDX-License-Identifier: Apache-2.0
#include "convert/worker_team.h"

#include <chrono>
#include <new>

#include "os/cpu_relax.h"
#include "os/wait_word.h"

namespace Tarvo {

namespace {

// Polls of the caller for the last tasks of a run before it sleeps on them.
constexpr int kFinishPolls = 4096;
// Workers that each newly woken participant wakes. Waking fifteen sleepers in one call kept the
// caller in the kernel for 40 to 60 us of a 140 us run (1920x1080 on 15 threads); as a tree the
// wake-ups are spread over the workers and the caller starts on the first band at once.
constexpr uint32_t kWakeFanOut = 2;
// How long a worker polls for the next run after its last task before it sleeps. A data-set
// job runs frames back to back, a few tens of microseconds apart: a worker still polling takes
// the next run without a wake-up through the kernel. Past this an idle converter sleeps.
constexpr std::chrono::microseconds kSpinTime{50};
// Polls between two looks at the clock.
constexpr int kPollsPerClock = 64;

}  // namespace

int WorkerTeam::start(unsigned workers) {
  stop();
  if (workers == 0) return 0;
  threads_.reset(new (std::nothrow) std::thread[workers]);
  if (threads_ == nullptr) return 1;
  stopping_.store(false, std::memory_order_relaxed);
  // A worker takes part in every run after its start, however late it begins running.
  const uint32_t generation = generation_.load(std::memory_order_relaxed);
  try {
    for (unsigned i = 0; i < workers; ++i) {
      threads_[i] = std::thread(&WorkerTeam::loop, this, i + 1, generation);
      num_threads_ = i + 1;
    }
  } catch (...) {
    stop();
    return 1;
  }
  return 0;
}

void WorkerTeam::take_tasks(uint32_t generation, unsigned participant) {
  const task_fn_t fn = fn_.load(std::memory_order_relaxed);
  void* const ctx = ctx_.load(std::memory_order_relaxed);
  const uint32_t num_tasks = num_tasks_.load(std::memory_order_relaxed);
  uint64_t word = claim_.load(std::memory_order_acquire);
  for (;;) {
    if (static_cast<uint32_t>(word >> 32) != generation) return;
    const uint32_t task = static_cast<uint32_t>(word);
    if (task >= num_tasks) return;
    if (!claim_.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      continue;
    }
    // A successful claim of this generation: fn, ctx and num_tasks were this run's.
    fn(ctx, participant, task);
    if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == num_tasks && participant != 0) {
      platform_wake_word(&done_, 1);
    }
    word = claim_.load(std::memory_order_acquire);
  }
}

void WorkerTeam::run(task_fn_t fn, void* ctx, uint32_t num_tasks) {
  if (num_tasks == 0) return;
  if (num_threads_ == 0) {
    for (uint32_t t = 0; t < num_tasks; ++t) fn(ctx, 0, t);
    return;
  }
  const uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
  fn_.store(fn, std::memory_order_relaxed);
  ctx_.store(ctx, std::memory_order_relaxed);
  num_tasks_.store(num_tasks, std::memory_order_relaxed);
  // No task of the previous run is left to count: it ended with all of them done.
  done_.store(0, std::memory_order_relaxed);
  claim_.store(static_cast<uint64_t>(generation) << 32, std::memory_order_release);
  // Sequentially consistent with the sleepers' count (see loop): either a worker about to sleep
  // sees the new generation, or this load sees it counted and wakes it.
  generation_.store(generation, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) != 0) platform_wake_word(&generation_, 1);
  take_tasks(generation, 0);
  // The tasks still running on workers; their writes are visible after the acquire.
  for (int i = 0; i < kFinishPolls; ++i) {
    if (done_.load(std::memory_order_acquire) == num_tasks) return;
    miro_cpu_relax();
  }
  for (;;) {
    const uint32_t done = done_.load(std::memory_order_acquire);
    if (done == num_tasks) return;
    platform_wait_word(&done_, done);
  }
}

uint32_t WorkerTeam::next_generation(uint32_t seen) {
  uint32_t g = generation_.load(std::memory_order_acquire);
  const auto start = std::chrono::steady_clock::now();
  while (g == seen) {
    for (int i = 0; i < kPollsPerClock && g == seen; ++i) {
      miro_cpu_relax();
      g = generation_.load(std::memory_order_acquire);
    }
    if (g != seen || std::chrono::steady_clock::now() - start >= kSpinTime) break;
  }
  while (g == seen) {
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    // The wait returns at once if the generation has moved on since the count went up.
    platform_wait_word(&generation_, seen);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
    g = generation_.load(std::memory_order_acquire);
  }
  return g;
}

void WorkerTeam::loop(unsigned participant, uint32_t seen) {
  for (;;) {
    const uint32_t g = next_generation(seen);
    if (stopping_.load(std::memory_order_acquire)) return;
    seen = g;
    joins_.fetch_add(1, std::memory_order_release);
    if (sleepers_.load(std::memory_order_seq_cst) != 0) {
      platform_wake_word(&generation_, kWakeFanOut);
    }
    take_tasks(g, participant);
  }
}

void WorkerTeam::stop() {
  if (threads_ == nullptr) return;
  stopping_.store(true, std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_seq_cst);
  platform_wake_word(&generation_, UINT32_MAX);
  for (unsigned i = 0; i < num_threads_; ++i) {
    if (threads_[i].joinable()) threads_[i].join();
  }
  threads_.reset();
  num_threads_ = 0;
}

}  // namespace Tarvo
