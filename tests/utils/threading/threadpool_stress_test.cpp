// SPDX-License-Identifier: Apache-2.0
// Hand-overs, completions and term racing on the real OS layer, whose waits sleep in the kernel:
// random pauses on both sides either stay within a spin or outlast it, so that the other side
// goes to sleep and must be woken; term comes at random points, right after a hand-over too.
// Every item handed over runs exactly once. Meant for ThreadSanitizer (a lost wake-up hangs).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "utils/aligned_buffer.h"
#include "utils/threading/threadpool.h"

namespace {

using Clock = std::chrono::steady_clock;

// kNone, a pause that ends within a spin (about 2 us), or one that lets the other side park.
enum class Pause { kNone, kSpin, kPark };

Pause random_pause(std::mt19937& rng) { return static_cast<Pause>(rng() % 3); }

void hold(Pause p, std::mt19937& rng) {
  if (p == Pause::kSpin) {
    const Clock::time_point end = Clock::now() + std::chrono::microseconds(1 + rng() % 3);
    while (Clock::now() < end) {
    }
  } else if (p == Pause::kPark) {
    std::this_thread::sleep_for(std::chrono::microseconds(50 + rng() % 150));
  }
}

struct Item {
  std::atomic<int> runs{0};
  int plain_runs = 0;  // written by the worker, read after term: needs the flags' ordering
  Pause pause = Pause::kNone;
  std::mt19937 rng;

  static void fcn(void* p) {
    Item* item = static_cast<Item*>(p);
    hold(item->pause, item->rng);
    ++item->plain_runs;
    item->runs.fetch_add(1, std::memory_order_relaxed);
  }
  Thread::work_item_t work() { return {&Item::fcn, this}; }
};

int rounds() {
  const char* quick = std::getenv("TARVO_TEST_QUICK");
  return quick != nullptr && *quick != '\0' && *quick != '0' ? 100 : 500;
}

// One dispatcher hands items to a pool of 1 to 4 threads and waits for them now and then; a
// second thread waits as well while items are in flight (two waiters asleep on one mailbox).
TEST(ThreadPoolStress, EveryItemRunsOnceWithSleepingWorkersAndWaiters) {
  AlignedBuffer<unsigned char> stacks;
  ASSERT_EQ(stacks.resize(4 * 32768, 8), 0);
  for (int round = 0; round < rounds(); ++round) {
    SCOPED_TRACE(round);
    std::mt19937 rng(static_cast<uint32_t>(round));
    const int threads = 1 + static_cast<int>(rng() % 4);
    const int count = 1 + static_cast<int>(rng() % 24);
    const int term_after = static_cast<int>(rng() % static_cast<unsigned>(count + 1));
    std::deque<Item> items(static_cast<size_t>(count));
    for (Item& item : items) {
      item.pause = random_pause(rng);
      item.rng.seed(rng());
    }

    ThreadPool pool;
    ASSERT_EQ(pool.init(threads, stacks.get(), static_cast<size_t>(threads) * 32768), 0);
    std::atomic<bool> stop{false};
    std::thread other_waiter([&, seed = rng()] {
      std::mt19937 r(seed);
      while (!stop.load(std::memory_order_relaxed)) {
        pool.wait(static_cast<unsigned int>(r() % static_cast<unsigned>(threads)));
        hold(random_pause(r), r);
      }
    });

    auto stop_other_waiter = [&] {
      if (!other_waiter.joinable()) return;
      stop.store(true, std::memory_order_relaxed);
      other_waiter.join();
    };
    int handed = 0;
    for (; handed < term_after; ++handed) {
      // The other waiter must be gone before term frees the mailboxes; it leaves before the
      // last hand-over, with items possibly still in flight.
      if (handed + 1 == term_after) stop_other_waiter();
      hold(random_pause(rng), rng);
      if (rng() % 8 == 0) pool.expect_work();
      const auto id = static_cast<unsigned int>(rng() % static_cast<unsigned>(threads));
      while (pool.run(id, items[static_cast<size_t>(handed)].work()) != 0) pool.wait(id);
      switch (rng() % 4) {
        case 0:
          pool.wait(id);
          break;
        case 1:
          pool.wait();
          break;
        default:
          break;  // leave it running
      }
    }
    stop_other_waiter();
    if (rng() % 2 == 0) hold(random_pause(rng), rng);  // else term right after the last run
    ASSERT_EQ(pool.term(), 0);

    for (int i = 0; i < count; ++i) {
      const Item& item = items[static_cast<size_t>(i)];
      const int expected = i < handed ? 1 : 0;
      ASSERT_EQ(item.runs.load(std::memory_order_relaxed), expected) << "item " << i;
      ASSERT_EQ(item.plain_runs, expected) << "item " << i;
    }
  }
}

// The same for a bare Thread: run, then term at once or after a pause, with the worker hot or
// asleep when the item comes.
TEST(ThreadPoolStress, TermRightAfterRunOnAThread) {
  AlignedBuffer<unsigned char> stack;
  ASSERT_EQ(stack.resize(32768, 8), 0);
  for (int round = 0; round < rounds(); ++round) {
    SCOPED_TRACE(round);
    std::mt19937 rng(static_cast<uint32_t>(1000 + round));
    Thread t;
    ASSERT_EQ(t.init("stress", stack.get(), 32768), 0);
    Item items[3];
    for (Item& item : items) {
      item.pause = random_pause(rng);
      item.rng.seed(rng());
      hold(random_pause(rng), rng);
      ASSERT_EQ(t.run(item.work()), 0);
      if (&item != &items[2]) {
        ASSERT_EQ(t.wait(), 0);
      }
    }
    if (rng() % 2 == 0) hold(random_pause(rng), rng);
    ASSERT_EQ(t.term(), 0);
    for (const Item& item : items) {
      ASSERT_EQ(item.runs.load(std::memory_order_relaxed), 1);
      ASSERT_EQ(item.plain_runs, 1);
    }
  }
}

}  // namespace
