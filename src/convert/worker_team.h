// SPDX-License-Identifier: Apache-2.0
// The whole-frame converter's threads: started once, asleep in the kernel between runs (an
// idle converter costs no processor time), woken together for each run, joined when the team
// stops. After a run a worker polls for the next one for at most 50 microseconds, then sleeps:
// runs that come back to back skip the wake-up through the kernel, an idle team still sleeps.
//
// A run is a number of tasks that the calling thread and the workers claim one at a time. The
// run ends when every task is done, not when every worker has woken: a worker that the
// machine wakes late finds the tasks taken (or a newer run) and sleeps again. The workers
// sleep on the run counter itself, so waking them takes no lock that they would queue on.
#ifndef TARVO_CONVERT_WORKER_TEAM_H
#define TARVO_CONVERT_WORKER_TEAM_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace Tarvo {

class WorkerTeam {
 public:
  // Task `task` of a run, on participant `participant`: 0 is the calling thread, 1 to
  // workers() the team's threads. Two tasks never run on one participant at the same time.
  typedef void (*task_fn_t)(void* ctx, unsigned participant, uint32_t task);

  WorkerTeam() = default;
  ~WorkerTeam() { stop(); }
  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;

  // Starts `workers` threads. 0, or 1 when a thread could not be started (none is left
  // running). Never throws.
  int start(unsigned workers);
  // Runs fn(ctx, p, t) once for every t below num_tasks, on the calling thread and the
  // workers, and returns once all have returned: what they wrote is then visible to the
  // caller. One run at a time.
  void run(task_fn_t fn, void* ctx, uint32_t num_tasks);
  // Wakes, ends and joins every worker; a stopped team may start again.
  void stop();
  unsigned workers() const { return num_threads_; }
  // For tests: the workers asleep (or about to be), and how many times a worker has joined a
  // run since the start (each worker once per run that it woke or polled for).
  unsigned sleeping() const { return sleepers_.load(std::memory_order_acquire); }
  uint64_t joins() const { return joins_.load(std::memory_order_acquire); }

 private:
  // Claims and runs tasks of run `generation` until none is left.
  void take_tasks(uint32_t generation, unsigned participant);
  // `seen`: the generation at the start; the worker takes part in every later run.
  void loop(unsigned participant, uint32_t seen);
  // The first generation after `seen`: polled for a bounded time, then slept for.
  uint32_t next_generation(uint32_t seen);

  std::unique_ptr<std::thread[]> threads_;
  unsigned num_threads_ = 0;
  // The current run, published by the release store of generation_. A worker that reads them
  // late may see a newer run's values: its claims then fail on the generation.
  std::atomic<task_fn_t> fn_{nullptr};
  std::atomic<void*> ctx_{nullptr};
  std::atomic<uint32_t> num_tasks_{0};
  // Bumped for each run and for the stop; the workers sleep on it.
  alignas(64) std::atomic<uint32_t> generation_{0};
  std::atomic<bool> stopping_{false};
  // Workers asleep on generation_ or about to be; a run wakes one only when there are some.
  alignas(64) std::atomic<uint32_t> sleepers_{0};
  // The generation in the high half, the next unclaimed task in the low half.
  alignas(64) std::atomic<uint64_t> claim_{0};
  // Tasks of the current run that have returned; the caller sleeps on it for the last ones.
  alignas(64) std::atomic<uint32_t> done_{0};
  // Counted for tests, once per worker and run; its own line keeps it off the hot words.
  alignas(64) std::atomic<uint64_t> joins_{0};
};

}  // namespace Tarvo

#endif  // TARVO_CONVERT_WORKER_TEAM_H
