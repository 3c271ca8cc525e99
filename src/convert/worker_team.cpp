// SPDX-License-Identifier: Apache-2.0
#include "convert/worker_team.h"

#include <new>

namespace Tarvo {

int WorkerTeam::start(unsigned workers) {
  stop();
  if (workers == 0) return 0;
  threads_.reset(new (std::nothrow) std::thread[workers]);
  if (threads_ == nullptr) return 1;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    generation = generation_;
  }
  try {
    for (unsigned i = 0; i < workers; ++i) {
      // A worker waits for the first run after its start, however late it starts running.
      threads_[i] = std::thread(&WorkerTeam::loop, this, i + 1, generation);
      num_threads_ = i + 1;
    }
  } catch (...) {
    stop();
    return 1;
  }
  return 0;
}

void WorkerTeam::run(work_fn_t fn, void* ctx) {
  if (num_threads_ > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    fn_ = fn;
    ctx_ = ctx;
    pending_ = num_threads_;
    ++generation_;
  }
  if (num_threads_ > 0) wake_.notify_all();
  fn(ctx, 0);
  if (num_threads_ == 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return pending_ == 0; });
}

void WorkerTeam::loop(unsigned participant, uint64_t seen) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    const work_fn_t fn = fn_;
    void* const ctx = ctx_;
    lock.unlock();
    fn(ctx, participant);
    lock.lock();
    if (--pending_ == 0) done_.notify_one();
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
