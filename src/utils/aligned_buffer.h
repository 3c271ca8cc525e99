// SPDX-License-Identifier: Apache-2.0
// An owning heap block (or, for a large hot block, a huge-page mapping) with an aligned view
// into it.
#ifndef TARVO_UTILS_ALIGNED_BUFFER_H
#define TARVO_UTILS_ALIGNED_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "utils/huge_pages.h"

template <typename T>
class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  ~AlignedBuffer() { clear(); }

  // A copy could only report a failed allocation by throwing; use clone() instead.
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;

  AlignedBuffer(AlignedBuffer&& other) noexcept { take(other); }
  AlignedBuffer& operator=(AlignedBuffer&& other) noexcept {
    if (this != &other) {
      clear();
      take(other);
    }
    return *this;
  }

  // Replaces the storage by `size` usable elements aligned to `alignment` (a power of two).
  // The block is over-allocated by the whole alignment. On failure the previous block and all
  // members stay as they were and a non-zero status is returned.
  int resize(const size_t size, const uintptr_t alignment) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return 1;
    if (size > std::numeric_limits<size_t>::max() / sizeof(T) - alignment) return 1;
    T* block = new (std::nothrow) T[size + alignment];
    if (block == nullptr) return 1;
    clear();  // the old block goes only once the new one exists
    buf_ = block;
    aligned_buf_ = reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(block) + alignment - 1) &
                                        ~(alignment - 1));
    size_ = size;
    alignment_ = alignment;
    return 0;
  }

  // As resize(), for a large block read end to end in a hot loop: on a mapping of its own from
  // `map` (huge pages where the system has them; see huge_pages.h), touched page by page here,
  // so that the page faults, the kernel's choice of page size and any compaction of memory
  // that it does for a huge page come now and not in the first use. Where `map` gives no mapping,
  // or the alignment is wider than a huge page, the same as resize(). 0, or non-zero with the
  // buffer as it was.
  int resize_huge(const size_t size, const uintptr_t alignment,
                  Tarvo::page_mapper_t map = &Tarvo::map_huge_pages) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return 1;
    if (size > std::numeric_limits<size_t>::max() / sizeof(T)) return 1;
    const Tarvo::PageMapping m = alignment <= Tarvo::kHugePageBytes && size > 0
                                     ? map(size * sizeof(T))
                                     : Tarvo::PageMapping{};
    if (m.base == nullptr) return resize(size, alignment);
    // One byte a page: the faults (and the kernel's choice of huge pages) happen here, not in
    // the first frame. The stores stay: the mapping is kept and read later.
    unsigned char* const bytes = static_cast<unsigned char*>(m.base);
    for (size_t i = 0; i < size * sizeof(T); i += 4096) bytes[i] = 0;
    clear();
    map_ = m;
    aligned_buf_ = static_cast<T*>(m.base);
    size_ = size;
    alignment_ = alignment;
    return 0;
  }

  // Whether the storage is a mapping of resize_huge's (false for a heap block or none).
  bool mapped() const { return map_.base != nullptr; }
  // Bytes of that mapping, whole huge pages; 0 when there is none.
  size_t mapped_length() const { return map_.length; }

  // Makes this buffer a copy of `other` (same size, alignment and contents, on the heap); 0 or
  // non-zero.
  int clone(AlignedBuffer& other) {
    if (&other == this) return 0;
    if (other.buf_ == nullptr) {
      clear();
      return 0;
    }
    if (resize(other.size_, other.alignment_) != 0) return 1;
    std::memcpy(aligned_buf_, other.aligned_buf_, size_ * sizeof(T));
    return 0;
  }

  T* get() const { return aligned_buf_; }
  size_t size() const { return size_; }
  size_t alignment() const { return alignment_; }

  void clear() {
    delete[] buf_;
    Tarvo::unmap_pages(map_);
    map_ = Tarvo::PageMapping{};
    buf_ = nullptr;
    aligned_buf_ = nullptr;
    size_ = 0;
    alignment_ = 0;
  }

 private:
  void take(AlignedBuffer& other) {
    buf_ = other.buf_;
    aligned_buf_ = other.aligned_buf_;
    size_ = other.size_;
    alignment_ = other.alignment_;
    map_ = other.map_;
    other.map_ = Tarvo::PageMapping{};
    other.buf_ = nullptr;
    other.aligned_buf_ = nullptr;
    other.size_ = 0;
    other.alignment_ = 0;
  }

  T* buf_ = nullptr;          // start of the heap block, if the storage is one
  T* aligned_buf_ = nullptr;  // first aligned address in it: the usable storage
  size_t size_ = 0;           // usable size of the last successful resize
  uintptr_t alignment_ = 0;
  Tarvo::PageMapping map_{nullptr, 0};  // the mapping, if the storage is one
};

#endif  // TARVO_UTILS_ALIGNED_BUFFER_H
