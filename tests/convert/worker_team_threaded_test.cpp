// SPDX-License-Identifier: Apache-2.0
// The converter's team on its own: every task of a run runs exactly once and its writes are
// visible when run() returns, whether the next run comes back to back (the workers still
// polling) or after the workers have gone to sleep, and a team stops from either state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "convert/worker_team.h"

namespace {

struct Tally {
  std::vector<uint32_t> hits;  // per task, written by whichever participant takes it
  unsigned workers = 0;
  std::atomic<bool> bad_participant{false};
  std::atomic<uint32_t> on_workers{0};  // tasks that a worker took
  bool slow = false;
};

void count_task(void* ctx, unsigned participant, uint32_t task) {
  Tally* r = static_cast<Tally*>(ctx);
  if (participant > r->workers) r->bad_participant.store(true, std::memory_order_relaxed);
  ++r->hits[task];  // one participant per task: no race
  if (participant != 0) r->on_workers.fetch_add(1, std::memory_order_relaxed);
  // Long enough that the caller alone cannot take every task before a woken worker starts.
  if (r->slow) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

TEST(WorkerTeam, EveryTaskOnceBackToBackAndAfterSleeping) {
  Tarvo::WorkerTeam team;
  ASSERT_EQ(team.start(4), 0);
  Tally r;
  r.workers = team.workers();
  // Pauses between runs: none (the workers still poll), and well past the polling time (they
  // sleep and must be woken).
  const std::chrono::microseconds pauses[] = {std::chrono::microseconds(0),
                                              std::chrono::microseconds(2000)};
  for (const auto pause : pauses) {
    for (uint32_t tasks : {1u, 3u, 5u, 64u}) {
      for (int round = 0; round < 50; ++round) {
        r.hits.assign(tasks, 0);
        team.run(count_task, &r, tasks);
        for (uint32_t t = 0; t < tasks; ++t) {
          ASSERT_EQ(r.hits[t], 1u) << "task " << t << " of " << tasks << ", pause " << pause.count()
                                   << " us, round " << round;
        }
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
      }
    }
  }
  EXPECT_FALSE(r.bad_participant.load());
  // Workers asleep are woken: slow tasks after pauses past the polling time reach them.
  r.slow = true;
  r.on_workers.store(0);
  for (int round = 0; round < 20; ++round) {
    r.hits.assign(16, 0);
    team.run(count_task, &r, 16);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GT(r.on_workers.load(), 0u) << "no sleeping worker was woken";
  r.slow = false;
  team.stop();
  // A stopped team starts again, and stops while its workers still poll.
  ASSERT_EQ(team.start(2), 0);
  r.workers = team.workers();
  r.hits.assign(8, 0);
  team.run(count_task, &r, 8);
  team.stop();
  for (uint32_t h : r.hits) EXPECT_EQ(h, 1u);
}

}  // namespace
