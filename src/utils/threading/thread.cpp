// SPDX-License-Identifier: Apache-2.0
#include "utils/threading/thread.h"

#include <chrono>
#include <cstdint>
#include <new>

#include "os/cpu_relax.h"

namespace {

using Clock = std::chrono::steady_clock;

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "a parking word must be a plain 32-bit word for the OS");

// Waiting is polling first: the first polls of a wait only execute the processor's spin-wait
// hint, so a hand-over to a hot worker, and a completion seen by a hot waiter, cost no OS call
// (two stores and a flag clear; a flag set). A wait that outlasts its spin parks the thread in
// the OS on the mailbox's parking word until the other side has changed the flag.
//
// No lost wake-up: the sleeper stores 1 to its word, then reads the flag again, then sleeps only
// while the word still holds 1; the other side stores the flag, then reads the word, and if it
// finds 1 puts 0 there before it wakes. A sequentially consistent fence between the store and
// the read on each side makes either the sleeper's second read see the new flag or the other
// side see the 1; a wake that comes before the sleeper has gone to sleep finds the word at 0,
// and the OS then lets it not sleep. Fences, not sequentially consistent stores and loads: an
// AArch64 store-release and load-acquire pair is ordered on the processor but was not under
// qemu-user on x86 (the stress test hung there); a fence is a full barrier everywhere.
//
// A waiter (wait, term) spins kWaitSpinPolls polls (about 2 us), above a hand-over round trip
// between two cores, the worker between two items kIdleSpinPolls polls (about 7 us), above the
// host's time between two hand-overs within a frame delivered back to back. Then each yields
// the processor up to kYields times (some 20 us when nothing else is ready to run) before it
// parks: when the host's thread and the worker share one processor, a yield hands it to the
// other side at once, where a park costs two OS calls and a wake-up (a 1920x1080 2/1 frame took
// 11 ms there instead of 7 when both sides went from spinning straight to parking).
//
// When the host paces its lines (a camera: a line pair every 25 to 60 us or more), every such
// spin is wasted: so when the item that woke the worker came kSpinWorthNs (about the full spin)
// or more after the worker went to sleep, or when it found the item only after more than
// kQuickYields yields (each came back at once: nothing else wanted the processor), the worker
// spins only kShortSpinPolls polls, and does not yield, before its next park; it goes back to
// the full spin when an item came sooner than that (items arriving back to back again). The
// dispatcher tells it when the item came: a time stamp, taken only when it has to wake it.
//
// expect_work() wakes the worker and keeps it spinning until the next item, for at most
// kExpectSpinUs: a worker asleep for milliseconds took some 60 us to run again on a virtual
// machine (the processor's own wake-up; 8 us after a sleep of 60 us), which the early call
// hides from the first hand-over. The bound keeps the cost of a call well before the item
// small (0.0045 of a core at 30 calls a second, at most) and still leaves the processor warm.
constexpr unsigned kWaitSpinPolls = 64;
constexpr unsigned kIdleSpinPolls = 256;
constexpr unsigned kShortSpinPolls = 8;
constexpr unsigned kYields = 16;
constexpr unsigned kQuickYields = 2;
constexpr uint32_t kSpinWorthNs = 8000;
constexpr auto kExpectSpinUs = std::chrono::microseconds(150);

// Sleeps on `word` until ready() holds; see above. Returns without sleeping if ready() already
// holds once the announcement is made; the result tells whether it slept.
template <class Ready>
bool park_until(std::atomic<uint32_t>& word, Ready ready) {
  for (bool slept = false;; slept = true) {
    if (ready()) return slept;
    word.store(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (ready()) return slept;
    miro_word_wait(reinterpret_cast<const uint32_t*>(&word), 1);
  }
}

// The low 32 bits of the monotonic clock in nanoseconds: differences below 4 s are exact in
// unsigned arithmetic.
uint32_t clock_stamp() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
          .count());
}

// The other side of park_until, after the flag change that the sleeper waits for. When it has
// to wake the sleeper it first writes the time to *stamp (if given): the worker learns from it
// how long after it went to sleep the item came.
void unpark(std::atomic<uint32_t>& word, bool all, std::atomic<uint32_t>* stamp = nullptr) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (word.load(std::memory_order_relaxed) == 0) return;
  if (stamp != nullptr) stamp->store(clock_stamp(), std::memory_order_relaxed);
  if (word.exchange(0, std::memory_order_seq_cst) != 0) {
    miro_word_wake(reinterpret_cast<const uint32_t*>(&word), all ? 1 : 0);
  }
}

bool idle(const Thread::args_t& mailbox) {
  return mailbox.is_waiting.load(std::memory_order_acquire);
}

// A waiter leaves waiter_parked as it finds it: other waiters may have announced themselves
// on it. A 1 left behind (a completion that came between this waiter's announcement and its
// second read) costs the next completion one needless wake call.
void wait_idle(Thread::args_t& mailbox) {
  for (unsigned polls = 0; polls < kWaitSpinPolls; ++polls) {
    if (mailbox.is_waiting.load(std::memory_order_acquire)) return;
    miro_cpu_relax();
  }
  for (unsigned yields = 0; yields < kYields; ++yields) {
    if (mailbox.is_waiting.load(std::memory_order_acquire)) return;
    miro_thread_yield();
  }
  park_until(mailbox.waiter_parked, [&mailbox] { return idle(mailbox); });
}

// The worker's wait for an item, kill or expect_work(), with what it has learned of the
// host's pace.
class IdleWait {
 public:
  explicit IdleWait(Thread::args_t& mailbox) : m_(mailbox), seen_expect_(mailbox.expect.load()) {}

  void wait() {
    wait_for_work();
    // The item that an expect_work() announced has come, even if the worker saw the item
    // before it saw the announcement.
    seen_expect_ = m_.expect.load(std::memory_order_relaxed);
    spin_until_ = Clock::time_point{};
  }

 private:
  void wait_for_work() {
    for (;;) {
      for (unsigned polls = 0; polls < spin_polls_; ++polls) {
        if (has_work()) return;
        miro_cpu_relax();
      }
      if (spin_polls_ == kIdleSpinPolls) {
        for (unsigned yields = 0; yields < kYields; ++yields) {
          if (has_work()) {
            // Found after a yield or two: the processor went to the host meanwhile, or items
            // come back to back. After more, the yields came back at once: a paced host.
            if (yields > kQuickYields) spin_polls_ = kShortSpinPolls;
            return;
          }
          miro_thread_yield();
        }
      }
      if (has_work()) return;
      const uint32_t expect = m_.expect.load(std::memory_order_acquire);
      if (expect != seen_expect_) {
        seen_expect_ = expect;
        spin_until_ = Clock::now() + kExpectSpinUs;
        spin_polls_ = kIdleSpinPolls;
      }
      if (Clock::now() < spin_until_) continue;
      const uint32_t parked = clock_stamp();
      const bool slept = park_until(m_.worker_parked, [this] {
        return has_work() || m_.expect.load(std::memory_order_acquire) != seen_expect_;
      });
      // The worker is the only sleeper on its word: it may clear its own announcement.
      m_.worker_parked.store(0, std::memory_order_relaxed);
      // An item that came just as the spin ended is a short gap. A stamp older than the park
      // (woken by kill or expect_work) gives a difference that wraps to a large value.
      const uint32_t gap_ns = m_.woken_at.load(std::memory_order_relaxed) - parked;
      spin_polls_ = !slept || gap_ns < kSpinWorthNs ? kIdleSpinPolls : kShortSpinPolls;
    }
  }

  bool has_work() const {
    return !m_.is_waiting.load(std::memory_order_acquire) ||
           m_.kill.load(std::memory_order_acquire);
  }

  Thread::args_t& m_;
  uint32_t seen_expect_;
  unsigned spin_polls_ = kIdleSpinPolls;
  Clock::time_point spin_until_{};
};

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
  unpark(args_->worker_parked, false);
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
  unpark(args_->worker_parked, false, &args_->woken_at);
  return 0;
}

int Thread::expect_work() {
  if (!init_) return 1;
  args_->expect.fetch_add(1, std::memory_order_release);
  unpark(args_->worker_parked, false);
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
  IdleWait idle_wait(*mailbox);
  for (;;) {
    idle_wait.wait();
    // kill is set only while the worker is idle; the slot then holds no item to run.
    if (mailbox->kill.load(std::memory_order_acquire)) return;
    const work_item_t item = mailbox->work;
    if (item.fcn != nullptr) item.fcn(item.args);
    mailbox->work.fcn = nullptr;
    mailbox->work.args = nullptr;
    mailbox->is_waiting.store(true, std::memory_order_release);
    unpark(mailbox->waiter_parked, true);
  }
}
