// SPDX-License-Identifier: Apache-2.0
#include "utils/threading/thread.h"

#include <chrono>
#include <cstdint>
#include <new>

#include "os/cpu_relax.h"
#include "utils/threading/idle_pace.h"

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
// Spins are bounded in time, not in polls: a first run of polls, then rounds of kPollsPerRound
// polls with a yield between them (when the host's thread and the worker share one processor,
// a yield hands it to the other side at once, where a park costs two OS calls and a wake-up).
// The worker's first run is kIdleSpinPolls polls (about 9 us), above the host's time between
// two hand-overs of a frame: on a loaded machine a yield between two groups gave the processor
// to another process for a whole time slice (1920x1080 frames took 3 to 6 ms instead of 1).
//
// A waiter (wait, term) waits for an item that is running or about to run: it spins for up to
// kWaitSpinNs, longer than a futex wake-to-run on a virtual machine (30 to 40 us) plus a
// group's vertical job, before it parks. A waiter that parked while the worker was still
// waking made the worker wake it in turn, and both sides then slept once per group.
//
// The worker between two items spins for kIdleSpinNs while items come back to back: longer
// than the host's time between two hand-overs of a frame delivered back to back, shorter than
// a paced host's line period (a 30 frames/s sensor gives a line pair every 25 to 60 us or
// more). When the host paces its lines, every such spin is wasted: so once an item came
// kIdleSpinNs or more after the worker went idle, the worker spins only kShortSpinPolls polls
// before its next park, and goes back to the full spin as soon as an item comes sooner. The gap
// is measured from the end of the worker's previous item to the hand-over (the dispatcher's
// time stamp when it had to wake the worker, the worker's own clock otherwise). When the
// worker's completion had to wake a parked waiter, the host was waiting for the worker, which
// a paced host never does: the worker then takes the host for back to back and spins for up to
// kWokeWaiterSpinNs, over the host's own wake-up (30 to 40 us) and its next pair, without
// counting that gap. Counted as pacing, it locked both sides into sleeping once per group
// (pinned to two processors beside another tenant: 100 to 200 sleeps and 4 to 10 ms a frame).
//
// Between two frames delivered back to back the host does its own work (a host that reads the
// next frame from memory takes 0.1 ms or more for it): longer than kIdleSpinNs, so a worker
// that parked there was woken by the next frame's hint 30 to 60 us late, once every frame, and
// the frame's first groups waited for it. A back-to-back wait that outlasts kIdleSpinNs
// therefore spins on, up to kFrameGapSpinNs from going idle, until the hint or an item comes,
// once the host has said with end_frame() that its frame ends (a long wait within a frame is a
// paced host's line period, or the worker's own wake-up latency shortening it, and is not spun
// through). An item that comes then without a hint is a paced host's line, and turns the short
// spin on as before. A frame-gap spin that runs out (a host idle between its frames, or stopped) is
// not repeated until a parked wait is ended by a hint or item within kFrameGapSpinNs of going
// idle (run() and expect_work() stamp their wake), so an idle context parks after at most one
// such spin and a paced host spins through none.
//
// expect_work() wakes the worker and keeps it spinning until the next item, for at most
// kExpectSpinUs: a worker asleep for milliseconds took some 60 us to run again on a virtual
// machine, which the early call hides from the first hand-over. The item that follows a hint
// starts a frame: its gap (the time since the previous frame) says nothing of the pace within
// the frame, so the worker starts the frame with the full spin. A hint that comes while the
// worker runs an item is acted on when the item is done. The bound keeps the cost of a call
// well before the item small (0.0045 of a core at 30 calls a second, at most).
constexpr unsigned kPollsPerRound = 64;
constexpr unsigned kIdleSpinPolls = 256;
constexpr unsigned kShortSpinPolls = 8;
constexpr uint32_t kWaitSpinNs = 100000;
constexpr uint32_t kIdleSpinNs = Tarvo::IdlePace::kIdleSpinNs;
constexpr uint32_t kFrameGapSpinNs = Tarvo::IdlePace::kFrameGapSpinNs;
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

// Polls ready() `first_polls` times, then in rounds with a yield between them, until it holds
// (true) or `budget_ns` have passed since `since` (false). The clock is read once per round only.
// Polls ready() up to `polls` times, with the processor's spin-wait hint between polls.
template <class Ready>
bool poll(Ready ready, unsigned polls) {
  for (unsigned n = 0; n < polls; ++n) {
    if (ready()) return true;
    miro_cpu_relax();
  }
  return false;
}

template <class Ready>
bool spin_until(Ready ready, unsigned first_polls, uint32_t since, uint32_t budget_ns) {
  if (poll(ready, first_polls)) return true;
  for (;;) {
    if (poll(ready, kPollsPerRound) || ready()) return true;
    if (clock_stamp() - since >= budget_ns) return false;
    miro_thread_yield();
  }
}

// The other side of park_until, after the flag change that the sleeper waits for. When it has
// to wake the sleeper it first writes the time to *stamp (if given): the worker learns from it
// how long after it went idle the item came. True when it woke a sleeper.
bool unpark(std::atomic<uint32_t>& word, bool all, std::atomic<uint32_t>* stamp = nullptr) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (word.load(std::memory_order_relaxed) == 0) return false;
  if (stamp != nullptr) stamp->store(clock_stamp(), std::memory_order_relaxed);
  if (word.exchange(0, std::memory_order_seq_cst) != 0) {
    miro_word_wake(reinterpret_cast<const uint32_t*>(&word), all ? 1 : 0);
    return true;
  }
  return false;
}

bool idle(const Thread::args_t& mailbox) {
  return mailbox.is_waiting.load(std::memory_order_acquire);
}

// A waiter leaves waiter_parked as it finds it: other waiters may have announced themselves
// on it. A 1 left behind (a completion that came between this waiter's announcement and its
// second read) costs the next completion one needless wake call.
void wait_idle(Thread::args_t& mailbox) {
  const auto done = [&mailbox] { return idle(mailbox); };
  if (poll(done, kPollsPerRound)) return;
  if (spin_until(done, 0, clock_stamp(), kWaitSpinNs)) return;
  if (park_until(mailbox.waiter_parked, done)) {
    mailbox.waiter_sleeps.fetch_add(1, std::memory_order_relaxed);
  }
}

// The worker's wait for an item, kill or expect_work(), with what it has learned of the
// host's pace.
class IdleWait {
 public:
  explicit IdleWait(Thread::args_t& mailbox) : m_(mailbox), seen_expect_(mailbox.expect.load()) {}

  // Returns when an item or kill is there. `woke_waiter` tells whether the completion of the
  // previous item had to wake a parked waiter.
  void wait(bool woke_waiter) {
    pace_.item_done(woke_waiter);
    pace_.item_found(wait_for_work(clock_stamp()));
  }

 private:
  using Found = Tarvo::IdlePace::Found;

  Found wait_for_work(uint32_t idle_since) {
    const auto ready = [this] { return has_work(); };
    const auto ready_or_hint = [this] { return has_work() || hint_pending(); };
    bool hinted = false;
    for (;;) {
      if (take_hint()) hinted = true;
      if (Clock::now() < spin_until_) {
        // Expecting an item: spin until it comes or the hint runs out, then look again.
        if (spin_until(ready, kIdleSpinPolls, clock_stamp(), kIdleSpinNs))
          return seen(idle_since, hinted);
        continue;
      }
      if (pace_.back_to_back()) {
        // An item found in the first polls came well within kIdleSpinNs (256 polls take some
        // 9 us here): no clock read between seeing it and running it.
        if (poll(ready, kIdleSpinPolls)) return {true, hinted, 0};
        if (spin_until(ready, 0, idle_since, pace_.item_spin_ns())) return seen(idle_since, hinted);
        // Longer than between two items of a frame: the host is most likely between two
        // frames, doing its own work before the next one. Spin on for its hint.
        // An item that comes then, before any hint, is a paced host's: its gap tells so.
        take_frame_end();
        if (pace_.frame_gap_spin()) {
          pace_.frame_gap_over();
          if (spin_until(ready_or_hint, 0, idle_since, kFrameGapSpinNs)) {
            if (has_work()) return seen(idle_since, hinted);
            continue;  // the hint
          }
          pace_.frame_gap_spin_ran_out();
        }
      } else {
        if (poll(ready, kShortSpinPolls)) return seen(idle_since, hinted);
      }
      if (take_hint()) {
        hinted = true;
        continue;
      }
      const uint32_t parked = clock_stamp();
      const bool slept = park_until(m_.worker_parked, ready_or_hint);
      // The worker is the only sleeper on its word: it may clear its own announcement.
      m_.worker_parked.store(0, std::memory_order_relaxed);
      if (!slept) {
        if (!has_work()) continue;  // a hint came as the worker was about to sleep
        return seen(idle_since, hinted);
      }
      m_.worker_sleeps.fetch_add(1, std::memory_order_relaxed);
      // Woken by run() or expect_work(): the stamp says when the host called. A stamp from
      // before the park belongs to an earlier wake; the gap is then unknown.
      const uint32_t stamp = m_.woken_at.load(std::memory_order_relaxed);
      const bool fresh = stamp - parked <= UINT32_MAX / 2;
      if (fresh) pace_.parked_wait_ended(stamp - idle_since);
      if (!has_work()) continue;  // woken by expect_work()
      if (!fresh) return {false, hinted, 0};
      return {true, hinted, stamp - idle_since};
    }
  }

  Found seen(uint32_t idle_since, bool hinted) const {
    return {true, hinted, clock_stamp() - idle_since};
  }

  bool hint_pending() const { return m_.expect.load(std::memory_order_acquire) != seen_expect_; }

  // A new expect_work() call: spin until the next item, for at most kExpectSpinUs.
  bool take_hint() {
    const uint32_t expect = m_.expect.load(std::memory_order_acquire);
    if (expect == seen_expect_) return false;
    seen_expect_ = expect;
    spin_until_ = Clock::now() + kExpectSpinUs;
    take_frame_end();
    pace_.frame_gap_over();
    return true;
  }

  // A new end_frame() call: the host's frame ends.
  void take_frame_end() {
    const uint32_t mark = m_.frame_end.load(std::memory_order_relaxed);
    if (mark == seen_frame_end_) return;
    seen_frame_end_ = mark;
    pace_.frame_ended();
  }

  bool has_work() const {
    return !m_.is_waiting.load(std::memory_order_acquire) ||
           m_.kill.load(std::memory_order_acquire);
  }

  Thread::args_t& m_;
  uint32_t seen_expect_;
  uint32_t seen_frame_end_ = 0;
  Tarvo::IdlePace pace_;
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

int Thread::end_frame() {
  if (!init_) return 1;
  args_->frame_end.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int Thread::expect_work() {
  if (!init_) return 1;
  args_->expect.fetch_add(1, std::memory_order_release);
  unpark(args_->worker_parked, false, &args_->woken_at);
  return 0;
}

uint32_t Thread::worker_sleeps() const {
  return init_ ? args_->worker_sleeps.load(std::memory_order_relaxed) : 0;
}

uint32_t Thread::waiter_sleeps() const {
  return init_ ? args_->waiter_sleeps.load(std::memory_order_relaxed) : 0;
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
  bool woke_waiter = false;
  for (;;) {
    idle_wait.wait(woke_waiter);
    // kill is set only while the worker is idle; the slot then holds no item to run.
    if (mailbox->kill.load(std::memory_order_acquire)) return;
    const work_item_t item = mailbox->work;
    if (item.fcn != nullptr) item.fcn(item.args);
    mailbox->work.fcn = nullptr;
    mailbox->work.args = nullptr;
    mailbox->is_waiting.store(true, std::memory_order_release);
    woke_waiter = unpark(mailbox->waiter_parked, true);
  }
}
