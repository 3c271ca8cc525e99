// SPDX-License-Identifier: Apache-2.0
// A recording stand-in for the OS layer (link tarvo_fake_miro_os, `OS fake` in tarvo_add_test).
//
// It records every thread creation (the whole attribute record, the id given out, whether the
// caller held one of the fake's mutexes), every join and every mutex operation, in one ordered
// log. It can make the n-th creation fail, hand out given join results and a given priority.
// Threads are real (std::thread on an ordinary stack: the stack block in the attribute record is
// only recorded, never used), so code above it runs as it would on the real layer. Parking on a
// word is real too (one condition variable for all words: a waiter sleeps until a wake on any
// word, and re-checks), and the fake tells how many threads sleep in it, so that a
// test can hand over to, or complete for, a thread that is known to be parked.
#ifndef TARVO_TESTS_FAKES_MIRO_OS_FAKE_H
#define TARVO_TESTS_FAKES_MIRO_OS_FAKE_H

#include <string>
#include <vector>

#include "os/miro_os.h"

namespace miro_fake {

struct CreateCall {
  miro_thread_attr_t attr;
  miro_thread_t id;  // 0 when the call failed
  int result;
  int locks_held;  // fake mutexes held by the calling thread during the call
};

enum class Op { kMutexInit, kMutexLock, kMutexUnlock, kMutexDestroy, kCreate, kJoin };

struct Event {
  Op op;
  miro_thread_t id;           // kCreate, kJoin: the thread's id
  const miro_mutex_t* mutex;  // mutex operations
};

// Forgets all records and settings. Threads still running are left alone.
void reset();
// The n-th thread creation from now (n = 1 is the next) returns `code` without starting a
// thread; n = 0 disarms.
void fail_create(int nth, int code);
// The next joins return these codes in turn (the thread is joined all the same), then 0.
void set_join_results(const std::vector<int>& codes);
// What miro_thread_get_priority returns from now.
void set_priority(int priority);

std::vector<CreateCall> creates();
std::vector<miro_thread_t> joins();  // joined ids, in order
std::vector<Event> events();
std::vector<miro_thread_t> priority_queries();  // ids given to miro_thread_get_priority
int live_threads();                             // created and not yet joined
// Threads asleep in miro_word_wait right now, on any word.
int parked();
// Blocks until at least `count` threads are asleep in miro_word_wait.
void wait_parked(int count);
// miro_word_wake calls so far (reset() does not clear them: compare two readings).
int wakes();

}  // namespace miro_fake

#endif  // TARVO_TESTS_FAKES_MIRO_OS_FAKE_H
