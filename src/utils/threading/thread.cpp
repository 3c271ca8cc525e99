// SPDX-License-Identifier: Apache-2.0
#include "utils/threading/thread.h"

#include <cstdint>
#include <new>

#include "os/cpu_relax.h"

namespace {

// Waiting is polling. The first polls of a wait only execute the processor's spin-wait hint, so
// a hand-over to a hot worker (and a completion seen by a hot waiter) costs no OS call. Past
// them every poll yields the processor, so that a spinning thread cannot starve the host's
// threads on a machine with few cores. The spin phases are kept short: when the host's thread
// and the worker share one processor, every hand-over waits out a whole spin phase of the side
// that is not running before the other side gets the processor (4096 polls, about 0.1 ms each,
// made a 1920x1080 frame take 120 ms there instead of 5 ms). A waiter (wait, term) spins
// kWaitSpinPolls polls, above a round trip between two cores; the worker, between two items,
// kIdleSpinPolls polls, above the host's time between two hand-overs within a frame (a few
// line pairs), so that it does not yield between the groups of a frame. An idle worker that
// has also yielded for kYieldPolls polls (some milliseconds) sleeps kIdleSleepUs between polls
// from then on: an idle pipeline then costs almost no processor time, and the first item after
// a long idle spell waits at most about one sleep (plus the system's timer slack) to be picked
// up. Waiters never sleep: they wait for an item that is running.
constexpr unsigned kWaitSpinPolls = 64;
constexpr unsigned kIdleSpinPolls = 256;
constexpr unsigned kYieldPolls = 4096;
constexpr uint32_t kIdleSleepUs = 50;

class Backoff {
 public:
  // may_sleep: the worker waiting for an item; otherwise a waiter.
  explicit Backoff(bool may_sleep)
      : may_sleep_(may_sleep), spin_polls_(may_sleep ? kIdleSpinPolls : kWaitSpinPolls) {}

  void pause() {
    if (polls_ < spin_polls_) {
      ++polls_;
      miro_cpu_relax();
    } else if (!may_sleep_ || polls_ < spin_polls_ + kYieldPolls) {
      if (polls_ < spin_polls_ + kYieldPolls) ++polls_;
      miro_thread_yield();
    } else {
      miro_thread_sleep_us(kIdleSleepUs);
    }
  }

 private:
  const bool may_sleep_;
  const unsigned spin_polls_;
  unsigned polls_ = 0;
};

void wait_idle(const Thread::args_t& mailbox) {
  Backoff backoff(false);
  while (!mailbox.is_waiting.load(std::memory_order_acquire)) backoff.pause();
}

}  // namespace

Thread::Thread() : init_(false), thread_(0), args_(nullptr), args_block_(nullptr) {}

Thread::Thread(Thread&& other) noexcept : Thread() { *this = static_cast<Thread&&>(other); }

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this == &other) return *this;
  // The target is meant to be uninitialised; a running worker is stopped rather than left
  // polling a freed mailbox.
  term();
  free_mailbox();
  init_ = other.init_;
  thread_ = other.thread_;
  args_ = other.args_;
  args_block_ = other.args_block_;
  other.init_ = false;
  other.thread_ = 0;
  other.args_ = nullptr;
  other.args_block_ = nullptr;
  return *this;
}

Thread::~Thread() {
  term();
  free_mailbox();
}

void Thread::free_mailbox() {
  if (args_ != nullptr) args_->~args_t();
  delete[] args_block_;
  args_ = nullptr;
  args_block_ = nullptr;
}

int Thread::init(const char* name, void* thread_stack, size_t stack_size) {
  if (thread_stack == nullptr || stack_size == 0 ||
      reinterpret_cast<uintptr_t>(thread_stack) % kStackAlignment != 0 || init_) {
    return 1;
  }
  // The OS record holds a 32-bit size; a larger one would be cut to a wrong value.
  if (stack_size > UINT32_MAX) return 1;

  constexpr size_t kAlign = alignof(args_t);
  unsigned char* const block = new (std::nothrow) unsigned char[sizeof(args_t) + kAlign - 1];
  if (block == nullptr) return 1;
  void* const place = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(block) + kAlign - 1) &
                                              ~static_cast<uintptr_t>(kAlign - 1));
  args_t* const mailbox = new (place) args_t;

  miro_thread_attr_t attr;
  miro_thread_attr_init(&attr);
  attr.stack_size = static_cast<uint32_t>(stack_size);
  attr.stack_addr = thread_stack;
  size_t n = 0;
  if (name != nullptr) {
    while (n < sizeof(attr.name) - 1 && name[n] != '\0') {
      attr.name[n] = name[n];
      ++n;
    }
  }
  attr.name[n] = '\0';
  attr.priority = static_cast<uint16_t>(miro_thread_get_priority(miro_thread_get_id()));

  miro_thread_t tid = 0;
  const int r = miro_thread_create(&tid, &attr, &Thread::thread_func, mailbox);
  if (r != 0) {
    mailbox->~args_t();
    delete[] block;
    return r;
  }
  init_ = true;
  thread_ = tid;
  args_ = mailbox;
  args_block_ = block;
  return 0;
}

int Thread::term() {
  if (!init_) return 1;
  wait_idle(*args_);  // a handed-over item always runs to completion
  args_->kill.store(true, std::memory_order_release);
  int status = 0;
  const int r = miro_thread_join(thread_, &status);
  free_mailbox();
  init_ = false;
  thread_ = 0;
  return r;
}

int Thread::run(const work_item_t& work) {
  if (!init_ || !args_->is_waiting.load(std::memory_order_acquire)) return 1;
  args_->work.fcn = work.fcn;
  args_->work.args = work.args;
  args_->is_waiting.store(false, std::memory_order_release);
  return 0;
}

bool Thread::running() { return !init_ || !args_->is_waiting.load(std::memory_order_acquire); }

int Thread::wait() {
  if (!init_) return 1;
  wait_idle(*args_);
  return 0;
}

void Thread::thread_func(void* args) {
  args_t* const mailbox = static_cast<args_t*>(args);
  for (;;) {
    Backoff backoff(true);
    while (mailbox->is_waiting.load(std::memory_order_acquire) &&
           !mailbox->kill.load(std::memory_order_acquire)) {
      backoff.pause();
    }
    // kill is set only while the worker is idle; the slot then holds no item to run.
    if (mailbox->kill.load(std::memory_order_acquire)) return;
    const work_item_t item = mailbox->work;
    if (item.fcn != nullptr) item.fcn(item.args);
    mailbox->work.fcn = nullptr;
    mailbox->work.args = nullptr;
    mailbox->is_waiting.store(true, std::memory_order_release);
  }
}
