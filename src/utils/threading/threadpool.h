// SPDX-License-Identifier: Apache-2.0
// A small fixed pool of worker threads on a caller-provided stack block.
#ifndef TARVO_UTILS_THREADING_THREADPOOL_H
#define TARVO_UTILS_THREADING_THREADPOOL_H

#include <atomic>
#include <cstddef>

#include "os/miro_os.h"
#include "tarvo_export.h"
#include "utils/threading/thread.h"

class TARVO_API ThreadPool {
 public:
  static constexpr int kMaxThreads = 4;
  static constexpr size_t kStackAlignment = 8;

  ThreadPool();
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int init(int num_threads, void* stack_buf, size_t total_stack_size);
  int term();
  // 0 when handed to thread_id; 1 when out of range, not initialised or busy.
  int run(unsigned int thread_id, const Thread::work_item_t& work);
  // Index of the thread that took the item; -1 when none was idle or the pool is not
  // initialised.
  int run(const Thread::work_item_t& work);
  bool running(unsigned int thread_id);
  int wait(unsigned int thread_id);
  int wait();
  // Tells every idle worker that an item is coming soon (Thread::expect_work). Takes no lock
  // and never blocks; 1 when not initialised, 0 otherwise.
  int expect_work();
  // Tells every worker that the host's frame ends (Thread::end_frame). Takes no lock and never
  // blocks; 1 when not initialised, 0 otherwise.
  int end_frame();
  int num_threads() const;

 private:
  miro_mutex_t mutex_;
  // Written under mutex_, but also read without it (run(thread_id), running, wait(thread_id),
  // num_threads): atomic, set after the threads are started (release) and read first (acquire).
  std::atomic<bool> init_;
  std::atomic<int> num_threads_;
  Thread threads_[kMaxThreads];
};

#endif  // TARVO_UTILS_THREADING_THREADPOOL_H
