// SPDX-License-Identifier: Apache-2.0
// The C entry points: argument checks, allocation failure, the callback table and the L2
// prefetches recorded through the fake cache-hint seam.
#include "tarvo_app.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cache_hint_fake.h"
#include "controller.h"
#include "controller/alloc_probe.h"
#include "host_records.h"
#include "tarvo_status.h"
#include "utils/aligned_buffer.h"

namespace {

using cache_hint_fake::request_t;

// A non-null marker that is compared but not dereferenced. With null as the start value, an entry
// point that wrongly cleared the host's pointer would look the same as one that left it alone.
void* const kSentinel = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5EED));

// Fills every byte, padding included, so that two such tables compare equal with memcmp. The
// function pointers in it are meaningless until app_entry overwrites them and must not be called
// before that.
tarvo_app_callbac_functns_t sentinel_table() {
  tarvo_app_callbac_functns_t t;
  std::memset(&t, 0x3C, sizeof(t));
  return t;
}

bool same_table(const tarvo_app_callbac_functns_t& a, const tarvo_app_callbac_functns_t& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Each case withholds one argument and keeps the other two valid, so the refusal can only come
// from the missing one. The session pointer is given in all of them and must stay as it was.
TEST(AppEntry, NullArgumentsCreateAndWriteNothing) {
  HostRecorder host;
  tarvo_framework_callback_functns_t fw = host.table();
  struct Case {
    const char* name;
    bool context, table, framework;
  };
  const Case cases[] = {{"no_context_pointer", false, true, true},
                        {"no_callback_table", true, false, true},
                        {"no_host_table", true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* context = kSentinel;
    void* session = kSentinel;
    tarvo_app_callbac_functns_t table = sentinel_table();
    // Reset right before the call, so allocations made while setting up the case do not count.
    alloc_fail::reset_count();
    app_entry(c.context ? &context : nullptr, &session, &host, c.table ? &table : nullptr,
              c.framework ? &fw : nullptr);
    // Without the linked fake, count() is a stub that returns 0, and the check would pass without
    // proving anything.
    if (kHaveAllocFail) {
      EXPECT_EQ(alloc_fail::count(), 0u);
    }
    EXPECT_EQ(context, kSentinel);
    EXPECT_EQ(session, kSentinel);
    EXPECT_TRUE(same_table(table, sentinel_table()));
  }
}

TEST(AppEntry, AllocationFailureLeavesTheHostsRecords) {
  SKIP_WITHOUT_ALLOC_FAIL();
  HostRecorder host;
  tarvo_framework_callback_functns_t fw = host.table();
  void* context = kSentinel;
  void* session = kSentinel;
  tarvo_app_callbac_functns_t table = sentinel_table();
  {
    // Fails the first allocation inside app_entry. The scope ends before the expectations, so the
    // failure is confined to the call under test.
    alloc_fail::ScopedFailure fail(1);
    app_entry(&context, &session, &host, &table, &fw);
  }
  EXPECT_EQ(context, kSentinel);
  EXPECT_TRUE(same_table(table, sentinel_table()));
}

TEST(AppEntry, FillsTheTableAndKeepsTheHostsCallback) {
  HostRecorder host;
  tarvo_framework_callback_functns_t fw = host.table();
  void* context = nullptr;
  void* session = kSentinel;
  tarvo_app_callbac_functns_t table = sentinel_table();
  app_entry(&context, &session, &host, &table, &fw);
  ASSERT_NE(context, nullptr);
  // The session slot was offered and is still not written: app_entry hands out its state through
  // the context alone.
  EXPECT_EQ(session, kSentinel);
  EXPECT_EQ(table.get_config_func_ptr, &tarvo_app_get_config);
  EXPECT_EQ(table.preframe_func_ptr, &tarvo_app_preframe_clbk);
  EXPECT_EQ(table.process_lines_func_ptr, &tarvo_app_process_lines);
  EXPECT_EQ(table.exit_func_ptr, &tarvo_app_exit);
  const Tarvo::Controller* c = static_cast<Tarvo::Controller*>(context);
  EXPECT_EQ(c->clbk_info().clbk_ctx, &host);
  EXPECT_EQ(c->clbk_info().clbk, &HostRecorder::out_buf_done);
  // Goes through the filled table as a host would. No frame was finished, so exit makes the final
  // report itself, with a null buffer. The pointer c is not used after this.
  table.exit_func_ptr(context, nullptr);
  EXPECT_EQ(host.reports(), std::vector<void*>{nullptr});
}

TEST(Callbacks, NullContextOrRecordsReturnAtOnce) {
  tarvo_static_config_from_client_t in{};
  in.in_width = 960;
  in.in_height = 720;
  in.out_width = 224;
  in.out_height = 160;
  in.in_pixel_format = TARVO_FORMAT_BAYER_GRBG;
  in.out_pixel_format = TARVO_FORMAT_RGB888;
  tarvo_static_config_from_app_t out;
  std::memset(&out, 0x77, sizeof(out));
  // 10000 bytes would give two chunk requests on a live context, so an empty request list below
  // shows that the null context stopped the call, not a size under one chunk.
  tarvo_preframe_clbk_params_t pre{{0x10000000u, 10000}};
  tarvo_process_lines_params_t params{};
  uint8_t lines[64] = {};

  cache_hint_fake::reset();
  alloc_fail::reset_count();
  // The other records are valid in these four calls, which leaves the null context as the reason
  // to return.
  tarvo_app_get_config(nullptr, nullptr, &in, &out);
  tarvo_app_preframe_clbk(nullptr, nullptr, &pre);
  tarvo_app_process_lines(nullptr, nullptr, nullptr, lines, &params);
  tarvo_app_exit(nullptr, nullptr);
  EXPECT_TRUE(cache_hint_fake::requests().empty());
  if (kHaveAllocFail) {
    EXPECT_EQ(alloc_fail::count(), 0u);
  }

  HostRecorder host;
  tarvo_framework_callback_functns_t fw = host.table();
  void* context = nullptr;
  tarvo_app_callbac_functns_t table{};
  app_entry(&context, nullptr, &host, &table, &fw);
  ASSERT_NE(context, nullptr);
  const Tarvo::Controller* c = static_cast<Tarvo::Controller*>(context);

  cache_hint_fake::reset();
  tarvo_app_preframe_clbk(context, nullptr, nullptr);
  EXPECT_TRUE(cache_hint_fake::requests().empty());
  // Null records reach the Controller, which refuses them and says so.
  tarvo_app_get_config(context, nullptr, nullptr, &out);
  tarvo_app_get_config(context, nullptr, &in, nullptr);
  EXPECT_EQ(c->composer(), nullptr);
  EXPECT_EQ(c->status_log().status().config_status, TARVO_STATUS_NULL_ARGUMENT);
  tarvo_static_config_from_app_t expected;
  std::memset(&expected, 0x77, sizeof(expected));
  EXPECT_EQ(std::memcmp(&out, &expected, sizeof(out)), 0);

  // A process-lines call without its parameters reaches the Controller: it is not a report,
  // so the caller mark that the post-processor set for the finished frame goes back and exit
  // reports a null buffer.
  tarvo_app_get_config(context, nullptr, &in, &out);
  // The two refused attempts did not use up the context: the same one now builds its pipeline.
  ASSERT_NE(c->composer(), nullptr);
  AlignedBuffer<uint8_t> pair;
  // The buffer follows the answer, not the image width: 960 rounds up to a stride of 1024, so a
  // pair of lines takes 2048 bytes, aligned to 256.
  ASSERT_EQ(pair.resize(2 * out.line_stride_bytes, out.line_alignment_boundary_bytes), 0);
  std::memset(pair.get(), 0, pair.size());
  std::vector<uint8_t> dst(224 * 160 * 3);
  for (uint32_t line = 0; line < 720; line += 2) {
    params.client_dyn_cfg.num_lines_processed = line;
    tarvo_app_process_lines(context, nullptr, dst.data(), pair.get(), &params);
  }
  // Checked before the call without parameters, since otherwise the TERM_CALLER below could simply
  // be the mark's starting value.
  ASSERT_EQ(c->clbk_info().caller.load(), Tarvo::OutBufDoneCaller::POST_PROCESSOR);
  tarvo_app_process_lines(context, nullptr, dst.data(), pair.get(), nullptr);
  EXPECT_EQ(c->clbk_info().caller.load(), Tarvo::OutBufDoneCaller::TERM_CALLER);
  EXPECT_EQ(c->status_log().status().frames_dropped, 0u);  // no frame was open

  tarvo_app_exit(context, nullptr);
  // The order matters: first the finished frame's buffer, then the null from exit, which is
  // reported because the mark had gone back to TERM_CALLER.
  EXPECT_EQ(host.reports(), (std::vector<void*>{dst.data(), nullptr}));
}

TEST(Callbacks, PreframePrefetchesWholeChunksOfTheImage) {
  struct Case {
    uint32_t dl_size;
    size_t chunks;
  };
  // The size is divided by 4096 and the remainder dropped: 10000 gives 2 chunks and leaves 1808
  // bytes without a request, while 4095 gives none.
  const Case cases[] = {{0, 0}, {4095, 0}, {4096, 1}, {10000, 2}, {3 * 4096 + 1, 3}};
  HostRecorder host;
  tarvo_framework_callback_functns_t fw = host.table();
  void* context = nullptr;
  tarvo_app_callbac_functns_t table{};
  app_entry(&context, nullptr, &host, &table, &fw);
  ASSERT_NE(context, nullptr);
  // Just a number that has to come back in the recorded requests; the test puts no memory behind
  // it.
  const uint32_t vaddr = 0x20000000u;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dl_size);
    cache_hint_fake::reset();
    tarvo_preframe_clbk_params_t pre{{vaddr, c.dl_size}};
    // The context is never configured in this test, so the hint has to work before get_config. The
    // lists must match exactly, which also means that this callback does not request the
    // Controller itself.
    table.preframe_func_ptr(context, nullptr, &pre);
    std::vector<request_t> expected;
    for (size_t i = 0; i < c.chunks; ++i) {
      expected.push_back({vaddr + i * kChunkAmnt, 1, 4096, 4096});
    }
    EXPECT_EQ(cache_hint_fake::requests(), expected);
  }
  table.exit_func_ptr(context, nullptr);
}

TEST(Callbacks, ControllerIsPrefetchedAndWaitedForBeforeUse) {
  HostRecorder host;
  tarvo_framework_callback_functns_t fw = host.table();
  void* context = nullptr;
  tarvo_app_callbac_functns_t table{};
  app_entry(&context, nullptr, &host, &table, &fw);
  ASSERT_NE(context, nullptr);
  // Built while the context is alive and holding only its address and size, so it can still be
  // compared after exit. The casts keep the size intact only up to 65535 bytes.
  const request_t controller_row{reinterpret_cast<uintptr_t>(context), 1,
                                 static_cast<uint16_t>(sizeof(Tarvo::Controller)),
                                 static_cast<uint16_t>(sizeof(Tarvo::Controller))};

  tarvo_static_config_from_client_t in{};
  in.in_width = 960;
  in.in_height = 720;
  in.out_width = 224;
  in.out_height = 160;
  in.in_pixel_format = TARVO_FORMAT_BAYER_BGGR;
  in.out_pixel_format = TARVO_FORMAT_RGB888;
  tarvo_static_config_from_app_t out{};
  cache_hint_fake::reset();
  // Makes the fake answer busy three times. A callback that requested the prefetch but did not
  // wait would stop short of the fourth poll, the first idle one.
  cache_hint_fake::set_busy_polls(3);
  table.get_config_func_ptr(context, nullptr, &in, &out);
  EXPECT_EQ(cache_hint_fake::requests(), std::vector<request_t>{controller_row});
  EXPECT_GE(cache_hint_fake::poll_count(), 4u);  // three busy polls, then idle
  EXPECT_EQ(out.numlines_to_process, 2u);

  AlignedBuffer<uint8_t> pair;
  ASSERT_EQ(pair.resize(2 * out.line_stride_bytes, out.line_alignment_boundary_bytes), 0);
  std::memset(pair.get(), 0, pair.size());
  tarvo_process_lines_params_t params{};
  cache_hint_fake::reset();
  // Delivers only the first pair of a 720-line frame. The frame stays unfinished, which is why
  // exit reports a null buffer at the end.
  table.process_lines_func_ptr(context, nullptr, nullptr, pair.get(), &params);
  EXPECT_EQ(cache_hint_fake::requests(), std::vector<request_t>{controller_row});

  cache_hint_fake::reset();
  // Exit too touches the Controller, so it has to make the same request before using it.
  table.exit_func_ptr(context, nullptr);
  EXPECT_EQ(cache_hint_fake::requests(), std::vector<request_t>{controller_row});
  EXPECT_EQ(host.reports(), std::vector<void*>{nullptr});
}

}  // namespace
