// SPDX-License-Identifier: Apache-2.0
#include "guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

// Maps whole pages between two inaccessible ones and pushes the data against the rear one: with
// 4096-byte pages, size 100 gives data_ = map_ + 8092 and end() = map_ + 8192, the first protected
// byte.
GuardedBuffer::GuardedBuffer(size_t size) : size_(size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t data_pages = (size + page - 1) / page;
  map_size_ = (data_pages + 2) * page;  // a guard page before and after
  void* p = mmap(nullptr, map_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();
  map_ = static_cast<uint8_t*>(p);
  if (data_pages > 0 && mprotect(map_ + page, data_pages * page, PROT_READ | PROT_WRITE) != 0)
    std::abort();
  data_ = map_ + page + data_pages * page - size;
}

GuardedBuffer::~GuardedBuffer() { munmap(map_, map_size_); }
