// SPDX-License-Identifier: Apache-2.0
// The built libtarvo.so, loaded with dlopen, when memory runs out for good: from the n-th
// allocation of a configuration on, every malloc, calloc, realloc and aligned allocation of the
// process fails (the C library's own, for thread stacks and thread-local data, included), for
// every n. The process must never abort: the configuration is refused with OUT_OF_MEMORY, or it
// succeeds and a whole frame then runs on its worker, still without memory, and is reported.
//
// The allocation functions are replaced in this executable, which every library of the process
// (and the dynamic loader) then calls; they forward to the C library's through RTLD_NEXT. The
// sanitizers replace them too, so this program is built only without them.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "host_records.h"
#include "tarvo_if_app.h"
#include "tarvo_status.h"

namespace {

using malloc_fn = void* (*)(size_t);
using calloc_fn = void* (*)(size_t, size_t);
using realloc_fn = void* (*)(void*, size_t);
using free_fn = void (*)(void*);
using memalign_fn = void* (*)(size_t, size_t);
using posix_memalign_fn = int (*)(void**, size_t, size_t);

malloc_fn g_malloc = nullptr;
calloc_fn g_calloc = nullptr;
realloc_fn g_realloc = nullptr;
free_fn g_free = nullptr;
memalign_fn g_memalign = nullptr;
memalign_fn g_aligned_alloc = nullptr;
posix_memalign_fn g_posix_memalign = nullptr;

// dlsym allocates while the real functions are being looked up: from here, never freed.
alignas(64) unsigned char g_boot[1 << 16];
std::atomic<size_t> g_boot_used{0};
std::atomic<bool> g_resolving{false};

std::atomic<bool> g_armed{false};
std::atomic<long> g_fail_from{0};  // the allocation number from which every one fails
std::atomic<long> g_count{0};      // allocations since arming

void* boot_alloc(size_t n) {
  const size_t at = g_boot_used.fetch_add((n + 63) & ~size_t{63});
  if (at + n > sizeof g_boot) return nullptr;
  return g_boot + at;
}

bool in_boot(const void* p) {
  return p >= static_cast<const void*>(g_boot) &&
         p < static_cast<const void*>(g_boot + sizeof g_boot);
}

void resolve() {
  if (g_free != nullptr || g_resolving.exchange(true)) return;
  g_calloc = reinterpret_cast<calloc_fn>(dlsym(RTLD_NEXT, "calloc"));
  g_malloc = reinterpret_cast<malloc_fn>(dlsym(RTLD_NEXT, "malloc"));
  g_realloc = reinterpret_cast<realloc_fn>(dlsym(RTLD_NEXT, "realloc"));
  g_memalign = reinterpret_cast<memalign_fn>(dlsym(RTLD_NEXT, "memalign"));
  g_aligned_alloc = reinterpret_cast<memalign_fn>(dlsym(RTLD_NEXT, "aligned_alloc"));
  g_posix_memalign = reinterpret_cast<posix_memalign_fn>(dlsym(RTLD_NEXT, "posix_memalign"));
  g_free = reinterpret_cast<free_fn>(dlsym(RTLD_NEXT, "free"));
}

bool fails() {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  const long n = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
  const long from = g_fail_from.load(std::memory_order_relaxed);
  return from != 0 && n >= from;
}

// Counts the allocations from now; from the n-th on (n > 0) every one fails.
void arm(long fail_from) {
  g_count.store(0);
  g_fail_from.store(fail_from);
  g_armed.store(true);
}

long disarm() {
  g_armed.store(false);
  return g_count.load();
}

}  // namespace

extern "C" {

void* malloc(size_t n) {
  resolve();
  if (g_malloc == nullptr) return boot_alloc(n);
  if (fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return g_malloc(n);
}

void* calloc(size_t n, size_t size) {
  resolve();
  if (g_calloc == nullptr) return boot_alloc(n * size);  // zero: static storage
  if (fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return g_calloc(n, size);
}

void* realloc(void* p, size_t n) {
  resolve();
  if (fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  if (in_boot(p)) {
    void* q = g_malloc(n);
    if (q != nullptr) std::memcpy(q, p, n);
    return q;
  }
  return g_realloc(p, n);
}

void free(void* p) {
  if (p == nullptr || in_boot(p)) return;
  resolve();
  g_free(p);
}

void* memalign(size_t alignment, size_t n) {
  resolve();
  if (fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return g_memalign(alignment, n);
}

void* aligned_alloc(size_t alignment, size_t n) {
  resolve();
  if (fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return g_aligned_alloc(alignment, n);
}

int posix_memalign(void** p, size_t alignment, size_t n) {
  resolve();
  if (fails()) return ENOMEM;
  return g_posix_memalign(p, alignment, n);
}

}  // extern "C"

namespace {

// A host whose callback allocates nothing.
struct QuietHost {
  std::atomic<int> reports{0};
  std::atomic<void*> last{nullptr};
  static int out_buf_done(void* ctx, void* buf) {
    QuietHost* h = static_cast<QuietHost*>(ctx);
    h->last.store(buf);
    h->reports.fetch_add(1);
    return 0;
  }
};

struct Lib {
  void* handle = dlopen(TARVO_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  fp_tarvo_app_entry_t entry =
      handle ? reinterpret_cast<fp_tarvo_app_entry_t>(dlsym(handle, "app_entry")) : nullptr;
  int32_t (*get_status)(void*, tarvo_app_status_t*) =
      handle
          ? reinterpret_cast<int32_t (*)(void*, tarvo_app_status_t*)>(dlsym(handle,
                                                                            "tarvo_app_get_status"))
          : nullptr;
};

constexpr uint32_t kW = 640, kH = 480, kOutW = 160, kOutH = 120;

// One context: configured with allocations failing from `fail_from` on (0: none fail), then,
// if accepted, one whole frame delivered before memory comes back. Returns the configuration
// status; `allocations` gets the count of the configuration and the frame.
int32_t run_context(const Lib& lib, long fail_from, uint8_t* lines, uint32_t stride,
                    std::vector<uint8_t>& out, int& reports, void*& last, long& allocations) {
  QuietHost host;
  tarvo_framework_callback_functns_t fw{&QuietHost::out_buf_done};
  tarvo_app_callbac_functns_t cb{};
  void* context = nullptr;
  lib.entry(&context, nullptr, &host, &cb, &fw);
  if (context == nullptr) return -1;
  tarvo_static_config_from_client_t in =
      client_config(kW, kH, kOutW, kOutH, TARVO_FORMAT_BAYER_RGGB, TARVO_FORMAT_RGB888);
  tarvo_static_config_from_app_t answer{};
  tarvo_app_status_t st{};
  arm(fail_from);
  cb.get_config_func_ptr(context, nullptr, &in, &answer);
  lib.get_status(context, &st);
  if (st.config_status == TARVO_STATUS_OK && answer.line_stride_bytes == stride) {
    for (uint32_t line = 0; line < kH; line += 2) {
      tarvo_process_lines_params_t p{};
      p.client_dyn_cfg.num_lines_processed = line;
      cb.process_lines_func_ptr(context, nullptr, out.data(), lines + size_t{line} * stride, &p);
    }
  }
  allocations = disarm();
  cb.exit_func_ptr(context, nullptr);
  reports = host.reports.load();
  last = host.last.load();
  return st.config_status;
}

TEST(LastingAllocationFailure, NeverAbortsTheProcess) {
  const Lib lib;
  ASSERT_NE(lib.entry, nullptr) << dlerror();
  ASSERT_NE(lib.get_status, nullptr);
  // The frame, 256-byte aligned, at the stride the configuration answers.
  const uint32_t stride = 768;
  std::vector<uint8_t> storage(size_t{stride} * kH + 256);
  uint8_t* const lines =
      storage.data() + (256 - reinterpret_cast<uintptr_t>(storage.data()) % 256) % 256;
  std::mt19937_64 rng(1);
  for (size_t i = 0; i < size_t{stride} * kH; ++i) lines[i] = static_cast<uint8_t>(rng());

  std::vector<uint8_t> clean(size_t{3} * kOutW * kOutH, 0);
  int reports = 0;
  void* last = nullptr;
  long total = 0;
  ASSERT_EQ(run_context(lib, 0, lines, stride, clean, reports, last, total), TARVO_STATUS_OK);
  ASSERT_EQ(reports, 1);  // the frame, and so no null report at exit
  ASSERT_EQ(last, clean.data());
  ASSERT_GT(total, 5);

  for (long n = 1; n <= total + 1; ++n) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> out(clean.size(), 0xCD);
    long count = 0;
    const int32_t status = run_context(lib, n, lines, stride, out, reports, last, count);
    EXPECT_EQ(reports, 1);
    if (status == TARVO_STATUS_OK) {
      EXPECT_EQ(last, out.data());
      EXPECT_TRUE(out == clean);
    } else {
      EXPECT_EQ(status, TARVO_STATUS_OUT_OF_MEMORY);
      EXPECT_EQ(last, nullptr);  // exit's report
      EXPECT_EQ(out, std::vector<uint8_t>(clean.size(), 0xCD));
    }
  }
}

}  // namespace
