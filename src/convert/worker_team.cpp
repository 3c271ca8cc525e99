// SPDX-License-Identifier: Apache-2.0
#include "convert/worker_team.h"

#include <algorithm>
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

// A range word: the run's tag, the front and the end of the range (see Range).
constexpr uint64_t kUnitMask = WorkerTeam::kMaxUnits;
constexpr uint64_t kFrontMask = kUnitMask << 24;
constexpr uint64_t range_word(uint32_t generation, uint32_t front, uint32_t back) {
  return (static_cast<uint64_t>(generation & 0xffffu) << 48) |
         (static_cast<uint64_t>(front) << 24) | back;
}
constexpr uint32_t tag_of(uint64_t w) { return static_cast<uint32_t>(w >> 48); }
constexpr uint32_t front_of(uint64_t w) { return static_cast<uint32_t>((w >> 24) & kUnitMask); }
constexpr uint32_t back_of(uint64_t w) { return static_cast<uint32_t>(w & kUnitMask); }

}  // namespace

int WorkerTeam::start(unsigned workers) {
  stop();
  if (workers == 0) return 0;
  threads_.reset(new (std::nothrow) std::thread[workers]);
  ranges_.reset(new (std::nothrow) Range[workers + 1]);
  if (threads_ == nullptr || ranges_ == nullptr) {
    threads_.reset();
    ranges_.reset();
    return 1;
  }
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

void WorkerTeam::run_units(unsigned participant, uint32_t begin, uint32_t end) {
  // Claimed from a range of the current run: these are its values (see fn_).
  const task_fn_t fn = fn_.load(std::memory_order_relaxed);
  void* const ctx = ctx_.load(std::memory_order_relaxed);
  fn(ctx, participant, begin, end);
}

bool WorkerTeam::claim_front(unsigned from, unsigned participant, uint32_t& next, uint32_t& count) {
  std::atomic<uint64_t>& range = ranges_[from].word;
  uint64_t w = range.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t front = front_of(w), back = back_of(w);
    if (front >= back || (from != participant && front != next)) return false;
    // A grain of an earlier run only changes the size of this piece.
    const uint32_t grain = grain_.load(std::memory_order_relaxed);
    const uint32_t end = back - front > grain ? front + grain : back;
    if (range.compare_exchange_weak(w, (w & ~kFrontMask) | static_cast<uint64_t>(end) << 24,
                                    std::memory_order_acq_rel, std::memory_order_acquire)) {
      run_units(participant, front, end);
      count += end - front;
      next = end;
      return true;
    }
  }
}

void WorkerTeam::take_tasks(unsigned participant) {
  const unsigned n = num_threads_ + 1;
  // Units run here, all of one run: that run cannot end before they are counted, so every
  // later claim is of the same run. Counted once, at the end, to keep the participants off
  // a shared line while they work.
  uint32_t count = 0;
  // The unit after the last one run here (none yet), and the range it came from. When that
  // range is used up, the range that starts at `next` (a share whose owner has not begun, or
  // what is left of it) continues this participant's rows, so it is taken before any other.
  uint32_t next = UINT32_MAX;
  unsigned from = participant;
  for (;;) {
    if (claim_front(from, participant, next, count)) continue;
    unsigned at = n;
    for (unsigned v = 0; v < n && count != 0; ++v) {
      const uint64_t x = ranges_[v].word.load(std::memory_order_acquire);
      if (v != participant && front_of(x) == next && back_of(x) > next) at = v;
    }
    if (at != n) {
      from = at;
      continue;
    }
    from = participant;
    if (!steal(participant, next, count)) break;
  }
  if (count == 0) return;
  const uint32_t num_units = num_units_.load(std::memory_order_relaxed);
  if (done_.fetch_add(count, std::memory_order_acq_rel) + count == num_units && participant != 0) {
    platform_wake_word(&done_, 1);
  }
}

bool WorkerTeam::steal(unsigned participant, uint32_t& next, uint32_t& count) {
  const unsigned n = num_threads_ + 1;
  for (;;) {
    // The largest range left, looked at from the next participant on.
    unsigned victim = n;
    uint32_t most = 0;
    uint64_t w = 0;
    for (unsigned k = 1; k < n; ++k) {
      const unsigned v = (participant + k) % n;
      const uint64_t x = ranges_[v].word.load(std::memory_order_acquire);
      const uint32_t front = front_of(x), back = back_of(x);
      if (back > front && back - front > most) {
        most = back - front;
        victim = v;
        w = x;
      }
    }
    if (victim == n) return false;
    const uint32_t grain = grain_.load(std::memory_order_relaxed);
    const uint32_t take = most <= grain ? most : std::max(grain, most / 2);
    const uint32_t back = back_of(w), begin = back - take;
    if (!ranges_[victim].word.compare_exchange_strong(
            w, (w & ~kUnitMask) | begin, std::memory_order_acq_rel, std::memory_order_acquire)) {
      continue;
    }
    // Units [begin, back) of the run tagged tag_of(w) are this participant's. They become its
    // own range, for the others to steal from in turn, when that range is this run's and used
    // up; otherwise (a worker still taking units while the caller sets up the ranges, so that
    // its own is not yet this run's) it runs them here.
    std::atomic<uint64_t>& own = ranges_[participant].word;
    uint64_t mine = own.load(std::memory_order_acquire);
    if (tag_of(mine) == tag_of(w) && front_of(mine) >= back_of(mine) &&
        own.compare_exchange_strong(mine, range_word(tag_of(w), begin, back),
                                    std::memory_order_acq_rel, std::memory_order_acquire)) {
      return true;
    }
    run_units(participant, begin, back);
    count += take;
    next = back;
    return true;
  }
}

void WorkerTeam::run(task_fn_t fn, void* ctx, uint32_t num_units, uint32_t grain) {
  if (num_units == 0) return;
  if (num_threads_ == 0) {
    fn(ctx, 0, 0, num_units);
    return;
  }
  const uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
  fn_.store(fn, std::memory_order_relaxed);
  ctx_.store(ctx, std::memory_order_relaxed);
  num_units_.store(num_units, std::memory_order_relaxed);
  grain_.store(std::max(grain, 1u), std::memory_order_relaxed);
  // No unit of the previous run is left to count: it ended with all of them done, and with
  // every range used up, so that no claim can reach these stores' values before they are made.
  done_.store(0, std::memory_order_relaxed);
  const unsigned n = num_threads_ + 1;
  for (unsigned p = 0; p < n; ++p) {
    const uint32_t front = static_cast<uint32_t>(static_cast<uint64_t>(num_units) * p / n);
    const uint32_t back = static_cast<uint32_t>(static_cast<uint64_t>(num_units) * (p + 1) / n);
    ranges_[p].word.store(range_word(generation, front, back), std::memory_order_release);
  }
  // Sequentially consistent with the sleepers' count (see loop): either a worker about to sleep
  // sees the new generation, or this load sees it counted and wakes it.
  generation_.store(generation, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) != 0) platform_wake_word(&generation_, 1);
  take_tasks(0);
  // The units still running on workers; their writes are visible after the acquire.
  for (int i = 0; i < kFinishPolls; ++i) {
    if (done_.load(std::memory_order_acquire) == num_units) return;
    miro_cpu_relax();
  }
  for (;;) {
    const uint32_t done = done_.load(std::memory_order_acquire);
    if (done == num_units) return;
    platform_wait_word(&done_, done);
  }
}

uint32_t WorkerTeam::next_generation(uint32_t seen, bool& slept) {
  slept = false;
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
    slept = true;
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
    bool slept = false;
    const uint32_t g = next_generation(seen, slept);
    if (stopping_.load(std::memory_order_acquire)) return;
    seen = g;
    std::atomic<uint64_t>& joins = ranges_[participant].joins;
    joins.store(joins.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    // The sleepers are woken as a tree: each worker woken from its sleep wakes a few more, and
    // of the workers that polled, the first to join does (one call into the kernel per run
    // instead of one per polling worker, which each held that worker back from its rows).
    if (sleepers_.load(std::memory_order_seq_cst) != 0 &&
        (slept || (waker_.load(std::memory_order_relaxed) != g &&
                   waker_.exchange(g, std::memory_order_relaxed) != g))) {
      platform_wake_word(&generation_, kWakeFanOut);
    }
    take_tasks(participant);
  }
}

uint64_t WorkerTeam::joins() const {
  uint64_t n = 0;
  for (unsigned p = 1; ranges_ != nullptr && p <= num_threads_; ++p) {
    n += ranges_[p].joins.load(std::memory_order_acquire);
  }
  return n;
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
  ranges_.reset();
  num_threads_ = 0;
}

}  // namespace Tarvo
