// SPDX-License-Identifier: Apache-2.0
#include "utils/threading/threadpool.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "utils/threading/scoped_lock.h"

// Splits one caller-provided stack block among up to four workers and hands items to a chosen
// worker or to the first idle one. init() starts the workers and only then sets init_, which the
// calls that use a worker test first, so before init() and after term() they are turned away.
// init(), term(), both run() forms and the whole-pool wait() take mutex_; the per-thread running()
// and wait() and the two frame hints go without it.
ThreadPool::ThreadPool() : init_(false), num_threads_(0) {
  std::memset(&mutex_, 0, sizeof(mutex_));
  miro_mutex_init(&mutex_);
}

// The threads (members) are destroyed after this body, in the order 3, 2, 1, 0; each stops and
// joins its worker if it is still running.
ThreadPool::~ThreadPool() { miro_mutex_destroy(&mutex_); }

int ThreadPool::init(int num_threads, void* stack_buf, size_t total_stack_size) {
  // The cast folds negative counts into the upper bound check: -1 becomes 4294967295 and is
  // refused as more than kMaxThreads.
  const unsigned int n = static_cast<unsigned int>(num_threads);
  if (n > static_cast<unsigned int>(kMaxThreads)) return 1;
  // No thread at all cannot be a working pool (and would make the share a division by zero).
  if (n == 0) return 1;
  if (reinterpret_cast<uintptr_t>(stack_buf) % kStackAlignment != 0) return 1;
  // Keeps every share a multiple of 8, so that each worker's stack starts aligned: with 3 threads
  // the total must divide by 24.
  if (total_stack_size % (n * kStackAlignment) != 0) return 1;

  ScopedLock lock(mutex_);
  if (init_.load(std::memory_order_relaxed)) return 1;
  const size_t share = total_stack_size / n;
  for (unsigned int i = 0; i < n; ++i) {
    char name[256];
    std::snprintf(name, sizeof(name), "NNThread%d", static_cast<int>(i));
    const int r = threads_[i].init(name, static_cast<unsigned char*>(stack_buf) + i * share, share);
    if (r != 0) {
      // Stops the workers already started; init_ is still false, so the pool stays uninitialised.
      for (unsigned int j = 0; j < i; ++j) threads_[j].term();
      return r;
    }
  }
  num_threads_.store(num_threads, std::memory_order_relaxed);
  init_.store(true, std::memory_order_release);
  return 0;
}

int ThreadPool::term() {
  ScopedLock lock(mutex_);
  if (!init_.load(std::memory_order_relaxed)) return 1;
  int result = 0;
  const int n = num_threads_.load(std::memory_order_relaxed);
  // Goes on after a failure, so that every worker is asked to stop; the codes are OR-ed together.
  for (int i = 0; i < n; ++i) result |= threads_[i].term();
  init_.store(false, std::memory_order_release);
  num_threads_.store(0, std::memory_order_relaxed);
  return result;
}

int ThreadPool::run(unsigned int thread_id, const Thread::work_item_t& work) {
  if (!init_.load(std::memory_order_acquire)) return 1;
  if (thread_id >= static_cast<unsigned int>(num_threads_.load(std::memory_order_relaxed))) {
    return 1;
  }
  ScopedLock lock(mutex_);
  return threads_[thread_id].run(work);
}

int ThreadPool::run(const Thread::work_item_t& work) {
  if (!init_.load(std::memory_order_acquire)) return -1;
  ScopedLock lock(mutex_);
  const int n = num_threads_.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) {
    // The lock makes the idle check and the hand-over one step for callers of run(). If the first
    // idle worker refuses, the later ones are not tried.
    if (!threads_[i].running()) return threads_[i].run(work) == 0 ? i : -1;
  }
  return -1;
}

bool ThreadPool::running(unsigned int thread_id) {
  if (!init_.load(std::memory_order_acquire)) return false;
  if (thread_id >= static_cast<unsigned int>(num_threads_.load(std::memory_order_relaxed))) {
    return false;
  }
  return threads_[thread_id].running();
}

int ThreadPool::wait(unsigned int thread_id) {
  if (!init_.load(std::memory_order_acquire)) return 1;
  if (thread_id >= static_cast<unsigned int>(num_threads_.load(std::memory_order_relaxed))) {
    return 1;
  }
  threads_[thread_id].wait();
  return 0;
}

int ThreadPool::wait() {
  if (!init_.load(std::memory_order_acquire)) return 1;
  // Held through all the waits, so run() and term() block until the last worker is done.
  ScopedLock lock(mutex_);
  const int n = num_threads_.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) threads_[i].wait();
  return 0;
}

int ThreadPool::expect_work() {
  if (!init_.load(std::memory_order_acquire)) return 1;
  const int n = num_threads_.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) threads_[i].expect_work();
  return 0;
}

int ThreadPool::end_frame() {
  if (!init_.load(std::memory_order_acquire)) return 1;
  const int n = num_threads_.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) threads_[i].end_frame();
  return 0;
}

int ThreadPool::num_threads() const { return num_threads_.load(std::memory_order_acquire); }
