// SPDX-License-Identifier: Apache-2.0
// The POSIX OS layer itself, and the pool running on it with a real 32 KiB stack block.
#include "os/miro_os_posix.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "os/miro_os.h"
#include "utils/aligned_buffer.h"
#include "utils/threading/threadpool.h"

namespace {

// What a thread saw of itself.
struct Probe {
  std::atomic<bool> go{false};  // holds the thread until the test has looked at it
  uintptr_t local_address = 0;
  miro_thread_t id = 0;
  int priority = -1;
  char name[16] = {};

  static void entry(void* p) {
    Probe* probe = static_cast<Probe*>(p);
    volatile unsigned char local = 0;
    probe->local_address = reinterpret_cast<uintptr_t>(&local);
    probe->id = miro_thread_get_id();
    probe->priority = miro_thread_get_priority(probe->id);
    pthread_getname_np(pthread_self(), probe->name, sizeof(probe->name));
    while (!probe->go.load(std::memory_order_acquire)) miro_thread_yield();
  }
};

miro_thread_attr_t attr_for(const char* name, void* stack, size_t size, uint16_t priority) {
  miro_thread_attr_t attr;
  miro_thread_attr_init(&attr);
  std::strncpy(attr.name, name, sizeof(attr.name) - 1);
  attr.stack_addr = stack;
  attr.stack_size = static_cast<uint32_t>(size);
  attr.priority = priority;
  return attr;
}

TEST(MiroOsPosix, AttributeDefaults) {
  miro_thread_attr_t attr;
  std::memset(&attr, 0xa5, sizeof(attr));
  miro_thread_attr_init(&attr);
  EXPECT_EQ(attr.name[0], '\0');
  EXPECT_EQ(attr.tcb_partition, 0);
  EXPECT_EQ(attr.stid, 0);
  EXPECT_EQ(attr.priority, 0);
  EXPECT_EQ(attr.asid, 0);
  EXPECT_EQ(attr.bus_priority, 255);
  EXPECT_EQ(attr.timetest_id, 65534);
  EXPECT_EQ(attr.stack_size, 0u);
  EXPECT_EQ(attr.stack_addr, nullptr);
  EXPECT_EQ(attr.detach_state, 0);
}

TEST(MiroOsPosix, MutexExcludes) {
  miro_mutex_t m;
  std::memset(&m, 0, sizeof(m));
  ASSERT_EQ(miro_mutex_init(&m), 0);
  long counter = 0;  // plain: only touched under the mutex
  constexpr int kRounds = 20000;
  auto work = [&] {
    for (int i = 0; i < kRounds; ++i) {
      miro_mutex_lock(&m);
      ++counter;
      miro_mutex_unlock(&m);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 2L * kRounds);
  EXPECT_EQ(miro_mutex_destroy(&m), 0);
}

TEST(MiroOsPosix, IdsAreUniqueAndStable) {
  constexpr int kThreads = 8;
  std::vector<miro_thread_t> ids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&ids, i] {
      ids[i] = miro_thread_get_id();
      EXPECT_EQ(miro_thread_get_id(), ids[i]);
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<miro_thread_t> unique(ids.begin(), ids.end());
  unique.insert(miro_thread_get_id());
  EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads + 1));
  EXPECT_EQ(unique.count(0u), 0u);
  EXPECT_EQ(miro_thread_get_priority(miro_thread_get_id()), 0);  // not started here
}

// A thread runs on its block when the block is large enough for pthreads, and otherwise on a
// system stack with the block left untouched.
TEST(MiroOsPosix, ThreadRunsOnItsBlockOrLeavesItUntouched) {
  const size_t min_given = miro_posix_min_given_stack();
  ASSERT_GT(min_given, 0u);
  const size_t sizes[] = {4096, 32768, min_given, min_given + 8192};
  for (size_t size : sizes) {
    SCOPED_TRACE("stack size " + std::to_string(size));
    AlignedBuffer<unsigned char> block;
    ASSERT_EQ(block.resize(size + 16, 8), 0);
    unsigned char* const stack = block.get() + 8;  // only 8-byte aligned
    std::memset(block.get(), 0x5c, size + 16);

    Probe probe;
    miro_thread_attr_t attr = attr_for("probe-thread", stack, size, 321);
    miro_thread_t tid = 0;
    ASSERT_EQ(miro_thread_create(&tid, &attr, &Probe::entry, &probe), 0);
    EXPECT_NE(tid, 0u);
    const int on_given = miro_posix_thread_on_given_stack(tid);
    EXPECT_EQ(on_given, size >= min_given ? 1 : 0);
    probe.go.store(true, std::memory_order_release);
    int status = -1;
    ASSERT_EQ(miro_thread_join(tid, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(miro_posix_thread_on_given_stack(tid), -1);  // forgotten after the join

    EXPECT_EQ(probe.id, tid);
    EXPECT_EQ(probe.priority, 321);
    EXPECT_STREQ(probe.name, "probe-thread");
    const uintptr_t lo = reinterpret_cast<uintptr_t>(stack);
    const bool inside = probe.local_address >= lo && probe.local_address < lo + size;
    EXPECT_EQ(inside, on_given == 1);
    // The 8 bytes either side of the block are never written.
    for (size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(block.get()[i], 0x5c);
      EXPECT_EQ(stack[size + i], 0x5c);
    }
    if (on_given == 0) {
      size_t touched = 0;
      for (size_t i = 0; i < size; ++i) touched += stack[i] != 0x5c;
      EXPECT_EQ(touched, 0u);
    }
  }
}

TEST(MiroOsPosix, CreateAndJoinFailures) {
  Probe probe;
  miro_thread_attr_t attr = attr_for("x", nullptr, 0, 0);
  miro_thread_t tid = 0;
  EXPECT_NE(miro_thread_create(nullptr, &attr, &Probe::entry, &probe), 0);
  EXPECT_NE(miro_thread_create(&tid, nullptr, &Probe::entry, &probe), 0);
  EXPECT_NE(miro_thread_create(&tid, &attr, nullptr, &probe), 0);
  attr.detach_state = 1;  // only joinable threads are offered
  EXPECT_NE(miro_thread_create(&tid, &attr, &Probe::entry, &probe), 0);
  EXPECT_EQ(tid, 0u);

  int status = -1;
  EXPECT_NE(miro_thread_join(miro_thread_get_id(), &status), 0);  // not started here
  EXPECT_EQ(status, -1);

  attr.detach_state = 0;
  probe.go.store(true);
  ASSERT_EQ(miro_thread_create(&tid, &attr, &Probe::entry, &probe), 0);
  EXPECT_EQ(miro_thread_join(tid, &status), 0);
  EXPECT_NE(miro_thread_join(tid, &status), 0);  // already joined
}

struct Job {
  std::vector<int>* out;
  int seed;
  miro_thread_t worker_id;
  uintptr_t local_address;
  static void fcn(void* p) {
    Job* job = static_cast<Job*>(p);
    volatile int local = 0;
    job->local_address = reinterpret_cast<uintptr_t>(&local);
    job->worker_id = miro_thread_get_id();
    for (size_t i = 0; i < job->out->size(); ++i) (*job->out)[i] = job->seed + static_cast<int>(i);
  }
};

// A wait on a word that no longer holds the expected value returns at once; threads asleep on a
// word wake after it has changed and been woken: one wake call for one sleeper, one wake-all
// call for three (a missed wake hangs the test).
TEST(MiroOsPosix, WordWaitAndWake) {
  std::atomic<uint32_t> word{5};
  const uint32_t* const address = reinterpret_cast<const uint32_t*>(&word);
  miro_word_wait(address, 4);
  miro_word_wake(address, 0);  // nobody asleep: nothing happens

  for (const int sleepers : {1, 3}) {
    SCOPED_TRACE(sleepers);
    word.store(1);
    std::atomic<int> woke{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < sleepers; ++i) {
      threads.emplace_back([&] {
        while (word.load() == 1) miro_word_wait(address, 1);
        woke.fetch_add(1);
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let them fall asleep
    EXPECT_EQ(woke.load(), 0);
    word.store(2);
    miro_word_wake(address, sleepers > 1 ? 1 : 0);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(woke.load(), sleepers);
  }
}

TEST(ThreadPoolPosix, WorkRunsOnTheBlockAndItsWritesAreVisibleAfterWait) {
  constexpr size_t kStack = 32768;
  AlignedBuffer<unsigned char> stack;
  ASSERT_EQ(stack.resize(kStack, 8), 0);
  ThreadPool pool;
  ASSERT_EQ(pool.init(1, stack.get(), kStack), 0);
  std::vector<int> out(4096, -1);
  for (int round = 0; round < 50; ++round) {
    Job job{&out, round * 7, 0, 0};
    ASSERT_EQ(pool.wait(0), 0);
    ASSERT_EQ(pool.run(0, {&Job::fcn, &job}), 0);
    ASSERT_EQ(pool.wait(0), 0);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], round * 7 + static_cast<int>(i));
    ASSERT_NE(job.worker_id, miro_thread_get_id());
    if (round == 0) {
      const int on_given = miro_posix_thread_on_given_stack(job.worker_id);
      EXPECT_EQ(on_given, kStack >= miro_posix_min_given_stack() ? 1 : 0);
      const uintptr_t lo = reinterpret_cast<uintptr_t>(stack.get());
      EXPECT_EQ(job.local_address >= lo && job.local_address < lo + kStack, on_given == 1);
    }
  }
  // Idle long enough for the worker to back off to sleeping; it still picks up work.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  Job job{&out, 1000, 0, 0};
  EXPECT_EQ(pool.run({&Job::fcn, &job}), 0);
  EXPECT_EQ(pool.wait(), 0);
  EXPECT_EQ(out[10], 1010);
  EXPECT_EQ(pool.term(), 0);
  EXPECT_EQ(pool.num_threads(), 0);
}

TEST(ThreadPoolPosix, FourWorkersShareTheBlock) {
  constexpr size_t kStack = 4 * 65536;
  AlignedBuffer<unsigned char> stack;
  ASSERT_EQ(stack.resize(kStack, 8), 0);
  ThreadPool pool;
  ASSERT_EQ(pool.init(4, stack.get(), kStack), 0);
  std::vector<std::vector<int>> outs(4, std::vector<int>(1000, -1));
  std::vector<Job> jobs;
  for (int i = 0; i < 4; ++i) jobs.push_back(Job{&outs[i], 100 * i, 0, 0});
  for (unsigned int i = 0; i < 4; ++i) ASSERT_EQ(pool.run(i, {&Job::fcn, &jobs[i]}), 0);
  EXPECT_EQ(pool.wait(), 0);
  std::set<miro_thread_t> workers;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(outs[i][999], 100 * i + 999);
    workers.insert(jobs[i].worker_id);
  }
  EXPECT_EQ(workers.size(), 4u);
  EXPECT_EQ(pool.term(), 0);
}

}  // namespace
