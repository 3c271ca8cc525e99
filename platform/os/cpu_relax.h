// SPDX-License-Identifier: Apache-2.0
// The processor's spin-wait hint, executed between two polls of a flag. It tells the core that
// the thread is spinning (frees pipeline resources for a sibling hyper-thread, saves power) and
// costs no OS call.
#ifndef TARVO_PLATFORM_OS_CPU_RELAX_H
#define TARVO_PLATFORM_OS_CPU_RELAX_H

static inline void miro_cpu_relax(void) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH >= 7)
  __asm__ __volatile__("yield" ::: "memory");
#else
  // No hint on this processor: the poll loop simply re-reads the flag.
#endif
}

#endif  // TARVO_PLATFORM_OS_CPU_RELAX_H
