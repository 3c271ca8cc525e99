// SPDX-License-Identifier: Apache-2.0
// An owning heap block with an aligned view into it.
#ifndef TARVO_UTILS_ALIGNED_BUFFER_H
#define TARVO_UTILS_ALIGNED_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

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

  // Makes this buffer a copy of `other` (same size, alignment and contents); 0 or non-zero.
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
    other.buf_ = nullptr;
    other.aligned_buf_ = nullptr;
    other.size_ = 0;
    other.alignment_ = 0;
  }

  T* buf_ = nullptr;          // start of the allocation
  T* aligned_buf_ = nullptr;  // first aligned address in it: the usable storage
  size_t size_ = 0;           // usable size of the last successful resize
  uintptr_t alignment_ = 0;
};

#endif  // TARVO_UTILS_ALIGNED_BUFFER_H
