// SPDX-License-Identifier: Apache-2.0
// Configuration through the entry points with each of its allocations failing in turn: for
// every n up to the number of allocations a configuration makes, the n-th one fails. The host
// must then find its answer record exactly as it left it, exit must stop the worker, free
// everything (checked with LeakSanitizer where it is linked) and report once, with no buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "alloc_fail.h"
#include "host_records.h"
#include "tarvo_if_app.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVO_TEST_HAVE_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARVO_TEST_HAVE_LSAN 1
#endif
#ifdef TARVO_TEST_HAVE_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

struct Context {
  HostRecorder host;
  tarvo_framework_callback_functns_t framework{&HostRecorder::out_buf_done};
  tarvo_app_callbac_functns_t app{};
  void* ctx = nullptr;
  void* sess = nullptr;

  Context() { app_entry(&ctx, &sess, &host, &app, &framework); }
  void configure(tarvo_static_config_from_client_t in, tarvo_static_config_from_app_t* out) {
    app.get_config_func_ptr(ctx, sess, &in, out);
  }
  void exit() { app.exit_func_ptr(ctx, sess); }
};

tarvo_static_config_from_app_t patterned() {
  tarvo_static_config_from_app_t a;
  std::memset(&a, 0xA7, sizeof a);
  return a;
}

bool same_bytes(const tarvo_static_config_from_app_t& a, const tarvo_static_config_from_app_t& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// True when no leak is found (or LeakSanitizer is not linked).
bool no_leaks() {
#ifdef TARVO_TEST_HAVE_LSAN
  return __lsan_do_recoverable_leak_check() == 0;
#else
  return true;
#endif
}

struct Case {
  const char* name;
  tarvo_static_config_from_client_t in;
  bool accepted;  // with every allocation granted
};

}  // namespace

TEST(ConfigAllocationFailure, EveryAllocationOfConfiguration) {
  const Case cases[] = {
      // The transposed intermediate frame is the larger one here.
      {"960x720_to_224x160", client_config(960, 720, 224, 160, TARVO_FORMAT_BAYER_BGGR), true},
      {"1920x1080_to_480x270_grbg", client_config(1920, 1080, 480, 270, TARVO_FORMAT_BAYER_GRBG),
       true},
      // Refused by the composer after the line scaler and post-processor were created.
      {"unreachable_output", client_config(960, 720, 500, 400, TARVO_FORMAT_BAYER_RGGB), false},
      // Refused for its frame size after the stages were created.
      {"frame_beyond_32_bits", client_config(65536, 65536, 64, 64, TARVO_FORMAT_BAYER_RGGB), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t total = 0;
    {
      Context cx;
      ASSERT_NE(cx.ctx, nullptr);
      tarvo_static_config_from_app_t out = patterned();
      alloc_fail::reset_count();
      cx.configure(c.in, &out);
      total = alloc_fail::count();
      EXPECT_EQ(!same_bytes(out, patterned()), c.accepted);
      cx.exit();
    }
    ASSERT_GT(total, 0u);
    for (size_t n = 1; n <= total; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
      Context cx;
      ASSERT_NE(cx.ctx, nullptr);
      tarvo_static_config_from_app_t out = patterned();
      alloc_fail::reset_count();
      {
        alloc_fail::ScopedFailure fail(n);
        cx.configure(c.in, &out);
      }
      // The same allocations up to the failing one, so the failure did hit configuration.
      EXPECT_GE(alloc_fail::count(), n);
      EXPECT_TRUE(same_bytes(out, patterned()));
      EXPECT_TRUE(cx.host.reports().empty());
      cx.exit();
      EXPECT_EQ(cx.host.reports(), std::vector<void*>{nullptr});
      EXPECT_TRUE(no_leaks());
    }
  }
}

TEST(ConfigAllocationFailure, EntryPointWithoutMemoryWritesNothing) {
  HostRecorder host;
  tarvo_framework_callback_functns_t framework{&HostRecorder::out_buf_done};
  int marker = 0;
  void* ctx = &marker;
  void* sess = &marker;
  tarvo_app_callbac_functns_t app;
  std::memset(&app, 0x5C, sizeof app);
  tarvo_app_callbac_functns_t before;
  std::memcpy(&before, &app, sizeof app);
  {
    alloc_fail::ScopedFailure fail(1);
    app_entry(&ctx, &sess, &host, &app, &framework);
  }
  EXPECT_EQ(ctx, &marker);
  EXPECT_EQ(sess, &marker);
  EXPECT_EQ(std::memcmp(&app, &before, sizeof app), 0);
  EXPECT_TRUE(host.reports().empty());
  EXPECT_TRUE(no_leaks());
}
