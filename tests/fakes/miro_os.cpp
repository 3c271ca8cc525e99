// SPDX-License-Identifier: Apache-2.0
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "miro_os_fake.h"

namespace {

// Carries out the OS calls with standard threads and mutexes and logs them in order as they
// happen. The C functions write this one shared record, while the miro_fake functions script it or
// return copies of it. Its lock may be taken while a fake mutex is held, as the mutex calls do
// when logging, but nothing waits for a fake mutex or joins a thread while holding it, which keeps
// the two kinds of lock free of deadlock.
struct State {
  std::mutex lock;  // guards everything below
  std::vector<miro_fake::CreateCall> creates;
  std::vector<miro_thread_t> joins;
  std::vector<miro_fake::Event> events;
  std::vector<miro_thread_t> priority_queries;
  std::vector<int> join_results;
  // An entry stays after its thread function returns and goes only on join, so live_threads()
  // counts finished threads too.
  std::map<miro_thread_t, std::thread> threads;
  int fail_countdown = 0;
  int fail_code = 0;
  int priority = 0;
  // Starts above 0 because 0 marks a failed creation and a thread without an id.
  miro_thread_t next_id = 1000;
  std::condition_variable word_changed;  // with `lock`: parking and waking
  int parked = 0;                        // threads asleep in miro_word_wait
  int wakes = 0;                         // miro_word_wake calls
};

State& state() {
  static State* s = new State;  // never destroyed: threads may outlive static destruction
  return *s;
}

// 0 until the thread has an id: created threads get theirs before their entry runs, others on
// their first miro_thread_get_id.
thread_local miro_thread_t t_self_id = 0;
thread_local int t_locks_held = 0;

void log_event(miro_fake::Op op, miro_thread_t id, const miro_mutex_t* mutex) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.events.push_back({op, id, mutex});
}

std::mutex* native(miro_mutex_t* m) { return reinterpret_cast<std::mutex*>(m->opaque); }
static_assert(sizeof(std::mutex) <= sizeof(miro_mutex_t::opaque), "std::mutex must fit");

}  // namespace

namespace miro_fake {

// next_id is kept so that threads still in the map never share an id with new ones, and parked is
// kept because each sleeper lowers it itself on waking.
void reset() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.creates.clear();
  s.joins.clear();
  s.events.clear();
  s.priority_queries.clear();
  s.join_results.clear();
  s.fail_countdown = 0;
  s.fail_code = 0;
  s.priority = 0;
}

void fail_create(int nth, int code) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.fail_countdown = nth;
  s.fail_code = code;
}

void set_join_results(const std::vector<int>& codes) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.join_results = codes;
}

void set_priority(int priority) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.priority = priority;
}

std::vector<CreateCall> creates() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.creates;
}

std::vector<miro_thread_t> joins() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.joins;
}

std::vector<Event> events() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.events;
}

std::vector<miro_thread_t> priority_queries() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.priority_queries;
}

int live_threads() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return static_cast<int>(s.threads.size());
}

int parked() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.parked;
}

int wakes() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.wakes;
}

// Each pass drops the lock, which lets more threads park. A woken thread still counts until it has
// the lock again.
void wait_parked(int count) {
  while (parked() < count) std::this_thread::yield();
}

}  // namespace miro_fake

extern "C" {

void miro_thread_attr_init(miro_thread_attr_t* attr) {
  std::memset(attr, 0, sizeof(*attr));
  attr->bus_priority = 255;
  attr->timetest_id = 65534;
}

int miro_mutex_init(miro_mutex_t* mutex) {
  new (mutex->opaque) std::mutex;
  log_event(miro_fake::Op::kMutexInit, 0, mutex);
  return 0;
}

int miro_mutex_lock(miro_mutex_t* mutex) {
  native(mutex)->lock();
  ++t_locks_held;
  log_event(miro_fake::Op::kMutexLock, 0, mutex);
  return 0;
}

// Logged while the mutex is still held, so this event comes before the next owner's lock event.
int miro_mutex_unlock(miro_mutex_t* mutex) {
  log_event(miro_fake::Op::kMutexUnlock, 0, mutex);
  --t_locks_held;
  native(mutex)->unlock();
  return 0;
}

int miro_mutex_destroy(miro_mutex_t* mutex) {
  log_event(miro_fake::Op::kMutexDestroy, 0, mutex);
  native(mutex)->~mutex();
  return 0;
}

int miro_thread_create(miro_thread_t* tid, const miro_thread_attr_t* attr, void (*entry)(void*),
                       void* arg) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  miro_fake::CreateCall call{*attr, 0, 0, t_locks_held};
  // With fail_create(2, code), the first call takes the countdown to 1 and succeeds, the second
  // takes it to 0 and fails, and later calls succeed.
  if (s.fail_countdown > 0 && --s.fail_countdown == 0) {
    call.result = s.fail_code;
    s.creates.push_back(call);
    s.events.push_back({miro_fake::Op::kCreate, 0, nullptr});
    return call.result;
  }
  const miro_thread_t id = s.next_id++;
  // The thread starts while the lock is held, so any event it logs lands after its own kCreate.
  s.threads.emplace(id, std::thread([id, entry, arg] {
                      t_self_id = id;
                      entry(arg);
                    }));
  call.id = id;
  s.creates.push_back(call);
  s.events.push_back({miro_fake::Op::kCreate, id, nullptr});
  *tid = id;
  return 0;
}

int miro_thread_join(miro_thread_t tid, int* status) {
  State& s = state();
  std::thread t;
  int result = 0;
  {
    // Removing the entry makes a second join of the same id return -1, with nothing logged and no
    // scripted result used up.
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.threads.find(tid);
    if (it == s.threads.end()) return -1;
    t = std::move(it->second);
    s.threads.erase(it);
    if (!s.join_results.empty()) {
      result = s.join_results.front();
      s.join_results.erase(s.join_results.begin());
    }
  }
  // Joined without the lock, since the thread may need it to finish.
  t.join();
  {
    // Logged after the join, so kJoin follows every event the thread logged.
    std::lock_guard<std::mutex> g(s.lock);
    s.joins.push_back(tid);
    s.events.push_back({miro_fake::Op::kJoin, tid, nullptr});
  }
  if (status != nullptr) *status = 0;
  return result;
}

miro_thread_t miro_thread_get_id(void) {
  if (t_self_id == 0) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    t_self_id = s.next_id++;
  }
  return t_self_id;
}

int miro_thread_get_priority(miro_thread_t tid) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.priority_queries.push_back(tid);
  return s.priority;
}

void miro_thread_yield(void) { std::this_thread::yield(); }

void miro_thread_sleep_us(uint32_t us) {
  std::this_thread::sleep_for(std::chrono::microseconds(us));
}

void miro_word_wait(const uint32_t* word, uint32_t expected) {
  State& s = state();
  std::unique_lock<std::mutex> g(s.lock);
  // The waker changes the word before it takes the lock to wake: checked under the lock, the
  // change is either seen here or its wake comes after this thread sleeps.
  if (__atomic_load_n(word, __ATOMIC_SEQ_CST) != expected) return;
  ++s.parked;
  // Sleeping releases the lock in the same step, so a thread counted as parked can't miss a wake.
  // It may return with the word unchanged, so callers must re-check.
  s.word_changed.wait(g);
  --s.parked;
}

void miro_word_wake(const uint32_t* /*word*/, int /*all*/) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  ++s.wakes;
  s.word_changed.notify_all();  // the others re-check and sleep again
}

}  // extern "C"
