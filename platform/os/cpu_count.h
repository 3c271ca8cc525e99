// SPDX-License-Identifier: Apache-2.0
// How many processors the process may run on: what a "one thread per processor" default means.
#ifndef TARVO_PLATFORM_OS_CPU_COUNT_H
#define TARVO_PLATFORM_OS_CPU_COUNT_H

// The processors of the calling thread's affinity mask where the OS has one, else every
// online processor; at least 1.
unsigned platform_usable_cpus();

#endif  // TARVO_PLATFORM_OS_CPU_COUNT_H
