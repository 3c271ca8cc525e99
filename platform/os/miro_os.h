// SPDX-License-Identifier: Apache-2.0
// Stand-in for the DSP real-time OS calls that the library uses: mutexes, threads, and the
// parking of a spin-waiting thread.
//
// This is a link-time seam: the library is built against these declarations and linked with
// either the POSIX implementation (miro_os.cpp) or a test fake that records the calls.
#ifndef TARVO_PLATFORM_OS_MIRO_OS_H
#define TARVO_PLATFORM_OS_MIRO_OS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t miro_thread_t;

// Opaque mutex storage, large enough for the host's native mutex.
typedef struct {
#ifdef __cplusplus
  alignas(8) unsigned char opaque[64];
#else
  _Alignas(8) unsigned char opaque[64];
#endif
} miro_mutex_t;

typedef struct {
  char name[16];
  uint8_t tcb_partition;
  uint8_t stid;
  uint16_t priority;
  uint8_t asid;
  uint8_t bus_priority;
  uint16_t timetest_id;
  uint32_t stack_size;
  void* stack_addr;
  uint16_t detach_state;
} miro_thread_attr_t;

// Fills the record with the OS defaults: empty name, tcb_partition 0, stid 0, priority 0,
// asid 0, bus_priority 255, timetest_id 65534, no stack, detach_state 0.
void miro_thread_attr_init(miro_thread_attr_t* attr);

int miro_mutex_init(miro_mutex_t* mutex);
int miro_mutex_lock(miro_mutex_t* mutex);
int miro_mutex_unlock(miro_mutex_t* mutex);
int miro_mutex_destroy(miro_mutex_t* mutex);

// Starts entry(arg) on a new thread running on attr->stack_addr / attr->stack_size with the
// attribute's name and priority; writes the new id to *tid. 0 on success, non-zero otherwise.
int miro_thread_create(miro_thread_t* tid, const miro_thread_attr_t* attr, void (*entry)(void*),
                       void* arg);
// Returns once the thread has ended; its exit status goes to *status.
int miro_thread_join(miro_thread_t tid, int* status);
// The calling thread's id: unique in the process, never 0. Threads not started by
// miro_thread_create get one on their first call.
miro_thread_t miro_thread_get_id(void);
int miro_thread_get_priority(miro_thread_t tid);

// Gives the processor to another ready thread, if any (the back-off of long spin-waits).
void miro_thread_yield(void);
// Suspends the calling thread for about `us` microseconds (at least that long).
void miro_thread_sleep_us(uint32_t us);

// Parking on a 32-bit word (the OS's wait-on-address), the slow path of a spin-wait.
//
// miro_word_wait compares *word with `expected` and, if they are equal, puts the calling thread
// to sleep until a miro_word_wake on the same address; the comparison and going to sleep are
// one step with respect to miro_word_wake, so a waker that changes the word before it wakes is
// never missed. It returns at once when the word differs, and may also return for no reason:
// callers re-check their condition in a loop. `word` is 4-byte aligned and is only read.
// miro_word_wake wakes one thread (all = 0) or every thread (all != 0) sleeping on the word.
void miro_word_wait(const uint32_t* word, uint32_t expected);
void miro_word_wake(const uint32_t* word, int all);

#ifdef __cplusplus
}
#endif

#endif  // TARVO_PLATFORM_OS_MIRO_OS_H
