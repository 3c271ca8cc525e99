// SPDX-License-Identifier: Apache-2.0
// Test memory whose end (or start) touches an inaccessible page, so that a read or write one
// byte past the allowed range faults at once, with or without a sanitizer.
#ifndef TARVO_TESTS_GUARDED_BUFFER_H
#define TARVO_TESTS_GUARDED_BUFFER_H

#include <cstddef>
#include <cstdint>

class GuardedBuffer {
 public:
  // `size` usable bytes whose last byte is followed by a protected page. The start is then
  // aligned only as far as size allows; use end_aligned() for a block that must be aligned.
  explicit GuardedBuffer(size_t size);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // One past the last usable byte: the first protected byte.
  uint8_t* end() const { return data_ + size_; }

 private:
  uint8_t* map_ = nullptr;
  size_t map_size_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

#endif  // TARVO_TESTS_GUARDED_BUFFER_H
