// SPDX-License-Identifier: Apache-2.0
// The Controller with the real pipeline: configuration answers and statuses, allocation
// failures at every step, the caller mark and the final report at term.
#include "controller.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "controller/alloc_probe.h"
#include "host_records.h"
#include "tarvo_status.h"
#include "utils/aligned_buffer.h"

namespace Tarvo {
namespace {

constexpr uint8_t kPattern = 0xA5;

tarvo_static_config_from_client_t client(uint32_t in_w, uint32_t in_h, uint32_t out_w,
                                         uint32_t out_h,
                                         tarvo_format_t in_fmt = TARVO_FORMAT_BAYER_RGGB) {
  return client_config(in_w, in_h, out_w, out_h, in_fmt);
}

tarvo_static_config_from_app_t patterned_answer() {
  tarvo_static_config_from_app_t a;
  std::memset(&a, kPattern, sizeof(a));
  return a;
}

bool untouched(const tarvo_static_config_from_app_t& a) {
  const tarvo_static_config_from_app_t p = patterned_answer();
  return std::memcmp(&a, &p, sizeof(a)) == 0;
}

struct Fixture {
  HostRecorder host;
  tarvo_framework_callback_functns_t table = host.table();
  std::unique_ptr<Controller> controller{new Controller()};
  Fixture() { EXPECT_EQ(controller->init(&host, &table), 0); }
};

// Pushes a whole frame of zero lines two at a time; returns the last call's status.
int push_frame(Controller& c, uint32_t in_h, uint32_t stride, void* dst, uint32_t stop = ~0u) {
  // The host's lines start on the alignment the Controller asked for.
  AlignedBuffer<uint8_t> lines;
  EXPECT_EQ(lines.resize(2 * static_cast<size_t>(stride), 256), 0);
  std::memset(lines.get(), 0, lines.size());
  int ret = 0;
  for (uint32_t line = 0; line < in_h && line < stop; line += 2) {
    tarvo_process_lines_params_t p{};
    p.client_dyn_cfg.num_lines_processed = line;
    ret = c.process_lines(dst, lines.get(), &p);
  }
  return ret;
}

TEST(ControllerConfig, AnswersLineDeliveryAndPerformanceVotes) {
  struct Case {
    uint32_t in_w, in_h, out_w, out_h;
    uint32_t stride;
    int32_t mips_total, mips_per_thread;
  };
  const Case cases[] = {
      {640, 480, 160, 120, 768, 122, 61},
      {1280, 720, 320, 180, 1280, 366, 183},
      {1920, 1080, 480, 270, 2048, 609, 304},
      {3840, 2160, 960, 540, 3840, 1922, 961},
      {1000, 8, 4, 4, 1024, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_w << "x" << c.in_h);
    Fixture f;
    tarvo_static_config_from_client_t in = client(c.in_w, c.in_h, c.out_w, c.out_h);
    tarvo_static_config_from_app_t out = patterned_answer();
    ASSERT_EQ(f.controller->config(&in, &out), 0);
    EXPECT_EQ(out.line_stride_bytes, c.stride);
    EXPECT_EQ(out.line_alignment_boundary_bytes, 256u);
    EXPECT_EQ(out.numlines_to_process, 2u);
    EXPECT_EQ(out.perf_votes.mips_total, c.mips_total);
    EXPECT_EQ(out.perf_votes.mips_per_thread, c.mips_per_thread);
    EXPECT_EQ(out.perf_votes.bus_bw, 307200000u);
    EXPECT_EQ(out.perf_votes.usage_percentage, 100);
    // The padding words are not written.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&out);
    for (size_t i : {12, 13, 14, 15, 36, 37, 38, 39}) EXPECT_EQ(bytes[i], kPattern) << i;
    f.controller->term();
  }
}

tarvo_static_config_from_client_t with_out_format(tarvo_static_config_from_client_t c,
                                                  uint8_t format) {
  c.out_pixel_format = static_cast<tarvo_format_t>(format);
  return c;
}

// Each refusal names its cause, leaves the answer as the host left it and releases the attempt:
// the same context then takes a proper configuration and runs a frame.
TEST(ControllerConfig, RefusalsNameTheCauseAndTheContextCanBeConfiguredAgain) {
  struct Case {
    const char* name;
    tarvo_static_config_from_client_t in;
    int status;
    const char* message;  // the whole sentence, or null for any
  };
  const Case cases[] = {
      {"odd_width", client(961, 720, 224, 160), TARVO_STATUS_BAD_SIZE, nullptr},
      // Two lines per call never complete a frame of 721 lines.
      {"odd_height", client(960, 721, 224, 160), TARVO_STATUS_BAD_SIZE,
       "the input 960x721 needs an even, non-zero width and height (whole Bayer quads)"},
      {"empty_input", client(0, 720, 224, 160), TARVO_STATUS_BAD_SIZE, nullptr},
      {"output_0x0", client(960, 720, 0, 0), TARVO_STATUS_BAD_SIZE,
       "the output 0x0 needs a non-zero width and height"},
      {"output_0x160", client(960, 720, 0, 160), TARVO_STATUS_BAD_SIZE, nullptr},
      {"input_not_bayer", client(960, 720, 224, 160, TARVO_FORMAT_RGB888),
       TARVO_STATUS_UNSUPPORTED_INPUT_FORMAT, nullptr},
      {"input_planar", client(960, 720, 224, 160, TARVO_FORMAT_RGB8_PLANAR),
       TARVO_STATUS_UNSUPPORTED_INPUT_FORMAT, nullptr},
      {"output_bayer", with_out_format(client(960, 720, 224, 160), TARVO_FORMAT_BAYER_GBRG),
       TARVO_STATUS_UNSUPPORTED_OUTPUT_FORMAT, nullptr},
      {"output_200", with_out_format(client(960, 720, 224, 160), 200),
       TARVO_STATUS_UNSUPPORTED_OUTPUT_FORMAT,
       "output format 200 is neither RGB888 (5) nor RGB8_PLANAR (4)"},
      {"no_scaler_reaches_the_size", client(960, 720, 481, 160), TARVO_STATUS_UNREACHABLE_SIZE,
       "481x160 is out of reach from 960x720; reachable widths 480, 240, 120 (input width / 2, "
       "4, 8), heights 360, 180, 90 (input lines / 2, 4, 8), in both orientations, so any "
       "output up to 360x360 works"},
      {"transposed_size_unreachable", client(1920, 1080, 960, 540), TARVO_STATUS_UNREACHABLE_SIZE,
       "960x540 is out of reach from 1920x1080 because the quarter-turn frame 540x960 has no "
       "exact factor; reachable widths 960, 480, 240 (input width / 2, 4, 8), heights 540, "
       "270, 135 (input lines / 2, 4, 8), in both orientations, so any output up to 540x540 "
       "works"},
      // Stride times height is 2^32: must not wrap into a short frame.
      {"frame_beyond_32_bits", client(65536, 65536, 64, 64), TARVO_STATUS_SIZE_OVERFLOW, nullptr},
      // The width rounded up to 256 wraps in 32 bits.
      {"stride_beyond_32_bits", client(0xFFFFFF02u, 2, 1, 1), TARVO_STATUS_SIZE_OVERFLOW, nullptr},
      // Sides of 2^31 or more, which a signed comparison took for negative sizes that every
      // factor reaches; and the bound itself, 2^30, which both paths share.
      {"output_2^31_wide", client(2, 2, 0x80000000u, 1), TARVO_STATUS_SIZE_OVERFLOW, nullptr},
      {"output_2^32-1_square", client(2, 2, 0xFFFFFFFFu, 0xFFFFFFFFu), TARVO_STATUS_SIZE_OVERFLOW,
       nullptr},
      {"output_3000000000x2", client(1920, 1080, 3000000000u, 2), TARVO_STATUS_SIZE_OVERFLOW,
       "the input 1920x1080 or the output 3000000000x2 has a side above 1073741824"},
      {"input_above_2^30", client((1u << 30) + 256, 2, 1, 1), TARVO_STATUS_SIZE_OVERFLOW, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    tarvo_static_config_from_app_t out = patterned_answer();
    EXPECT_EQ(f.controller->config(&c.in, &out), c.status);
    EXPECT_TRUE(untouched(out));
    EXPECT_EQ(f.controller->status_log().status().config_status, c.status);
    const std::string message = tarvo_app_status_message(f.controller.get());
    if (c.message != nullptr) {
      EXPECT_EQ(message, c.message);
    } else {
      EXPECT_FALSE(message.empty());
    }
    EXPECT_EQ(f.controller->composer(), nullptr);
    // A pipeline that was not built takes no lines.
    tarvo_process_lines_params_t p{};
    uint8_t lines[64] = {};
    EXPECT_EQ(f.controller->process_lines(nullptr, lines, &p), TARVO_STATUS_NOT_CONFIGURED);

    tarvo_static_config_from_client_t good = client(960, 720, 224, 160);
    ASSERT_EQ(f.controller->config(&good, &out), TARVO_STATUS_OK);
    EXPECT_EQ(f.controller->status_log().status().config_status, TARVO_STATUS_OK);
    std::vector<uint8_t> dst(224 * 160 * 3);
    EXPECT_EQ(push_frame(*f.controller, 720, out.line_stride_bytes, dst.data()), 0);
    EXPECT_EQ(f.host.reports(), std::vector<void*>{dst.data()});
    f.controller->term();
    EXPECT_EQ(f.host.reports(), std::vector<void*>{dst.data()});
  }
}

// Every allocation of a configuration fails once in turn: the worker's stack and mailbox, the
// three stages, the post-processor's column tables, the intermediate frame, the line rings and
// the window array. Each is refused with OUT_OF_MEMORY (not STAGE_FAILED) and a sentence, and
// the context can be configured again.
// TARVO_STREAM_OUTPUT for the contexts configured while it lives.
struct OutputEnv {
  explicit OutputEnv(const char* value) { setenv("TARVO_STREAM_OUTPUT", value, 1); }
  ~OutputEnv() { unsetenv("TARVO_STREAM_OUTPUT"); }
};

// Under both output policies: rows allocates the post-processor's tables of every rotation too.
TEST(ControllerConfig, AllocationFailureAtEveryStepIsOutOfMemory) {
  SKIP_WITHOUT_ALLOC_FAIL();
  const tarvo_static_config_from_client_t in = client(960, 720, 224, 160);
  size_t frame_total = 0;
  for (const char* output : {"frame", "rows"}) {
    SCOPED_TRACE(output);
    const OutputEnv env(output);
    size_t total = 0;
    {
      Fixture f;
      tarvo_static_config_from_app_t out = patterned_answer();
      alloc_fail::reset_count();
      ASSERT_EQ(f.controller->config(&in, &out), 0);
      total = alloc_fail::count();
      f.controller->term();
    }
    ASSERT_GE(total, 9u);
    if (frame_total == 0) {
      frame_total = total;
    } else {
      EXPECT_GT(total, frame_total);
    }
    std::set<std::string> messages;
    for (size_t n = 1; n <= total; ++n) {
      SCOPED_TRACE(n);
      Fixture f;
      tarvo_static_config_from_app_t out = patterned_answer();
      int status;
      {
        alloc_fail::ScopedFailure fail(n);
        status = f.controller->config(&in, &out);
      }
      EXPECT_EQ(status, TARVO_STATUS_OUT_OF_MEMORY);
      EXPECT_EQ(f.controller->status_log().status().config_status, TARVO_STATUS_OUT_OF_MEMORY);
      const std::string message = tarvo_app_status_message(f.controller.get());
      EXPECT_FALSE(message.empty());
      messages.insert(message);
      EXPECT_TRUE(untouched(out));
      // Everything of the attempt was released: the next one succeeds.
      EXPECT_EQ(f.controller->config(&in, &out), TARVO_STATUS_OK);
      f.controller->term();
      EXPECT_EQ(f.host.reports(), std::vector<void*>{nullptr});
    }
    // The stages say which allocation failed: not one sentence for all.
    EXPECT_GE(messages.size(), 5u);
  }
}

TEST(ControllerConfig, SecondConfigIsRefusedAndChangesNothing) {
  Fixture f;
  tarvo_static_config_from_client_t in = client(960, 720, 224, 160);
  tarvo_static_config_from_app_t out = patterned_answer();
  ASSERT_EQ(f.controller->config(&in, &out), 0);
  const Composer* composer = f.controller->composer();
  const LineScaler* line_scaler = f.controller->line_scaler();

  tarvo_static_config_from_client_t again = client(640, 480, 160, 120);
  tarvo_static_config_from_app_t out2 = patterned_answer();
  alloc_fail::reset_count();
  EXPECT_EQ(f.controller->config(&again, &out2), TARVO_STATUS_ALREADY_CONFIGURED);
  if (kHaveAllocFail) {
    EXPECT_EQ(alloc_fail::count(), 0u);
  }
  EXPECT_TRUE(untouched(out2));
  EXPECT_EQ(f.controller->composer(), composer);
  EXPECT_EQ(f.controller->line_scaler(), line_scaler);

  // The first pipeline still runs a whole frame on its worker.
  std::vector<uint8_t> dst(224 * 160 * 3);
  EXPECT_EQ(push_frame(*f.controller, 720, out.line_stride_bytes, dst.data()), 0);
  EXPECT_EQ(f.host.reports(), std::vector<void*>{dst.data()});
  f.controller->term();
  EXPECT_EQ(f.host.reports(), std::vector<void*>{dst.data()});
}

TEST(ControllerConfig, NullRecordsAreRefused) {
  Fixture f;
  tarvo_static_config_from_client_t in = client(960, 720, 224, 160);
  tarvo_static_config_from_app_t out = patterned_answer();
  EXPECT_EQ(f.controller->config(nullptr, &out), TARVO_STATUS_NULL_ARGUMENT);
  EXPECT_TRUE(untouched(out));
  EXPECT_EQ(f.controller->config(&in, nullptr), TARVO_STATUS_NULL_ARGUMENT);
  EXPECT_EQ(f.controller->composer(), nullptr);
  // Nothing was started, so a proper configuration still works.
  EXPECT_EQ(f.controller->config(&in, &out), 0);
  f.controller->term();
}

TEST(ControllerTerm, ReportsANullBufferUnlessThePostProcessorTookOver) {
  struct Case {
    const char* name;
    uint32_t frames;       // whole frames before exit
    uint32_t extra_lines;  // lines of a further, unfinished frame
    bool configured;
  };
  const Case cases[] = {
      {"never_configured", 0, 0, false},
      {"configured_no_lines", 0, 0, true},
      {"mid_frame", 0, 360, true},
      {"after_a_frame", 1, 0, true},
      {"after_two_frames_then_mid_frame", 2, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::vector<uint8_t> dst(224 * 160 * 3);
    std::vector<void*> expected;
    if (c.configured) {
      tarvo_static_config_from_client_t in = client(960, 720, 224, 160);
      tarvo_static_config_from_app_t out = patterned_answer();
      ASSERT_EQ(f.controller->config(&in, &out), 0);
      for (uint32_t k = 0; k < c.frames; ++k) {
        ASSERT_EQ(push_frame(*f.controller, 720, out.line_stride_bytes, dst.data()), 0);
        expected.push_back(dst.data());
        EXPECT_EQ(f.controller->clbk_info().caller.load(std::memory_order_acquire),
                  OutBufDoneCaller::POST_PROCESSOR);
      }
      if (c.extra_lines != 0) {
        push_frame(*f.controller, 720, out.line_stride_bytes, dst.data(), c.extra_lines);
        EXPECT_EQ(f.controller->clbk_info().caller.load(std::memory_order_acquire),
                  OutBufDoneCaller::TERM_CALLER);
      }
    }
    EXPECT_EQ(f.host.reports(), expected);
    if (c.frames == 0 || c.extra_lines != 0) expected.push_back(nullptr);
    f.controller->term();
    EXPECT_EQ(f.host.reports(), expected);
    EXPECT_EQ(f.controller->clbk_info().clbk, nullptr);
    EXPECT_EQ(f.controller->composer(), nullptr);
  }
}

}  // namespace
}  // namespace Tarvo
