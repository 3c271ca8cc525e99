// SPDX-License-Identifier: Apache-2.0
// The OS layer over POSIX threads.
//
// Mutexes: a pthread_mutex_t (default attributes) placed in the opaque block.
//
// Threads: every thread started here has a slot in a small fixed table (no allocation) that maps
// its 32-bit id to its pthread_t and records its priority and stack placement; the slot is
// freed by the join. Ids come from one process-wide counter and are never reused (the counter
// would wrap only after 2^32 - 1 ids); threads not started here draw theirs on their first
// miro_thread_get_id call. No thread_local is used (see remember_id).
//
// Priority: POSIX threads of the normal (non-realtime) policy have no settable priority, so the
// attribute's priority is only recorded and returned by miro_thread_get_priority. Threads not
// started here have priority 0.
//
// Names: set with pthread_setname_np on the new thread before its entry runs (at most 15
// characters reach the kernel).
//
// Stacks: see os/miro_os_posix.h. The given block is used through pthread_attr_setstack only
// when it is at least miro_posix_min_given_stack() bytes; otherwise (or if pthreads still
// refuses it with EINVAL) the thread runs on a system stack and the block is not touched, so
// nothing is ever written outside the block.
//
// Parking: a private futex on Linux (the word is compared and the thread queued in the kernel
// under one lock, so a wake after a change of the word cannot be lost). Elsewhere the wait is a
// yield of the processor, which the contract allows (a spurious return), and the wake does
// nothing: waiters then keep polling with yields, as they did before they could park.
//
// Only joinable threads are offered (detach_state 0); any other detach_state fails with EINVAL.
// The entry returns nothing, so a joined thread's exit status is always 0.
#include "os/miro_os.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "os/miro_os_posix.h"
#include "os/wait_word.h"

namespace {

static_assert(sizeof(pthread_mutex_t) <= sizeof(miro_mutex_t::opaque),
              "pthread_mutex_t must fit the opaque mutex block");
static_assert(alignof(pthread_mutex_t) <= alignof(miro_mutex_t),
              "the opaque mutex block must be aligned for pthread_mutex_t");

pthread_mutex_t* native(miro_mutex_t* mutex) {
  return reinterpret_cast<pthread_mutex_t*>(mutex->opaque);
}

#if defined(__SANITIZE_THREAD__) && !defined(__clang__)
constexpr size_t kSanitizerMinGivenStack = size_t{1} << 20;  // GCC TSan refuses smaller ones
#else
constexpr size_t kSanitizerMinGivenStack = 0;
#endif
constexpr size_t kSystemStackSize = size_t{1} << 20;

constexpr int kMaxLiveThreads = 32;

struct Slot {
  bool used;
  bool joining;
  bool on_given_stack;
  uint16_t priority;
  miro_thread_t id;
  pthread_t handle;
  void (*entry)(void*);
  void* arg;
  char name[16];
};

pthread_mutex_t g_table_lock = PTHREAD_MUTEX_INITIALIZER;
Slot g_slots[kMaxLiveThreads];
std::atomic<uint32_t> g_next_id{1};

// Each thread's id is kept under a pthread key, not in a thread_local: a library that a host
// loads with dlopen gets its thread_local block from malloc on the first use in each thread,
// and glibc aborts the process when that allocation fails. A key's value of one of the first
// keys lives in the thread's own record; where pthread_setspecific cannot store it (ENOMEM),
// the id is found in the slot table instead.
pthread_once_t g_key_once = PTHREAD_ONCE_INIT;
pthread_key_t g_id_key;
bool g_have_id_key = false;

void make_id_key() { g_have_id_key = pthread_key_create(&g_id_key, nullptr) == 0; }

// Deletes the key when the library is unloaded, so that loading it again does not use up keys.
// A destructor function rather than a static object's destructor: it registers nothing at
// load time (no atexit record, no reference to the loader's DSO handle), so the objects still
// link into one relocatable object for the sealed static archive.
__attribute__((destructor)) void release_id_key() {
  if (g_have_id_key) pthread_key_delete(g_id_key);
}

void remember_id(miro_thread_t id) {
  pthread_once(&g_key_once, make_id_key);
  if (g_have_id_key) {
    pthread_setspecific(g_id_key, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
  }
}

miro_thread_t remembered_id() {
  pthread_once(&g_key_once, make_id_key);
  if (!g_have_id_key) return 0;
  return static_cast<miro_thread_t>(reinterpret_cast<uintptr_t>(pthread_getspecific(g_id_key)));
}

miro_thread_t new_id() {
  miro_thread_t id = 0;
  while (id == 0) id = g_next_id.fetch_add(1, std::memory_order_relaxed);
  return id;
}

// Requires g_table_lock.
Slot* find_slot(miro_thread_t tid) {
  for (Slot& s : g_slots) {
    if (s.used && s.id == tid) return &s;
  }
  return nullptr;
}

// The slot's id, name, entry and arg are written before pthread_create and stay unchanged until
// the join, which happens after this function has returned.
void* trampoline(void* p) {
  Slot* const s = static_cast<Slot*>(p);
  remember_id(s->id);
  pthread_setname_np(pthread_self(), s->name);
  s->entry(s->arg);
  return nullptr;
}

size_t system_stack_size(size_t given) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t size = given > kSystemStackSize ? given : kSystemStackSize;
  return (size + page - 1) & ~(page - 1);
}

int start(Slot* s, void* stack_addr, size_t stack_size, bool on_given_stack) {
  pthread_attr_t attr;
  int r = pthread_attr_init(&attr);
  if (r != 0) return r;
  if (on_given_stack) {
    r = pthread_attr_setstack(&attr, stack_addr, stack_size);
  } else {
    r = pthread_attr_setstacksize(&attr, system_stack_size(stack_size));
  }
  if (r == 0) r = pthread_create(&s->handle, &attr, trampoline, s);
  pthread_attr_destroy(&attr);
  return r;
}

}  // namespace

extern "C" {

void miro_thread_attr_init(miro_thread_attr_t* attr) {
  if (attr == nullptr) return;
  memset(attr, 0, sizeof(*attr));
  attr->bus_priority = 255;
  attr->timetest_id = 65534;
}

int miro_mutex_init(miro_mutex_t* mutex) {
  if (mutex == nullptr) return EINVAL;
  return pthread_mutex_init(native(mutex), nullptr);
}

int miro_mutex_lock(miro_mutex_t* mutex) {
  if (mutex == nullptr) return EINVAL;
  return pthread_mutex_lock(native(mutex));
}

int miro_mutex_unlock(miro_mutex_t* mutex) {
  if (mutex == nullptr) return EINVAL;
  return pthread_mutex_unlock(native(mutex));
}

int miro_mutex_destroy(miro_mutex_t* mutex) {
  if (mutex == nullptr) return EINVAL;
  return pthread_mutex_destroy(native(mutex));
}

size_t miro_posix_min_given_stack(void) {
  const long min = sysconf(_SC_THREAD_STACK_MIN);
  size_t m = min > 0 ? static_cast<size_t>(min) : static_cast<size_t>(PTHREAD_STACK_MIN);
  return m > kSanitizerMinGivenStack ? m : kSanitizerMinGivenStack;
}

int miro_thread_create(miro_thread_t* tid, const miro_thread_attr_t* attr, void (*entry)(void*),
                       void* arg) {
  if (tid == nullptr || attr == nullptr || entry == nullptr) return EINVAL;
  if (attr->detach_state != 0) return EINVAL;

  pthread_mutex_lock(&g_table_lock);
  Slot* s = nullptr;
  for (Slot& candidate : g_slots) {
    if (!candidate.used) {
      s = &candidate;
      break;
    }
  }
  if (s == nullptr) {
    pthread_mutex_unlock(&g_table_lock);
    return EAGAIN;
  }
  s->used = true;
  s->joining = false;
  s->priority = attr->priority;
  s->id = new_id();
  s->entry = entry;
  s->arg = arg;
  memcpy(s->name, attr->name, sizeof(s->name) - 1);
  s->name[sizeof(s->name) - 1] = '\0';

  const size_t size = attr->stack_size;
  bool given = attr->stack_addr != nullptr && size >= miro_posix_min_given_stack();
  int r = start(s, attr->stack_addr, size, given);
  if (r == EINVAL && given) {
    // pthreads cannot run on this block after all (e.g. the C library's own data does not fit
    // in it): fall back to a system stack; nothing was written to the block.
    given = false;
    r = start(s, attr->stack_addr, size, false);
  }
  if (r != 0) {
    s->used = false;
  } else {
    s->on_given_stack = given;
    *tid = s->id;
  }
  pthread_mutex_unlock(&g_table_lock);
  return r;
}

int miro_thread_join(miro_thread_t tid, int* status) {
  pthread_mutex_lock(&g_table_lock);
  Slot* const s = find_slot(tid);
  if (s == nullptr || s->joining) {
    pthread_mutex_unlock(&g_table_lock);
    return ESRCH;
  }
  if (pthread_equal(s->handle, pthread_self())) {
    pthread_mutex_unlock(&g_table_lock);
    return EDEADLK;
  }
  s->joining = true;  // keeps a second joiner and a new thread off this slot
  const pthread_t handle = s->handle;
  pthread_mutex_unlock(&g_table_lock);

  const int r = pthread_join(handle, nullptr);

  pthread_mutex_lock(&g_table_lock);
  s->joining = false;
  if (r == 0) s->used = false;
  pthread_mutex_unlock(&g_table_lock);
  if (r == 0 && status != nullptr) *status = 0;
  return r;
}

miro_thread_t miro_thread_get_id(void) {
  miro_thread_t id = remembered_id();
  if (id != 0) return id;
  // A thread started here whose id could not be stored under the key.
  pthread_mutex_lock(&g_table_lock);
  for (const Slot& s : g_slots) {
    if (s.used && pthread_equal(s.handle, pthread_self())) id = s.id;
  }
  pthread_mutex_unlock(&g_table_lock);
  if (id != 0) return id;
  id = new_id();
  remember_id(id);
  return id;
}

int miro_thread_get_priority(miro_thread_t tid) {
  pthread_mutex_lock(&g_table_lock);
  const Slot* const s = find_slot(tid);
  const int priority = s != nullptr ? s->priority : 0;
  pthread_mutex_unlock(&g_table_lock);
  return priority;
}

int miro_posix_thread_on_given_stack(miro_thread_t tid) {
  pthread_mutex_lock(&g_table_lock);
  const Slot* const s = find_slot(tid);
  const int result = s == nullptr ? -1 : (s->on_given_stack ? 1 : 0);
  pthread_mutex_unlock(&g_table_lock);
  return result;
}

void miro_thread_yield(void) { sched_yield(); }

void miro_thread_sleep_us(uint32_t us) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(us / 1000000u);
  ts.tv_nsec = static_cast<long>(us % 1000000u) * 1000;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void miro_word_wait(const uint32_t* word, uint32_t expected) { platform_wait_word(word, expected); }

void miro_word_wake(const uint32_t* word, int all) {
  platform_wake_word(word, all != 0 ? UINT32_MAX : 1);
}

}  // extern "C"
