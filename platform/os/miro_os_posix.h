// SPDX-License-Identifier: Apache-2.0
// Queries that only the POSIX stand-in of the OS layer offers (not part of the seam; tests of
// the real layer use them).
//
// Stacks. A thread runs on the block given in its attribute record whenever the POSIX layer can
// run a thread on a block of that size. The smallest such block is
// miro_posix_min_given_stack(): PTHREAD_STACK_MIN as the C library reports it (16 KiB on
// x86-64, 128 KiB on AArch64), and 1 MiB in GCC ThreadSanitizer builds, whose pthread_create
// refuses smaller caller stacks. A smaller block is never handed to pthreads: the thread then
// runs on a stack the system allocates (1 MiB, or the block's size if larger) and the block is
// left untouched. miro_posix_thread_on_given_stack() tells which case a live thread is in.
#ifndef TARVO_PLATFORM_OS_MIRO_OS_POSIX_H
#define TARVO_PLATFORM_OS_MIRO_OS_POSIX_H

#include <stddef.h>

#include "os/miro_os.h"

#ifdef __cplusplus
extern "C" {
#endif

// Smallest stack block a thread is run on; smaller blocks are replaced by a system stack.
size_t miro_posix_min_given_stack(void);
// 1 when the thread (created and not yet joined) runs on the block it was given, 0 when it runs
// on a system stack, -1 for an unknown id.
int miro_posix_thread_on_given_stack(miro_thread_t tid);

#ifdef __cplusplus
}
#endif

#endif  // TARVO_PLATFORM_OS_MIRO_OS_POSIX_H
