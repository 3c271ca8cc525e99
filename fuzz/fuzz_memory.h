// SPDX-License-Identifier: Apache-2.0
// Guarded memory for the fuzz targets. An Arena is one heap block whose bytes are all
// poisoned for AddressSanitizer except the ranges a test declares accessible, so that a read or
// write of any byte outside them (before, between or after rows) is reported at once, not only
// one past the end of the block. Poisoning works in 8-byte granules: a range start that is not a
// multiple of 8 leaves up to 7 bytes before it unpoisoned, which the targets cover by checking
// that sentinel bytes around the written ranges keep their values.
#ifndef TARVO_FUZZ_FUZZ_MEMORY_H
#define TARVO_FUZZ_FUZZ_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVO_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARVO_FUZZ_ASAN 1
#endif

#ifdef TARVO_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

class Arena {
 public:
  // `size` bytes at a 4096-byte aligned base, filled with `fill`, accessible until seal().
  Arena(size_t size, uint8_t fill) : size_(size == 0 ? 1 : size) {
    void* p = nullptr;
    if (posix_memalign(&p, 4096, size_) != 0) std::abort();
    base_ = static_cast<uint8_t*>(p);
    std::memset(base_, fill, size_);
  }
  ~Arena() {
    unseal();
    std::free(base_);
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  uint8_t* base() const { return base_; }
  size_t size() const { return size_; }

  // Declares [offset, offset + n) accessible once sealed.
  void allow(size_t offset, size_t n) {
    if (offset > size_ || n > size_ - offset) std::abort();
    if (n == 0) return;
    ranges_.push_back({offset, n});
  }

  // Poisons every byte but the declared ranges.
  void seal() {
#ifdef TARVO_FUZZ_ASAN
    ASAN_POISON_MEMORY_REGION(base_, size_);
    for (const range_t& r : ranges_) ASAN_UNPOISON_MEMORY_REGION(base_ + r.offset, r.n);
#endif
  }

  // Makes the whole block accessible again, for comparisons.
  void unseal() {
#ifdef TARVO_FUZZ_ASAN
    ASAN_UNPOISON_MEMORY_REGION(base_, size_);
#endif
  }

 private:
  struct range_t {
    size_t offset;
    size_t n;
  };
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
  std::vector<range_t> ranges_;
};

// Stops the run with a message that names the broken property; libFuzzer saves the input.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

#endif  // TARVO_FUZZ_FUZZ_MEMORY_H
