// SPDX-License-Identifier: Apache-2.0
// One worker thread with a one-slot mailbox. Hand-over and completion go through two flags in
// the mailbox; waiting for a flag is a short spin and a few yields, then a sleep in the OS on
// the mailbox's parking words until the other side changes the flag (see thread.cpp).
#ifndef TARVO_UTILS_THREADING_THREAD_H
#define TARVO_UTILS_THREADING_THREAD_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "os/miro_os.h"
#include "tarvo_export.h"

class TARVO_API Thread {
 public:
  static constexpr size_t kStackAlignment = 8;

  struct work_item_t {
    void (*fcn)(void*);
    void* args;
  };

  // The mailbox shared with the worker. The flags are polled from both sides, so each sits on
  // its own cache line. Clearing is_waiting publishes `work` to the worker; setting it publishes
  // everything the item wrote to whoever sees it set (acquire). `work` shares is_waiting's line:
  // it is written only while the worker is idle, just before the flag that hands it over, so the
  // worker gets both in one transfer between cores instead of two.
  //
  // The parking words share that line too: a side that has spun long enough announces itself
  // (1) and sleeps on its word; the other side, after changing the flag, reads the word it
  // would have to wake, which is then already in its cache, and calls the OS only when it
  // finds 1. worker_parked is the worker's (waiting for an item, kill or expect); waiter_parked
  // is shared by every thread in wait() or term(). `expect` counts expect_work() calls and
  // `frame_end` end_frame() calls;
  // `woken_at` is the time (low 32 bits of the monotonic clock in ns) at which run() or
  // expect_work() last had to wake the worker.
  struct args_t {
    alignas(64) std::atomic<bool> kill{false};
    alignas(64) std::atomic<bool> is_waiting{true};
    work_item_t work{nullptr, nullptr};
    std::atomic<uint32_t> worker_parked{0};
    std::atomic<uint32_t> waiter_parked{0};
    std::atomic<uint32_t> expect{0};
    std::atomic<uint32_t> frame_end{0};
    std::atomic<uint32_t> woken_at{0};
    // How often each side slept in the OS (the worker between items, the waiters in wait() or
    // term()): counted only after a sleep, on a line of their own, so that the hot lines pay
    // nothing for them.
    alignas(64) std::atomic<uint32_t> worker_sleeps{0};
    std::atomic<uint32_t> waiter_sleeps{0};
  };

  Thread();
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  int init(const char* name, void* thread_stack, size_t stack_size);
  int term();
  int run(const work_item_t& work);
  bool running();
  int wait();
  // Tells an idle worker that an item is coming soon: a sleeping worker is woken and then
  // spins until the next item comes (for at most 150 us) instead of sleeping again, so that the
  // hand-over finds it awake. Never blocks; 1 when not initialised, 0 otherwise.
  int expect_work();
  // Tells the worker that the host's frame ends with the items handed over so far: while frames
  // come back to back, the worker then spins through the host's time before the next frame's
  // expect_work() instead of sleeping in it. Never blocks; 1 when not initialised, 0 otherwise.
  int end_frame();
  // How often the worker has slept in the OS waiting for an item, and the waiters waiting for
  // its completion, since init (0 when not initialised). Any thread may read them.
  uint32_t worker_sleeps() const;
  uint32_t waiter_sleeps() const;

 private:
  static void thread_func(void* args);
  void free_mailbox();

  bool init_;
  miro_thread_t thread_;
  args_t* args_;  // owned; released by term() or the destructor
  // The raw block args_ was built in: it comes from the non-throwing new[] and is over-sized so
  // that args_ can sit on a cache-line boundary.
  unsigned char* args_block_;
};

#endif  // TARVO_UTILS_THREADING_THREAD_H
