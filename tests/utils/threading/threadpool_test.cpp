// SPDX-License-Identifier: Apache-2.0
// ThreadPool, Thread and ScopedLock over the recording OS fake (the threads are real).
#include "utils/threading/threadpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "miro_os_fake.h"
#include "utils/threading/scoped_lock.h"
#include "utils/threading/thread.h"

namespace {

// An item that blocks until released, so that a thread can be held busy for as long as a test
// needs.
struct Gate {
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};
  std::atomic<int> runs{0};

  static void fcn(void* p) {
    Gate* g = static_cast<Gate*>(p);
    g->entered.store(true);
    while (!g->open.load()) std::this_thread::yield();
    g->runs.fetch_add(1);
  }
  Thread::work_item_t item() { return {&Gate::fcn, this}; }
  void wait_entered() const {
    while (!entered.load()) std::this_thread::yield();
  }
};

struct Counter {
  int value = 0;  // plain: written by the worker, read after wait()
  static void fcn(void* p) { ++static_cast<Counter*>(p)->value; }
  Thread::work_item_t item() { return {&Counter::fcn, this}; }
};

class ThreadPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    miro_fake::reset();
    std::memset(stack_, 0, sizeof(stack_));
  }
  void TearDown() override { EXPECT_EQ(miro_fake::live_threads(), 0); }
  unsigned char* block() { return stack_; }

  alignas(64) unsigned char stack_[8192];
};

TEST_F(ThreadPoolTest, InitRejectsBadArgumentsAndStartsNothing) {
  struct Case {
    const char* what;
    int num_threads;
    size_t offset;
    size_t total;
    int expected;
  };
  const Case cases[] = {
      {"more than four threads", 5, 0, 4000, 1},
      {"negative count", -1, 0, 4000, 1},
      {"block 4 past a multiple of 8", 1, 4, 1000, 1},
      {"3004 not a multiple of 3 x 8", 3, 0, 3004, 1},
      {"share 500 not a multiple of 8", 2, 0, 1000, 1},
      {"zero stack for one thread", 1, 0, 0, 1},
      {"zero threads", 0, 0, 3000, 1},
      {"zero threads, zero stack", 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    miro_fake::reset();
    ThreadPool pool;
    EXPECT_EQ(pool.init(c.num_threads, block() + c.offset, c.total), c.expected);
    EXPECT_TRUE(miro_fake::creates().empty());
    EXPECT_EQ(pool.num_threads(), 0);
    Counter counter;
    EXPECT_EQ(pool.run(counter.item()), -1);
    EXPECT_EQ(pool.term(), 1);
  }
}

TEST_F(ThreadPoolTest, NullBlockIsRefused) {
  ThreadPool pool;
  EXPECT_EQ(pool.init(1, nullptr, 1024), 1);
  EXPECT_TRUE(miro_fake::creates().empty());
  EXPECT_EQ(pool.num_threads(), 0);
}

TEST_F(ThreadPoolTest, SplitsTheBlockAndNamesThreadsWithTheCallersPriority) {
  miro_fake::set_priority(0x1234);
  ThreadPool pool;
  ASSERT_EQ(pool.init(3, block(), 3000), 0);
  EXPECT_EQ(pool.num_threads(), 3);

  const std::vector<miro_fake::CreateCall> creates = miro_fake::creates();
  ASSERT_EQ(creates.size(), 3u);
  for (size_t i = 0; i < creates.size(); ++i) {
    SCOPED_TRACE(i);
    const miro_thread_attr_t& a = creates[i].attr;
    EXPECT_EQ(a.stack_addr, block() + 1000 * i);
    EXPECT_EQ(a.stack_size, 1000u);
    EXPECT_EQ(std::string(a.name), "NNThread" + std::to_string(i));
    EXPECT_EQ(a.priority, 0x1234);
    EXPECT_EQ(a.tcb_partition, 0);
    EXPECT_EQ(a.stid, 0);
    EXPECT_EQ(a.asid, 0);
    EXPECT_EQ(a.bus_priority, 255);
    EXPECT_EQ(a.timetest_id, 65534);
    EXPECT_EQ(a.detach_state, 0);
    EXPECT_EQ(creates[i].result, 0);
    EXPECT_GE(creates[i].locks_held, 1) << "threads are started under the pool's lock";
  }
  // The priority asked for is the calling thread's own.
  for (miro_thread_t id : miro_fake::priority_queries()) EXPECT_EQ(id, miro_thread_get_id());

  // A second init changes nothing.
  EXPECT_EQ(pool.init(2, block(), 2000), 1);
  EXPECT_EQ(miro_fake::creates().size(), 3u);
  EXPECT_EQ(pool.num_threads(), 3);

  // term joins the threads in ascending order.
  EXPECT_EQ(pool.term(), 0);
  EXPECT_EQ(pool.num_threads(), 0);
  const std::vector<miro_thread_t> joins = miro_fake::joins();
  ASSERT_EQ(joins.size(), 3u);
  for (size_t i = 0; i < joins.size(); ++i) EXPECT_EQ(joins[i], creates[i].id);
}

TEST_F(ThreadPoolTest, OneThreadTakesTheWholeBlock) {
  ThreadPool pool;
  ASSERT_EQ(pool.init(1, block(), 8192), 0);
  const std::vector<miro_fake::CreateCall> creates = miro_fake::creates();
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].attr.stack_addr, block());
  EXPECT_EQ(creates[0].attr.stack_size, 8192u);
  EXPECT_STREQ(creates[0].attr.name, "NNThread0");
  EXPECT_EQ(pool.term(), 0);
}

TEST_F(ThreadPoolTest, ThreadNameIsCutToFifteenCharacters) {
  const struct {
    const char* given;
    const char* reaching_os;
  } cases[] = {
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"},
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNO"},
      {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    miro_fake::reset();
    Thread t;
    ASSERT_EQ(t.init(c.given, block(), 1024), 0);
    const std::vector<miro_fake::CreateCall> creates = miro_fake::creates();
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(std::string(creates[0].attr.name, strnlen(creates[0].attr.name, 16)), c.reaching_os);
    EXPECT_EQ(creates[0].attr.name[15], '\0');
    EXPECT_EQ(t.term(), 0);
  }
}

TEST_F(ThreadPoolTest, ThreadInitChecksItsArguments) {
  const struct {
    const char* what;
    size_t offset;
    size_t size;
  } cases[] = {
      {"zero size", 0, 0},
      {"stack 4 past a multiple of 8", 4, 1000},
      {"stack 1 past a multiple of 8", 1, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Thread t;
    EXPECT_EQ(t.init("t", block() + c.offset, c.size), 1);
    EXPECT_TRUE(t.running());  // uninitialised
  }
  Thread t;
  EXPECT_EQ(t.init("t", nullptr, 1000), 1);
  if (sizeof(size_t) > 4) {
    // Does not fit the OS record's 32-bit size field.
    EXPECT_EQ(t.init("t", block(), static_cast<size_t>(UINT32_MAX) + 9), 1);
  }
  EXPECT_TRUE(miro_fake::creates().empty());
  ASSERT_EQ(t.init("t", block(), 1000), 0);
  EXPECT_EQ(t.init("t", block(), 1000), 1);  // already initialised
  EXPECT_EQ(miro_fake::creates().size(), 1u);
  EXPECT_EQ(t.term(), 0);
}

TEST_F(ThreadPoolTest, UninitialisedPoolAndThreadRefuseEverything) {
  ThreadPool pool;
  Counter counter;
  EXPECT_EQ(pool.run(counter.item()), -1);
  EXPECT_EQ(pool.run(0, counter.item()), 1);
  EXPECT_FALSE(pool.running(0));
  EXPECT_EQ(pool.wait(0), 1);
  EXPECT_EQ(pool.wait(), 1);
  EXPECT_EQ(pool.term(), 1);
  EXPECT_EQ(pool.num_threads(), 0);

  Thread t;
  EXPECT_TRUE(t.running());
  EXPECT_EQ(t.run(counter.item()), 1);
  EXPECT_EQ(t.wait(), 1);
  EXPECT_EQ(t.term(), 1);
  EXPECT_EQ(counter.value, 0);
  EXPECT_TRUE(miro_fake::creates().empty());
}

TEST_F(ThreadPoolTest, BusyThreadRefusesAndAnyThreadRunPicksTheLowestIdle) {
  ThreadPool pool;
  ASSERT_EQ(pool.init(3, block(), 3000), 0);
  Gate gate0, gate1, gate2;
  Counter refused;

  ASSERT_EQ(pool.run(0, gate0.item()), 0);
  EXPECT_TRUE(pool.running(0));
  EXPECT_EQ(pool.run(0, refused.item()), 1);  // busy: refused, not queued

  EXPECT_EQ(pool.run(gate1.item()), 1);  // thread 0 busy: thread 1 takes it
  EXPECT_TRUE(pool.running(1));
  EXPECT_EQ(pool.run(gate2.item()), 2);
  EXPECT_EQ(pool.run(refused.item()), -1);  // all busy

  // Freeing thread 1 alone makes it the one to take the next item.
  gate1.open.store(true);
  EXPECT_EQ(pool.wait(1), 0);
  EXPECT_FALSE(pool.running(1));
  Counter counter;
  EXPECT_EQ(pool.run(counter.item()), 1);

  gate0.open.store(true);
  gate2.open.store(true);
  EXPECT_EQ(pool.wait(), 0);
  for (unsigned int i = 0; i < 3; ++i) EXPECT_FALSE(pool.running(i));
  EXPECT_EQ(gate0.runs.load(), 1);
  EXPECT_EQ(gate1.runs.load(), 1);
  EXPECT_EQ(gate2.runs.load(), 1);
  EXPECT_EQ(counter.value, 1);
  EXPECT_EQ(refused.value, 0);

  // With thread 0 idle again, it wins over the others.
  EXPECT_EQ(pool.run(counter.item()), 0);
  EXPECT_EQ(pool.wait(), 0);
  EXPECT_EQ(counter.value, 2);

  // Out-of-range indices, compared as unsigned.
  EXPECT_FALSE(pool.running(3));
  EXPECT_FALSE(pool.running(7));
  EXPECT_EQ(pool.run(3, counter.item()), 1);
  EXPECT_EQ(pool.run(static_cast<unsigned int>(-1), counter.item()), 1);
  EXPECT_EQ(pool.wait(7), 1);
  EXPECT_EQ(pool.term(), 0);
  EXPECT_EQ(counter.value, 2);
}

TEST_F(ThreadPoolTest, TermLetsTheRunningItemFinish) {
  ThreadPool pool;
  ASSERT_EQ(pool.init(1, block(), 1024), 0);
  Gate gate;
  ASSERT_EQ(pool.run(0, gate.item()), 0);
  gate.wait_entered();

  std::atomic<bool> term_returned{false};
  int term_result = -1;
  std::thread stopper([&] {
    term_result = pool.term();
    term_returned.store(true);
  });
  // The item cannot finish before the gate opens, so term cannot have returned either.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(term_returned.load());
  EXPECT_EQ(gate.runs.load(), 0);
  gate.open.store(true);
  stopper.join();
  EXPECT_EQ(term_result, 0);
  EXPECT_EQ(gate.runs.load(), 1);
  EXPECT_EQ(pool.num_threads(), 0);
  EXPECT_EQ(miro_fake::joins().size(), 1u);
}

// term at once after run: the item was handed over, so it runs exactly once before the worker
// stops, whether the worker was hot (or not even started) or asleep in the OS when it came.
TEST_F(ThreadPoolTest, TermRightAfterRunRunsTheItemOnce) {
  for (const bool parked_first : {false, true}) {
    SCOPED_TRACE(parked_first ? "worker parked" : "worker hot");
    for (int round = 0; round < 20; ++round) {
      Counter on_thread, on_pool;
      Thread t;
      ASSERT_EQ(t.init("t", block(), 1024), 0);
      if (parked_first) miro_fake::wait_parked(1);
      ASSERT_EQ(t.run(on_thread.item()), 0);
      EXPECT_EQ(t.term(), 0);
      EXPECT_EQ(on_thread.value, 1);

      ThreadPool pool;
      ASSERT_EQ(pool.init(1, block(), 1024), 0);
      if (parked_first) miro_fake::wait_parked(1);
      ASSERT_EQ(pool.run(0, on_pool.item()), 0);
      EXPECT_EQ(pool.term(), 0);
      EXPECT_EQ(on_pool.value, 1);
    }
  }
}

// A worker asleep in the OS is woken by a hand-over, waiters asleep in the OS by the completion
// (the test hangs otherwise), and expect_work reaches only an initialised pool. Each of these
// wakes costs exactly one OS call: one for the hand-over, one for all the waiters, one for the
// early wake of expect_work.
TEST_F(ThreadPoolTest, HandOverAndCompletionWakeParkedThreads) {
  ThreadPool pool;
  EXPECT_EQ(pool.expect_work(), 1);
  ASSERT_EQ(pool.init(1, block(), 1024), 0);
  miro_fake::wait_parked(1);  // the idle worker
  Gate gate;
  int wakes = miro_fake::wakes();
  ASSERT_EQ(pool.run(0, gate.item()), 0);
  gate.wait_entered();  // the worker is awake and busy: whoever sleeps now is a waiter
  EXPECT_EQ(miro_fake::wakes() - wakes, 1);
  std::thread waiters[2];
  for (std::thread& w : waiters) w = std::thread([&] { EXPECT_EQ(pool.wait(0), 0); });
  miro_fake::wait_parked(2);
  wakes = miro_fake::wakes();
  gate.open.store(true);
  for (std::thread& w : waiters) w.join();
  EXPECT_EQ(miro_fake::wakes() - wakes, 1);
  EXPECT_EQ(gate.runs.load(), 1);
  EXPECT_FALSE(pool.running(0));

  miro_fake::wait_parked(1);
  wakes = miro_fake::wakes();
  EXPECT_EQ(pool.expect_work(), 0);  // wakes the worker, which is then still idle
  EXPECT_EQ(miro_fake::wakes() - wakes, 1);
  Counter counter;
  ASSERT_EQ(pool.run(0, counter.item()), 0);
  EXPECT_EQ(pool.wait(0), 0);
  EXPECT_EQ(counter.value, 1);
  EXPECT_EQ(pool.term(), 0);
  EXPECT_EQ(pool.expect_work(), 1);

  Thread t;
  EXPECT_EQ(t.expect_work(), 1);
}

// Each side's sleeps are counted once it has slept, the worker's apart from the waiters'.
TEST_F(ThreadPoolTest, SleepsAreCountedPerSide) {
  Thread t;
  EXPECT_EQ(t.worker_sleeps(), 0u);
  EXPECT_EQ(t.waiter_sleeps(), 0u);
  ASSERT_EQ(t.init("sleeps", block(), 1024), 0);
  miro_fake::wait_parked(1);  // the idle worker
  EXPECT_EQ(t.worker_sleeps(), 0u);
  Gate gate;
  ASSERT_EQ(t.run(gate.item()), 0);
  gate.wait_entered();
  EXPECT_EQ(t.worker_sleeps(), 1u);
  std::thread waiter([&] { EXPECT_EQ(t.wait(), 0); });
  miro_fake::wait_parked(1);  // the worker is busy: the sleeper is the waiter
  gate.open.store(true);
  waiter.join();
  EXPECT_EQ(t.waiter_sleeps(), 1u);
  EXPECT_EQ(t.worker_sleeps(), 1u);  // nothing has woken it since
  EXPECT_EQ(t.term(), 0);
  EXPECT_EQ(t.worker_sleeps(), 0u);
}

// Items that come a line period apart (longer than the spin between two items of a frame,
// shorter than the spin between two frames) are a paced host's: the worker sleeps between them
// instead of spinning through every gap.
TEST_F(ThreadPoolTest, PacedItemsLetTheWorkerSleep) {
  Thread t;
  ASSERT_EQ(t.init("paced", block(), 1024), 0);
  constexpr int kItems = 20;
  Counter counter;
  for (int i = 0; i < kItems; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(150));
    ASSERT_EQ(t.run(counter.item()), 0);
    ASSERT_EQ(t.wait(), 0);
  }
  EXPECT_EQ(counter.value, kItems);
  // The first gaps may be spun through while the worker learns the pace.
  EXPECT_GE(t.worker_sleeps(), static_cast<uint32_t>(kItems / 2));
  EXPECT_EQ(t.term(), 0);
}

// Index 4 is past the last slot of a full pool. The pool is on the heap so that a slot read past
// the array meets a red zone under AddressSanitizer.
TEST_F(ThreadPoolTest, IndexFourOnAFullPoolIsOutOfRange) {
  auto pool = std::make_unique<ThreadPool>();
  ASSERT_EQ(pool->init(4, block(), 4096), 0);
  Counter counter;
  EXPECT_EQ(pool->run(4, counter.item()), 1);
  EXPECT_EQ(pool->wait(4), 1);
  EXPECT_FALSE(pool->running(4));
  EXPECT_EQ(pool->run(3, counter.item()), 0);  // the last real slot
  EXPECT_EQ(pool->wait(3), 0);
  EXPECT_EQ(counter.value, 1);
  EXPECT_EQ(pool->term(), 0);
}

TEST_F(ThreadPoolTest, PoolCanBeInitialisedAgainAfterTerm) {
  ThreadPool pool;
  ASSERT_EQ(pool.init(2, block(), 2048), 0);
  ASSERT_EQ(pool.term(), 0);
  EXPECT_EQ(pool.term(), 1);
  ASSERT_EQ(pool.init(4, block(), 4096), 0);
  EXPECT_EQ(pool.num_threads(), 4);
  Counter counters[4];
  for (int i = 0; i < 4; ++i) ASSERT_EQ(pool.run(i, counters[i].item()), 0);
  EXPECT_EQ(pool.wait(), 0);
  for (const Counter& c : counters) EXPECT_EQ(c.value, 1);
  EXPECT_EQ(pool.term(), 0);
  EXPECT_EQ(miro_fake::creates().size(), 6u);
  EXPECT_EQ(miro_fake::joins().size(), 6u);
}

TEST_F(ThreadPoolTest, FailedCreateStopsTheStartedThreadsAndPassesTheCodeUp) {
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    miro_fake::reset();
    miro_fake::fail_create(failing, 42);
    ThreadPool pool;
    EXPECT_EQ(pool.init(3, block(), 3000), 42);
    EXPECT_EQ(pool.num_threads(), 0);
    EXPECT_EQ(miro_fake::live_threads(), 0);
    const std::vector<miro_fake::CreateCall> creates = miro_fake::creates();
    ASSERT_EQ(creates.size(), static_cast<size_t>(failing));
    EXPECT_EQ(creates.back().result, 42);
    // The threads started before the failure were joined in ascending order.
    const std::vector<miro_thread_t> joins = miro_fake::joins();
    ASSERT_EQ(joins.size(), static_cast<size_t>(failing - 1));
    for (size_t i = 0; i < joins.size(); ++i) EXPECT_EQ(joins[i], creates[i].id);

    Counter counter;
    EXPECT_EQ(pool.run(counter.item()), -1);
    EXPECT_EQ(pool.run(0, counter.item()), 1);
    EXPECT_EQ(pool.term(), 1);
    // The pool is usable afterwards.
    ASSERT_EQ(pool.init(3, block(), 3000), 0);
    EXPECT_EQ(pool.run(counter.item()), 0);
    EXPECT_EQ(pool.wait(), 0);
    EXPECT_EQ(counter.value, 1);
    EXPECT_EQ(pool.term(), 0);
  }
}

TEST_F(ThreadPoolTest, JoinResultsArePassedUpOred) {
  ThreadPool pool;
  ASSERT_EQ(pool.init(2, block(), 2048), 0);
  miro_fake::set_join_results({1, 4});
  EXPECT_EQ(pool.term(), 5);
  EXPECT_EQ(pool.num_threads(), 0);

  Thread t;
  ASSERT_EQ(t.init("t", block(), 1024), 0);
  miro_fake::set_join_results({7});
  EXPECT_EQ(t.term(), 7);
  EXPECT_TRUE(t.running());  // uninitialised after term whatever the join said
}

TEST_F(ThreadPoolTest, MovedThreadKeepsItsWorker) {
  Thread a;
  ASSERT_EQ(a.init("a", block(), 1024), 0);
  Counter counter;
  Thread b(std::move(a));
  EXPECT_TRUE(a.running());  // the source is uninitialised
  EXPECT_EQ(a.run(counter.item()), 1);
  ASSERT_EQ(b.run(counter.item()), 0);
  ASSERT_EQ(b.wait(), 0);
  EXPECT_EQ(counter.value, 1);

  Thread c;
  c = std::move(b);
  ASSERT_EQ(c.run(counter.item()), 0);
  ASSERT_EQ(c.wait(), 0);
  EXPECT_EQ(counter.value, 2);
  EXPECT_EQ(miro_fake::creates().size(), 1u);
  EXPECT_EQ(c.term(), 0);
  EXPECT_EQ(b.term(), 1);
}

TEST_F(ThreadPoolTest, DestructorStopsRunningWorkersAfterTheirItems) {
  Gate gate;
  const miro_mutex_t* pool_mutex = nullptr;
  {
    ThreadPool pool;
    ASSERT_EQ(pool.init(2, block(), 2048), 0);
    ASSERT_EQ(pool.run(1, gate.item()), 0);
    gate.wait_entered();
    gate.open.store(true);
    const std::vector<miro_fake::Event> events = miro_fake::events();
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.front().op, miro_fake::Op::kMutexInit);
    pool_mutex = events.front().mutex;
  }
  EXPECT_EQ(gate.runs.load(), 1);
  const std::vector<miro_fake::CreateCall> creates = miro_fake::creates();
  const std::vector<miro_thread_t> joins = miro_fake::joins();
  ASSERT_EQ(creates.size(), 2u);
  ASSERT_EQ(joins.size(), 2u);
  EXPECT_EQ(joins[0], creates[1].id);  // threads go 3, 2, 1, 0
  EXPECT_EQ(joins[1], creates[0].id);
  // The mutex is released first, and every lock was paired with an unlock.
  const std::vector<miro_fake::Event> events = miro_fake::events();
  int depth = 0;
  bool destroyed = false;
  for (const miro_fake::Event& e : events) {
    if (e.op == miro_fake::Op::kMutexLock) ++depth;
    if (e.op == miro_fake::Op::kMutexUnlock) --depth;
    if (e.op == miro_fake::Op::kMutexDestroy) {
      EXPECT_EQ(e.mutex, pool_mutex);
      EXPECT_EQ(depth, 0);
      destroyed = true;
    }
    if (e.op == miro_fake::Op::kJoin) {
      EXPECT_TRUE(destroyed);
    }
  }
  EXPECT_TRUE(destroyed);
}

TEST_F(ThreadPoolTest, ScopedLockHoldsTheMutexForItsScope) {
  miro_mutex_t m;
  std::memset(&m, 0, sizeof(m));
  miro_mutex_init(&m);
  std::atomic<bool> other_has_it{false};
  std::thread other;
  {
    ScopedLock lock(m);
    other = std::thread([&] {
      ScopedLock inner(m);
      other_has_it.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(other_has_it.load());
  }
  other.join();
  EXPECT_TRUE(other_has_it.load());
  miro_mutex_destroy(&m);

  std::vector<miro_fake::Op> ops;
  for (const miro_fake::Event& e : miro_fake::events()) {
    EXPECT_EQ(e.mutex, &m);
    ops.push_back(e.op);
  }
  const std::vector<miro_fake::Op> expected = {
      miro_fake::Op::kMutexInit, miro_fake::Op::kMutexLock,   miro_fake::Op::kMutexUnlock,
      miro_fake::Op::kMutexLock, miro_fake::Op::kMutexUnlock, miro_fake::Op::kMutexDestroy};
  EXPECT_EQ(ops, expected);
}

// Many hand-overs from two dispatching threads to all four workers: every item runs exactly
// once and its plain writes are visible after wait(). Meant for ThreadSanitizer.
TEST_F(ThreadPoolTest, ConcurrentDispatchRunsEveryItemOnce) {
  ThreadPool pool;
  ASSERT_EQ(pool.init(4, block(), 4096), 0);
  constexpr int kItems = 2000;
  struct Slot {
    int value = 0;
    static void fcn(void* p) { ++static_cast<Slot*>(p)->value; }
  };
  std::vector<Slot> slots(2 * kItems);
  auto dispatch = [&](int first) {
    for (int i = first; i < first + kItems; ++i) {
      while (pool.run({&Slot::fcn, &slots[i]}) < 0) std::this_thread::yield();
    }
  };
  std::thread a(dispatch, 0);
  std::thread b(dispatch, kItems);
  a.join();
  b.join();
  EXPECT_EQ(pool.wait(), 0);
  for (int i = 0; i < 2 * kItems; ++i) ASSERT_EQ(slots[i].value, 1) << i;
  EXPECT_EQ(pool.term(), 0);
}

}  // namespace
