// SPDX-License-Identifier: Apache-2.0
#include "convert/worker_team.h"

#include <new>

#include "os/cpu_relax.h"

namespace Tarvo {

namespace {

// Polls of the caller for the last tasks of a run before it sleeps on them.
constexpr int kFinishPolls = 4096;

}  // namespace

int WorkerTeam::start(unsigned workers) {
  stop();
  if (workers == 0) return 0;
  threads_.reset(new (std::nothrow) std::thread[workers]);
  if (threads_ == nullptr) return 1;
  uint32_t generation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    generation = generation_;
  }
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

void WorkerTeam::take_tasks(uint32_t generation, task_fn_t fn, void* ctx, uint32_t num_tasks,
                            unsigned participant) {
  uint64_t word = claim_.load(std::memory_order_acquire);
  for (;;) {
    if (static_cast<uint32_t>(word >> 32) != generation) return;
    const uint32_t task = static_cast<uint32_t>(word);
    if (task >= num_tasks) return;
    if (!claim_.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      continue;
    }
    fn(ctx, participant, task);
    if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == num_tasks && participant != 0) {
      // The caller may be asleep on the last task: tell it under the lock.
      std::lock_guard<std::mutex> lock(mutex_);
      finished_.notify_one();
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
  uint32_t generation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    generation = ++generation_;
    fn_ = fn;
    ctx_ = ctx;
    num_tasks_ = num_tasks;
    // No task of the previous run is left to count: it ended with all of them done.
    done_.store(0, std::memory_order_relaxed);
    claim_.store(static_cast<uint64_t>(generation) << 32, std::memory_order_release);
  }
  wake_.notify_all();
  take_tasks(generation, fn, ctx, num_tasks, 0);
  // The tasks still running on workers; their writes are visible after the acquire.
  for (int i = 0; i < kFinishPolls; ++i) {
    if (done_.load(std::memory_order_acquire) == num_tasks) return;
    miro_cpu_relax();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&] { return done_.load(std::memory_order_acquire) == num_tasks; });
}

void WorkerTeam::loop(unsigned participant, uint32_t seen) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    const task_fn_t fn = fn_;
    void* const ctx = ctx_;
    const uint32_t num_tasks = num_tasks_;
    lock.unlock();
    take_tasks(seen, fn, ctx, num_tasks, participant);
    lock.lock();
  }
}

void WorkerTeam::stop() {
  if (threads_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (unsigned i = 0; i < num_threads_; ++i) {
    if (threads_[i].joinable()) threads_[i].join();
  }
  threads_.reset();
  num_threads_ = 0;
}

}  // namespace Tarvo
