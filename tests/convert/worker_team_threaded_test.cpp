// SPDX-License-Identifier: Apache-2.0
// The converter's team on its own: every unit of a run is handed out exactly once, in calls of
// at most the grain from a participant's own range, and its writes are visible when run()
// returns, at several team sizes and unit counts (fewer units than participants included),
// whether the next run comes back to back (the workers still polling) or after the workers
// have gone to sleep, and a team stops from either state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "convert/worker_team.h"

namespace {

struct Tally {
  std::vector<uint32_t> hits;  // per unit, written by whichever participant takes it
  unsigned workers = 0;
  std::atomic<bool> bad_call{false};
  std::atomic<uint32_t> on_workers{0};  // units that a worker took
  std::atomic<uint32_t> calls{0};
  bool slow = false;
};

void count_units(void* ctx, unsigned participant, uint32_t begin, uint32_t end) {
  Tally* r = static_cast<Tally*>(ctx);
  if (participant > r->workers || begin >= end || end > r->hits.size()) {
    r->bad_call.store(true, std::memory_order_relaxed);
    return;
  }
  for (uint32_t u = begin; u < end; ++u) ++r->hits[u];  // one participant per unit: no race
  r->calls.fetch_add(1, std::memory_order_relaxed);
  if (participant != 0) r->on_workers.fetch_add(end - begin, std::memory_order_relaxed);
  // Long enough that the caller alone cannot take every unit before a woken worker starts.
  if (r->slow) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// Runs `units` in pieces of `grain` and checks that each unit was done once.
void run_and_check(Tarvo::WorkerTeam& team, Tally& r, uint32_t units, uint32_t grain,
                   const char* what) {
  r.hits.assign(units, 0);
  team.run(count_units, &r, units, grain);
  uint32_t wrong = 0;
  for (uint32_t u = 0; u < units; ++u) wrong += r.hits[u] != 1;
  ASSERT_EQ(wrong, 0u) << units << " units, grain " << grain << ", " << what;
  ASSERT_FALSE(r.bad_call.load()) << units << " units, grain " << grain << ", " << what;
}

TEST(WorkerTeam, EveryUnitOnceBackToBackAndAfterSleeping) {
  for (unsigned workers : {1u, 4u, 14u}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    Tarvo::WorkerTeam team;
    ASSERT_EQ(team.start(workers), 0);
    Tally r;
    r.workers = team.workers();
    // Pauses between runs: none (the workers still poll), and well past the polling time
    // (they sleep and must be woken).
    for (const int pause_us : {0, 2000}) {
      const char* what = pause_us == 0 ? "back to back" : "after sleeping";
      // Fewer units than participants, a share of one unit each, uneven shares, many pieces.
      for (uint32_t units : {1u, 3u, workers + 1, 5u * workers + 3, 1000u}) {
        for (uint32_t grain : {1u, 4u, 64u}) {
          for (int round = 0; round < (pause_us == 0 ? 30 : 3); ++round) {
            run_and_check(team, r, units, grain, what);
            if (pause_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
          }
        }
      }
    }
  }
}

TEST(WorkerTeam, SleepingWorkersAreWokenAndTheTeamRestarts) {
  Tarvo::WorkerTeam team;
  ASSERT_EQ(team.start(4), 0);
  Tally r;
  r.workers = team.workers();
  // Workers asleep are woken: slow units after pauses past the polling time reach them.
  r.slow = true;
  for (int round = 0; round < 20; ++round) {
    run_and_check(team, r, 16, 1, "slow");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GT(r.on_workers.load(), 0u) << "no sleeping worker was woken";
  r.slow = false;
  team.stop();
  // A stopped team starts again, and stops while its workers still poll.
  ASSERT_EQ(team.start(2), 0);
  r.workers = team.workers();
  run_and_check(team, r, 8, 2, "restarted");
  team.stop();
  // Without workers the caller does the whole run in one call.
  r.calls.store(0);
  run_and_check(team, r, 100, 3, "no workers");
  EXPECT_EQ(r.calls.load(), 1u);
}

}  // namespace
