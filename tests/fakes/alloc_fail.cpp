// SPDX-License-Identifier: Apache-2.0
#include "alloc_fail.h"

#include <atomic>
#include <new>

namespace {
std::atomic<size_t> g_countdown{0};  // 0: disarmed
std::atomic<bool> g_fail_all{false};
std::atomic<size_t> g_count{0};

bool should_fail() {
  g_count.fetch_add(1, std::memory_order_relaxed);
  if (g_fail_all.load(std::memory_order_relaxed)) return true;
  size_t c = g_countdown.load(std::memory_order_relaxed);
  while (c != 0) {
    if (g_countdown.compare_exchange_weak(c, c - 1, std::memory_order_relaxed)) return c == 1;
  }
  return false;
}
}  // namespace

namespace alloc_fail {
void fail_nth(size_t n) { g_countdown.store(n); }
void fail_all() { g_fail_all.store(true); }
void disarm() {
  g_countdown.store(0);
  g_fail_all.store(false);
}
size_t count() { return g_count.load(); }
void reset_count() { g_count.store(0); }
}  // namespace alloc_fail

// The replacements forward to the throwing forms so that the memory pairs with the usual
// delete operators (and with a sanitizer's).
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (should_fail()) return nullptr;
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  if (should_fail()) return nullptr;
  try {
    return ::operator new[](n);
  } catch (...) {
    return nullptr;
  }
}

// Over-aligned types (records on their own cache line) allocate through the aligned forms.
void* operator new(std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  if (should_fail()) return nullptr;
  try {
    return ::operator new(n, al);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  if (should_fail()) return nullptr;
  try {
    return ::operator new[](n, al);
  } catch (...) {
    return nullptr;
  }
}
