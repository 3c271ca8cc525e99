// SPDX-License-Identifier: Apache-2.0
// The whole-frame converter's threads: started once, asleep on a condition variable between
// runs (an idle converter costs no processor time), woken together for each run, joined when
// the team stops. Unlike the streaming path's pool nothing spins: a run is a whole frame, so
// the wake-up is a small part of it.
#ifndef TARVO_CONVERT_WORKER_TEAM_H
#define TARVO_CONVERT_WORKER_TEAM_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace Tarvo {

class WorkerTeam {
 public:
  // One participant's share of a run; participant 0 is the calling thread, 1 to n the workers.
  typedef void (*work_fn_t)(void* ctx, unsigned participant);

  WorkerTeam() = default;
  ~WorkerTeam() { stop(); }
  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;

  // Starts `workers` threads. 0, or 1 when a thread could not be started (none is left
  // running). Never throws.
  int start(unsigned workers);
  // Runs fn(ctx, p) for p = 0 on the calling thread and p = 1 to workers() on the workers, and
  // returns once every call has returned: what they wrote is then visible to the caller. One
  // run at a time.
  void run(work_fn_t fn, void* ctx);
  // Wakes, ends and joins every worker; a stopped team may start again.
  void stop();
  unsigned workers() const { return num_threads_; }

 private:
  // `seen`: the generation at the start; the worker runs every later one.
  void loop(unsigned participant, uint64_t seen);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::unique_ptr<std::thread[]> threads_;
  unsigned num_threads_ = 0;
  // Guarded by mutex_.
  uint64_t generation_ = 0;
  unsigned pending_ = 0;
  bool stopping_ = false;
  work_fn_t fn_ = nullptr;
  void* ctx_ = nullptr;
};

}  // namespace Tarvo

#endif  // TARVO_CONVERT_WORKER_TEAM_H
