// SPDX-License-Identifier: Apache-2.0
// Private mappings of whole 2 MiB pages, for a large block that a hot loop walks end to end: on
// 4 KiB pages the intermediate frame at 540x540 spans some 400 pages, each one a TLB miss (a
// nested page walk in a virtual machine) when the frame is read after a sleep. Linux backs such
// a mapping by a transparent huge page where it has one free (the `madvise` mode asks for the
// advice given here); elsewhere there is no mapping and the caller keeps its heap block.
#ifndef TARVO_UTILS_HUGE_PAGES_H
#define TARVO_UTILS_HUGE_PAGES_H

#include <cstddef>
#include <cstdint>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Tarvo {

constexpr size_t kHugePageBytes = size_t{2} << 20;

// A mapping made by map_huge_pages: `length` bytes from `base`, both whole huge pages.
struct PageMapping {
  void* base;
  size_t length;
};

// Signature of map_huge_pages, so that a caller can be handed another (a test's failing one).
typedef PageMapping (*page_mapper_t)(size_t size);

// Whole huge pages that hold `size` bytes; 0 for 0 bytes or a size whose rounding would wrap.
constexpr size_t huge_page_length(size_t size) {
  return size == 0 || size > std::numeric_limits<size_t>::max() - 2 * kHugePageBytes
             ? 0
             : (size + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

// Maps `size` bytes rounded up to whole huge pages at a huge-page boundary, read-write, advised
// for huge pages before anything touches them. {nullptr, 0} where that cannot be had: no such
// advice on this system (or THP built out of the kernel), no address space, or a size of 0.
// Whether the kernel then backs it by huge pages is its choice at the first touch; without
// them the mapping is ordinary memory.
inline PageMapping map_huge_pages(size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const size_t length = huge_page_length(size);
  if (length == 0) return {nullptr, 0};
  // One huge page more than needed, so that a boundary lies within; the ends are given back.
  const size_t span = length + kHugePageBytes;
  void* const raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return {nullptr, 0};
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t base = (start + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1};
  if (base > start) munmap(raw, base - start);
  const size_t tail = start + span - (base + length);
  if (tail > 0) munmap(reinterpret_cast<void*>(base + length), tail);
  void* const p = reinterpret_cast<void*>(base);
  if (madvise(p, length, MADV_HUGEPAGE) != 0) {
    munmap(p, length);
    return {nullptr, 0};
  }
  return {p, length};
#else
  (void)size;
  return {nullptr, 0};
#endif
}

// Gives back a mapping of map_huge_pages; nothing for an empty one.
inline void unmap_pages(const PageMapping& m) {
#if defined(__linux__)
  if (m.base != nullptr) munmap(m.base, m.length);
#else
  (void)m;
#endif
}

}  // namespace Tarvo

#endif  // TARVO_UTILS_HUGE_PAGES_H
