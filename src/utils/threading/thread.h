// SPDX-License-Identifier: Apache-2.0
// One worker thread with a one-slot mailbox. Hand-over and completion go through two flags in
// the mailbox with spin-waiting; no OS wait object is involved.
#ifndef TARVO_UTILS_THREADING_THREAD_H
#define TARVO_UTILS_THREADING_THREAD_H

#include <atomic>
#include <cstddef>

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
  // its own cache line. Clearing is_waiting (release) publishes `work` to the worker; setting it
  // (release) publishes everything the item wrote to whoever sees it set (acquire). `work`
  // shares is_waiting's line: it is written only while the worker is idle, just before the flag
  // that hands it over, so the worker gets both in one transfer between cores instead of two.
  struct args_t {
    alignas(64) std::atomic<bool> kill{false};
    alignas(64) std::atomic<bool> is_waiting{true};
    work_item_t work{nullptr, nullptr};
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
