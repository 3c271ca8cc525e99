// SPDX-License-Identifier: Apache-2.0
// Mailbox allocation of Thread and ThreadPool, with allocation-failure injection. A program of
// its own: the injection replaces operator new, which the ThreadSanitizer runtime also defines,
// so it is not built into the threaded test programs.
#include <gtest/gtest.h>

#include <cstring>

#include "alloc_fail.h"
#include "miro_os_fake.h"
#include "utils/threading/thread.h"
#include "utils/threading/threadpool.h"

namespace {

struct Counter {
  int value = 0;  // plain: written by the worker, read after wait()
  static void fcn(void* p) { ++static_cast<Counter*>(p)->value; }
  Thread::work_item_t item() { return {&Counter::fcn, this}; }
};

class ThreadPoolAllocTest : public ::testing::Test {
 protected:
  void SetUp() override { miro_fake::reset(); }
  void TearDown() override {
    alloc_fail::disarm();
    EXPECT_EQ(miro_fake::live_threads(), 0);
  }
  unsigned char* block() { return stack_; }

  alignas(64) unsigned char stack_[4096] = {};
};

TEST_F(ThreadPoolAllocTest, FailedMailboxAllocationGivesOneAndStartsNothing) {
  {
    Thread t;
    alloc_fail::ScopedFailure fail(1);
    EXPECT_EQ(t.init("t", block(), 1024), 1);
    EXPECT_TRUE(t.running());
  }
  EXPECT_TRUE(miro_fake::creates().empty());

  ThreadPool pool;
  {
    alloc_fail::ScopedFailure fail(2);  // the second thread's mailbox
    EXPECT_EQ(pool.init(2, block(), 2048), 1);
  }
  EXPECT_EQ(pool.num_threads(), 0);
  EXPECT_EQ(miro_fake::creates().size(), 1u);
  EXPECT_EQ(miro_fake::joins().size(), 1u);

  // One allocation per thread, none per dispatch.
  alloc_fail::reset_count();
  ASSERT_EQ(pool.init(2, block(), 2048), 0);
  EXPECT_EQ(alloc_fail::count(), 2u);
  Counter counter;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(pool.run(0, counter.item()), 0);
    ASSERT_EQ(pool.wait(0), 0);
  }
  EXPECT_EQ(alloc_fail::count(), 2u);
  EXPECT_EQ(counter.value, 100);
  EXPECT_EQ(pool.term(), 0);
}

}  // namespace
