// SPDX-License-Identifier: Apache-2.0
// The whole-frame converter's threads: started once, asleep in the kernel between runs (an
// idle converter costs no processor time), woken together for each run, joined when the team
// stops. After a run a worker polls for the next one for at most 50 microseconds, then sleeps:
// runs that come back to back skip the wake-up through the kernel, an idle team still sleeps.
//
// A run is a range of units (rows, for the converter). Each participant starts with a home
// range, an equal share in order, and takes it front first in pieces of `grain` units, so that
// one participant's pieces follow each other and what it computed for one piece (the lines a
// vertical window shares with the next row) serves the next. A participant whose range is used
// up goes on with the range that starts where it stopped, if that one's front is still free
// (a late owner's share: the pieces still follow each other), else steals the back half of the
// largest range left and goes on with that. A participant that the machine wakes late, or not
// at all, loses its range to the others; the run ends when every unit is done, not when every
// worker has woken. The workers sleep on the run counter itself, so waking them takes no lock
// that they would queue on.
#ifndef TARVO_CONVERT_WORKER_TEAM_H
#define TARVO_CONVERT_WORKER_TEAM_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace Tarvo {

class WorkerTeam {
 public:
  // Units [begin, end) of a run, on participant `participant`: 0 is the calling thread, 1 to
  // workers() the team's threads. Two calls never run on one participant at the same time.
  typedef void (*task_fn_t)(void* ctx, unsigned participant, uint32_t begin, uint32_t end);
  // Units a run may have (the ranges share a word with a run tag).
  static constexpr uint32_t kMaxUnits = (1u << 24) - 1;

  WorkerTeam() = default;
  ~WorkerTeam() { stop(); }
  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;

  // Starts `workers` threads. 0, or 1 when a thread could not be started or the ranges not be
  // allocated (none is left running). Never throws.
  int start(unsigned workers);
  // Runs fn over units [0, num_units) (at most kMaxUnits), every unit exactly once, in calls of
  // at most `grain` units (at least 1) from a participant's own range, on the calling thread
  // and the workers, and returns once all have returned: what they wrote is then visible to the
  // caller. One run at a time.
  void run(task_fn_t fn, void* ctx, uint32_t num_units, uint32_t grain);
  // Wakes, ends and joins every worker; a stopped team may start again.
  void stop();
  unsigned workers() const { return num_threads_; }
  // For tests: the workers asleep (or about to be), and how many times a worker has joined a
  // run since the start (each worker once per run that it woke or polled for).
  unsigned sleeping() const { return sleepers_.load(std::memory_order_acquire); }
  uint64_t joins() const;

 private:
  // A participant's range of the current run: the run's tag (the low 16 bits of its
  // generation) in bits 48-63, the first unit in bits 24-47, the end in bits 0-23. Claims take
  // units from the front (the owner) or the back (a thief) by compare-and-swap; its own line
  // keeps one participant's claims off the others'.
  struct alignas(64) Range {
    std::atomic<uint64_t> word{0};
    // Runs that this participant has joined, counted for tests by the participant alone: a
    // counter that every worker bumps as it wakes would be a line they queue on.
    std::atomic<uint64_t> joins{0};
  };

  // Takes units, from its own range and then from the others', until none is left.
  void take_tasks(unsigned participant);
  // Runs the front piece of range `from` when it has one (of another's range only when it
  // starts at `next`), sets `next` to its end and adds it to `count`; false when it has none.
  bool claim_front(unsigned from, unsigned participant, uint32_t& next, uint32_t& count);
  // Moves the back half of the largest range left to `participant`'s own range (or runs it,
  // with `next` and `count` as claim_front); false when no range is left to take.
  bool steal(unsigned participant, uint32_t& next, uint32_t& count);
  // Runs units [begin, end) claimed from a range of the current run.
  void run_units(unsigned participant, uint32_t begin, uint32_t end);
  // `seen`: the generation at the start; the worker takes part in every later run.
  void loop(unsigned participant, uint32_t seen);
  // The first generation after `seen`: polled for a bounded time, then slept for (`slept`).
  uint32_t next_generation(uint32_t seen, bool& slept);

  std::unique_ptr<std::thread[]> threads_;
  unsigned num_threads_ = 0;
  // One per participant.
  std::unique_ptr<Range[]> ranges_;
  // The current run, stored before its ranges and read after a claim from one of them: a run
  // cannot end, and so no later run begin, while a participant holds units it has claimed.
  std::atomic<task_fn_t> fn_{nullptr};
  std::atomic<void*> ctx_{nullptr};
  std::atomic<uint32_t> num_units_{0};
  std::atomic<uint32_t> grain_{1};
  // Bumped for each run and for the stop; the workers sleep on it.
  alignas(64) std::atomic<uint32_t> generation_{0};
  std::atomic<bool> stopping_{false};
  // Workers asleep on generation_ or about to be; a run wakes one only when there are some.
  alignas(64) std::atomic<uint32_t> sleepers_{0};
  // The last generation for which a polling worker woke sleepers (see loop).
  alignas(64) std::atomic<uint32_t> waker_{0};
  // Units of the current run that are done, counted by each participant when it has none
  // left to take; the caller sleeps on it for the last ones.
  alignas(64) std::atomic<uint32_t> done_{0};
};

}  // namespace Tarvo

#endif  // TARVO_CONVERT_WORKER_TEAM_H
