// SPDX-License-Identifier: Apache-2.0
// BayerToRgbPlanar over a table of recording kernels: which groups are launched at which call,
// their clamped windows and output rows, refused calls, and the waits before rebinding, under
// both policies: the vertical pass on the pool's worker, or inline on the calling thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar.h"
#include "utils/aligned_buffer.h"
#include "utils/numeric_utils.h"

namespace {

using Tarvo::BayerToRgbPlanar;
using Tarvo::frame_params_t;
using Tarvo::ScaleDirection;
using Tarvo::StreamThreading;

const StreamThreading kPolicies[] = {StreamThreading::kWorker, StreamThreading::kInline};

const char* policy_name(StreamThreading p) {
  return p == StreamThreading::kInline ? "inline" : "worker";
}

// ---- recording kernels ----------------------------------------------------------------------
// The horizontal kernel copies the pair's marker (byte 0 of its first Bayer line, the RGB line
// index) into byte 0 of each plane row and the plane number into byte 1. The vertical kernel
// logs which lines its window holds, reading those bytes back, and where it writes.

struct HlsCall {
  uint8_t* dst[3];
  int line;
};

struct VlsCall {
  uint8_t* dst[3];
  std::vector<int> window;  // RGB line of each window entry; -1 when a plane is out of order
  int srcs_numlines;
  uint32_t input_height;   // what *input said while the job ran
  std::thread::id thread;  // where the job ran
};

std::mutex g_mutex;
std::vector<HlsCall> g_hls;
std::vector<VlsCall> g_vls;
std::atomic<int> g_hls_status{0};
std::atomic<int> g_vls_status{0};
std::atomic<bool> g_vls_writes{true};  // write a mark into the output rows
std::atomic<int> g_vls_sleep_ms{0};

void reset_log() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_hls.clear();
  g_vls.clear();
  g_hls_status = 0;
  g_vls_status = 0;
  g_vls_writes = true;
  g_vls_sleep_ms = 0;
}

std::vector<VlsCall> vls_log() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_vls;
}

size_t hls_count() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_hls.size();
}

int rec_hls(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b, const uint8_t* src,
            const frame_params_t&, const frame_params_t&) {
  uint8_t* dst[3] = {dst_r, dst_g, dst_b};
  for (int p = 0; p < 3; ++p) {
    dst[p][0] = src[0];
    dst[p][1] = static_cast<uint8_t>(p);
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_hls.push_back({{dst_r, dst_g, dst_b}, src[0]});
  return g_hls_status;
}

int rec_vls(uint8_t* dst_r, uint8_t* dst_g, uint8_t* dst_b, const uint8_t** srcs, int n,
            const frame_params_t& input, const frame_params_t&) {
  if (g_vls_sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_vls_sleep_ms));
  VlsCall call{{dst_r, dst_g, dst_b}, {}, n, input.res.height, std::this_thread::get_id()};
  for (int k = 0; k + 2 < n; k += 3) {
    const bool ordered = srcs[k][1] == 0 && srcs[k + 1][1] == 1 && srcs[k + 2][1] == 2 &&
                         srcs[k][0] == srcs[k + 1][0] && srcs[k][0] == srcs[k + 2][0];
    call.window.push_back(ordered ? srcs[k][0] : -1);
  }
  if (g_vls_writes) {
    for (uint8_t* d : call.dst) ++d[0];  // counts the writes of each row
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_vls.push_back(call);
  return g_vls_status;
}

const Tarvo::hls_bayer_to_rgb_planar_t kRecHls[] = {{2, rec_hls}, {4, rec_hls}, {8, rec_hls}};
const Tarvo::vls_rgb_planar_t kRecVls[] = {
    {0, 1, 0, rec_vls}, {1, 2, 1, rec_vls}, {3, 4, 3, rec_vls}};
const Tarvo::line_scaler_tables_t kRecTable = {kRecHls, 3, kRecVls, 3};
// Horizontal factor 1: output rows as wide as the Bayer line.
const Tarvo::hls_bayer_to_rgb_planar_t kWideHls[] = {{1, rec_hls}};
const Tarvo::line_scaler_tables_t kWideTable = {kWideHls, 1, kRecVls, 3};

constexpr uint32_t kWidth = 1024;  // wide enough for every transposed request below
constexpr uint32_t kBayerStride = 1024;

// ---- fixture ----------------------------------------------------------------------------------

class LineScalerTest : public testing::Test {
 public:
  void SetUp() override {
    reset_log();
    ASSERT_EQ(pool_.init(1, stack_, sizeof(stack_)), 0);
  }
  void TearDown() override {
    scaler_.term();
    pool_.term();
  }

  // Configures for a Bayer kWidth x height frame scaled by hf x vf and binds that frame.
  // Under inline the line scaler gets no pool at all: it must not need one.
  void bind(uint32_t height, unsigned hf, unsigned vf) {
    const uint32_t rgb_lines = height >> 1;
    ASSERT_EQ(scaler_.init(policy_ == StreamThreading::kInline ? nullptr : &pool_, &kRecTable), 0);
    scaler_.set_threading(policy_);
    // Down on the vertical axis so that the transposed request always finds a row.
    ASSERT_EQ(scaler_.config({kWidth, kWidth / hf, ScaleDirection::SCALE_UP},
                             {height, rgb_lines / vf, ScaleDirection::SCALE_DOWN}),
              0);
    in_ = {{kWidth, height}, kBayerStride, height, TARVO_FORMAT_BAYER_BGGR};
    out_ = {{kWidth / hf, rgb_lines / vf},
            align_up<uint32_t>(kWidth / hf, 128),
            align_up<uint32_t>(rgb_lines / vf, 128) + 128,  // room below the last row
            TARVO_FORMAT_RGB8_PLANAR};
    ASSERT_EQ(scaler_.dynamic_config(in_, out_), 0);
    alloc_frames();
  }

  void alloc_frames() {
    const uint32_t h = in_.res.height == 0 ? 2 : in_.res.height;
    ASSERT_EQ(bayer_.resize(static_cast<size_t>(kBayerStride) * h, 256), 0);
    std::memset(bayer_.get(), 0, static_cast<size_t>(kBayerStride) * h);
    for (uint32_t n = 0; n + 1 < h; n += 2) bayer_.get()[n * kBayerStride] = uint8_t(n / 2);
    dst_size_ = 3 * static_cast<size_t>(out_.stride) * std::max<uint32_t>(out_.num_scanlines, 1);
    ASSERT_EQ(dst_.resize(dst_size_, 128), 0);
    std::memset(dst_.get(), 0, dst_size_);
  }

  uint8_t* pair(int n) { return bayer_.get() + static_cast<size_t>(n) * kBayerStride; }

  // The output row r of plane c.
  uint8_t* row(int c, uint32_t r) {
    return dst_.get() + static_cast<size_t>(c) * out_.stride * out_.num_scanlines +
           static_cast<size_t>(r) * out_.stride;
  }

  // No recording kernel fails.
  static bool g_ok() { return g_hls_status == 0 && g_vls_status == 0; }

  bool dst_untouched() const {
    return std::all_of(dst_.get(), dst_.get() + dst_size_, [](uint8_t b) { return b == 0; });
  }

  StreamThreading policy_ = StreamThreading::kWorker;
  alignas(8) unsigned char stack_[32768];
  ThreadPool pool_;
  BayerToRgbPlanar scaler_;
  frame_params_t in_{};
  frame_params_t out_{};
  AlignedBuffer<uint8_t> bayer_;
  AlignedBuffer<uint8_t> dst_;
  size_t dst_size_ = 0;
};

struct Launch {
  int call;  // RGB line index of the call that launched it
  int group;
  std::vector<int> window;
};

// Pushes the bound frame pair by pair and returns the launches seen after each call.
std::vector<Launch> push_frame(LineScalerTest& t, int proc_idx = 0,
                               std::vector<int>* statuses = nullptr) {
  BayerToRgbPlanar& s = t.scaler_;
  ThreadPool& pool = t.pool_;
  const frame_params_t& in = t.in_;
  const frame_params_t& out = t.out_;
  uint8_t* dst = t.dst_.get();
  std::vector<Launch> launches;
  size_t seen = 0;
  for (uint32_t n = 0; n + 2 <= in.res.height; n += 2) {
    const int ret =
        s.process_lines(dst, t.pair(static_cast<int>(n)), proc_idx, static_cast<int>(n));
    if (statuses != nullptr) statuses->push_back(ret);
    // Inline, the call's jobs are done when it returns; on the worker, the last may still run.
    const size_t at_return = vls_log().size();
    pool.wait(0);
    const std::vector<VlsCall> log = vls_log();
    const bool inline_pass = t.policy_ == StreamThreading::kInline;
    if (inline_pass) {
      EXPECT_EQ(at_return, log.size()) << "call " << n;
    }
    for (; seen < log.size(); ++seen) {
      const VlsCall& c = log[seen];
      if (inline_pass) {
        EXPECT_EQ(c.thread, std::this_thread::get_id()) << "call " << n;
      } else {
        EXPECT_NE(c.thread, std::this_thread::get_id()) << "call " << n;
      }
      const size_t off = static_cast<size_t>(c.dst[0] - dst);
      const int r = static_cast<int>(off / out.stride);
      launches.push_back({static_cast<int>(n / 2), r, c.window});
      // Same row in the three planes, one plane apart.
      const size_t plane = static_cast<size_t>(out.stride) * out.num_scanlines;
      EXPECT_EQ(off % out.stride, 0u);
      EXPECT_EQ(static_cast<size_t>(c.dst[1] - dst), plane + off);
      EXPECT_EQ(static_cast<size_t>(c.dst[2] - dst), 2 * plane + off);
      EXPECT_EQ(c.srcs_numlines, 3 * static_cast<int>(c.window.size()));
    }
    // Final: the rows whose jobs ran in order from row 0 within the calls, while no kernel of the
    // frame failed; none while a job may run on the worker.
    uint32_t final_rows = 0;
    if (inline_pass && t.g_ok()) {
      while (final_rows < launches.size() && launches[final_rows].group == int(final_rows)) {
        ++final_rows;
      }
    }
    EXPECT_EQ(s.final_rows(), final_rows) << "call " << n;
  }
  return launches;
}

// Group g of factor f starts at RGB line g * f; its window is lines g*f - top to
// g*f + f - 1 + bottom clamped to the frame, and it can run once the window's last line (or the
// frame's last line) is in.
std::vector<Launch> model(int rgb_lines, int top, int f, int bottom) {
  std::vector<Launch> m;
  for (int v = 0; v < rgb_lines; v += f) {
    Launch l{std::min(v + f - 1 + bottom, rgb_lines - 1), v / f, {}};
    for (int k = -top; k < f + bottom; ++k) l.window.push_back(clamp(v + k, 0, rgb_lines - 1));
    m.push_back(l);
  }
  std::stable_sort(m.begin(), m.end(),
                   [](const Launch& a, const Launch& b) { return a.call < b.call; });
  return m;
}

void expect_launches(const std::vector<Launch>& got, const std::vector<Launch>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "launch " << i);
    EXPECT_EQ(got[i].call, want[i].call);
    EXPECT_EQ(got[i].group, want[i].group);
    EXPECT_EQ(got[i].window, want[i].window);
  }
}

// ---- launch schedule --------------------------------------------------------------------------

TEST_F(LineScalerTest, GroupsOfSixteenLineFrames) {
  // Bayer height 16 (8 RGB lines); windows as RGB line numbers after clamping.
  struct Case {
    unsigned vf;
    uint32_t height;
    std::vector<Launch> want;
  };
  const Case cases[] = {
      {2,
       16,
       {{2, 0, {0, 0, 1, 2}}, {4, 1, {1, 2, 3, 4}}, {6, 2, {3, 4, 5, 6}}, {7, 3, {5, 6, 7, 7}}}},
      {4, 16, {{6, 0, {0, 0, 0, 0, 1, 2, 3, 4, 5, 6}}, {7, 1, {1, 2, 3, 4, 5, 6, 7, 7, 7, 7}}}},
      {1, 8, {{0, 0, {0}}, {1, 1, {1}}, {2, 2, {2}}, {3, 3, {3}}}},
      {4, 8, {{3, 0, {0, 0, 0, 0, 1, 2, 3, 3, 3, 3}}}},  // nothing before the last call
  };
  for (const StreamThreading policy : kPolicies)
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << policy_name(policy) << ", factor " << c.vf << " height " << c.height);
      policy_ = policy;
      reset_log();
      bind(c.height, 2, c.vf);
      expect_launches(push_frame(*this), c.want);
      // Every output row written once, the rows below untouched.
      for (int p = 0; p < 3; ++p) {
        for (uint32_t r = 0; r < out_.num_scanlines; ++r) {
          EXPECT_EQ(row(p, r)[0], r < out_.res.height ? 1 : 0) << "plane " << p << " row " << r;
        }
      }
    }
}

TEST_F(LineScalerTest, GroupsMatchWindowModel) {
  for (const StreamThreading policy : kPolicies)
    for (const Tarvo::vls_rgb_planar_t& v : kRecVls) {
      const int f = static_cast<int>(v.downscale_factor);
      policy_ = policy;
      for (int groups : {1, 2, 3, 5, 8, 13}) {
        const int rgb_lines = groups * f;
        SCOPED_TRACE(testing::Message()
                     << policy_name(policy) << ", factor " << f << " rgb lines " << rgb_lines);
        reset_log();
        bind(static_cast<uint32_t>(2 * rgb_lines), 4, v.downscale_factor);
        expect_launches(push_frame(*this),
                        model(rgb_lines, static_cast<int>(v.num_lines_overlap_top), f,
                              static_cast<int>(v.num_lines_overlap_bottom)));
        scaler_.term();
      }
    }
}

TEST_F(LineScalerTest, RingSlotsFollowConfiguredGeometry) {
  // 960 x 720 asked for 224 x 160: rings of 8 lines of 256 bytes, 12 window pointers.
  ASSERT_EQ(scaler_.init(&pool_, &kRecTable), 0);
  ASSERT_EQ(
      scaler_.config({960, 224, ScaleDirection::SCALE_UP}, {720, 160, ScaleDirection::SCALE_UP}),
      0);
  in_ = {{960, 720}, kBayerStride, 720, TARVO_FORMAT_BAYER_BGGR};
  out_ = {{240, 180}, 256, 256, TARVO_FORMAT_RGB8_PLANAR};
  ASSERT_EQ(scaler_.dynamic_config(in_, out_), 0);
  alloc_frames();
  for (int n = 0; n < 40; n += 2) ASSERT_EQ(scaler_.process_lines(dst_.get(), pair(n), 0, n), 0);
  pool_.wait(0);
  std::vector<HlsCall> calls;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    calls = g_hls;
  }
  ASSERT_EQ(calls.size(), 20u);
  for (int p = 0; p < 3; ++p) {
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(calls[i].dst[p]) % 128, 0u);
      EXPECT_EQ(calls[i].dst[p], calls[i % 8].dst[p]) << i;  // 8 slots, reused in turn
      EXPECT_EQ(calls[i % 8].dst[p] - calls[0].dst[p], static_cast<ptrdiff_t>(256 * (i % 8)));
    }
  }
  EXPECT_NE(calls[0].dst[0], calls[0].dst[1]);
  EXPECT_NE(calls[0].dst[1], calls[0].dst[2]);
  // Factor 4 needs 16 lines and 30 pointers: more than this configuration holds.
  EXPECT_EQ(scaler_.dynamic_config(in_, {{240, 90}, 256, 128, TARVO_FORMAT_RGB8_PLANAR}), 3);
  // A wider output row than the rings hold.
  const frame_params_t wide_in = {{1920, 720}, 2048, 720, TARVO_FORMAT_BAYER_BGGR};
  EXPECT_EQ(scaler_.dynamic_config(wide_in, {{480, 180}, 512, 256, TARVO_FORMAT_RGB8_PLANAR}), 3);
  // The configured frame binds again.
  EXPECT_EQ(scaler_.dynamic_config(in_, out_), 0);
}

// ---- statuses ---------------------------------------------------------------------------------

// A call returns the first failure of its steps, never an OR of two codes (4 | 1 would read as
// 5, another check's meaning), and the last pair also carries the first failure of the frame's
// vertical jobs, which ran on the worker after their launch had returned, or inline within the
// calls. Inline, the calling thread's one slot is 0: the same statuses as a one-thread pool.
TEST_F(LineScalerTest, EachCallReturnsTheFirstFailureOfItsSteps) {
  struct Case {
    const char* name;
    int hls_status, vls_status, proc_idx;
  };
  const Case cases[] = {
      {"horizontal_in_pool", 4, 0, 0},
      {"horizontal_and_refused_launch", 4, 0, 1},
      {"horizontal_and_no_worker", 4, 0, -1},
      {"horizontal_and_worker_7", 4, 0, 7},
      {"refused_launch", 0, 0, 7},
      {"vertical_job", 0, 9, 0},
      {"horizontal_then_vertical", 4, 9, 0},
  };
  for (const StreamThreading policy : kPolicies)
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << policy_name(policy) << ", " << c.name);
      policy_ = policy;
      reset_log();
      bind(16, 2, 2);
      g_hls_status = c.hls_status;
      g_vls_status = c.vls_status;
      std::vector<int> statuses;
      push_frame(*this, c.proc_idx, &statuses);
      const bool in_pool = c.proc_idx == 0;
      // Launches at the calls of RGB lines 2, 4, 6 and 7 (see the 16-line case).
      const std::vector<int> launching = {2, 4, 6, 7};
      ASSERT_EQ(statuses.size(), 8u);
      for (size_t n = 0; n < statuses.size(); ++n) {
        const bool launches =
            std::find(launching.begin(), launching.end(), static_cast<int>(n)) != launching.end();
        int expected = c.hls_status;
        if (expected == 0 && launches && !in_pool) expected = 1;
        if (expected == 0 && n + 1 == statuses.size()) expected = c.vls_status;
        EXPECT_EQ(statuses[n], expected) << "call " << n;
      }
      EXPECT_EQ(vls_log().size(), in_pool ? 4u : 0u);
      if (!in_pool) {
        EXPECT_TRUE(dst_untouched());
      }
      scaler_.term();
    }
}

TEST_F(LineScalerTest, RefusesCallsOutsideTheBoundFrame) {
  uint8_t src_pair[2 * kBayerStride] = {};
  alignas(128) static uint8_t dst[3 * 128 * 128];

  // Before config, and configured but not bound.
  ASSERT_EQ(scaler_.init(&pool_, &kRecTable), 0);
  EXPECT_EQ(scaler_.process_lines(dst, src_pair, 0, 0), 1);
  ASSERT_EQ(scaler_.config({kWidth, kWidth / 2, ScaleDirection::SCALE_UP},
                           {16, 4, ScaleDirection::SCALE_DOWN}),
            0);
  EXPECT_EQ(scaler_.process_lines(dst, src_pair, 0, 0), 1);
  EXPECT_EQ(scaler_.process_vertical_async(dst, 0, 0), 1);

  // A failed dynamic_config leaves no frame bound (the rows and the frame would not match).
  in_ = {{kWidth, 16}, kBayerStride, 16, TARVO_FORMAT_BAYER_BGGR};
  EXPECT_EQ(scaler_.dynamic_config(in_, {{kWidth / 2, 3}, 512, 128, TARVO_FORMAT_RGB8_PLANAR}), 2);
  EXPECT_EQ(scaler_.process_lines(dst, src_pair, 0, 14), 1);
  EXPECT_EQ(hls_count(), 0u);
  EXPECT_TRUE(vls_log().empty());
  scaler_.term();

  bind(16, 2, 2);
  const struct {
    bool null_dst, null_src;
    int num_lines_processed;
  } cases[] = {{false, false, -2},      {false, false, -1},
               {false, false, INT_MIN}, {false, false, 1},
               {false, false, 13},      {false, false, 16},
               {false, false, 18},      {false, false, INT_MAX - 1},
               {false, false, INT_MAX}, {true, false, 0},
               {false, true, 0},        {true, true, 14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "lines " << c.num_lines_processed << " null dst "
                                    << c.null_dst << " null src " << c.null_src);
    EXPECT_EQ(scaler_.process_lines(c.null_dst ? nullptr : dst_.get(),
                                    c.null_src ? nullptr : pair(0), 0, c.num_lines_processed),
              1);
  }
  // A group outside the frame, asked for directly.
  EXPECT_EQ(scaler_.process_vertical_async(dst_.get(), 8, 0), 1);
  EXPECT_EQ(scaler_.process_vertical_async(dst_.get(), -2, 0), 1);
  EXPECT_EQ(scaler_.process_vertical_async(nullptr, 0, 0), 1);
  pool_.wait(0);
  EXPECT_EQ(hls_count(), 0u);
  EXPECT_TRUE(vls_log().empty());
  EXPECT_TRUE(dst_untouched());

  // After term nothing is bound.
  scaler_.term();
  EXPECT_EQ(scaler_.process_lines(dst_.get(), pair(0), 0, 0), 1);
  EXPECT_EQ(hls_count(), 0u);
}

// A pair that is not the next one of the frame would write a ring slot that the running job
// may be reading: it is refused before the horizontal kernel runs, and the frame carries on.
TEST_F(LineScalerTest, PairsOutOfOrderAreRefusedBeforeTheirSlotIsWritten) {
  bind(16, 2, 2);
  const std::vector<int> hostile_after_4 = {4, 2, 8, 14, 12};
  for (int line = 0; line < 16; line += 2) {
    ASSERT_EQ(scaler_.process_lines(dst_.get(), pair(line), 0, line), 0) << line;
    if (line != 4) continue;
    const size_t before = hls_count();
    for (int bad : hostile_after_4) {
      EXPECT_EQ(scaler_.process_lines(dst_.get(), pair(bad), 0, bad), 1) << bad;
    }
    EXPECT_EQ(hls_count(), before);
  }
  pool_.wait(0);
  // The launches of an undisturbed frame (see the 16-line case), each row written once.
  const std::vector<VlsCall> log = vls_log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].window, (std::vector<int>{0, 0, 1, 2}));
  EXPECT_EQ(log[3].window, (std::vector<int>{5, 6, 7, 7}));
  for (uint32_t r = 0; r < out_.res.height; ++r) EXPECT_EQ(row(0, r)[0], 1) << r;
  // After the last pair only line 0 may follow; a new dynamic_config also expects line 0.
  EXPECT_EQ(scaler_.process_lines(dst_.get(), pair(2), 0, 2), 1);
  ASSERT_EQ(scaler_.dynamic_config(in_, out_), 0);
  EXPECT_EQ(scaler_.process_lines(dst_.get(), pair(2), 0, 2), 1);
  EXPECT_EQ(scaler_.process_lines(dst_.get(), pair(0), 0, 0), 0);
}

TEST_F(LineScalerTest, RowOffsetsAreNotTruncated) {
  if (sizeof(size_t) < 8) GTEST_SKIP() << "needs 64-bit addresses";
  // Planes of 65536 x 65536 bytes: the second plane starts 2^32 bytes after the first. The
  // recording kernel only logs the rows, so the frame need not exist.
  bind(4, 2, 1);
  g_vls_writes = false;
  const frame_params_t big_out = {{kWidth / 2, 2}, 65536, 65536, TARVO_FORMAT_RGB8_PLANAR};
  ASSERT_EQ(scaler_.dynamic_config(in_, big_out), 0);
  alignas(128) static uint8_t base[128];
  ASSERT_EQ(scaler_.process_lines(base, pair(0), 0, 0), 0);
  ASSERT_EQ(scaler_.process_lines(base, pair(2), 0, 2), 0);
  pool_.wait(0);
  const std::vector<VlsCall> log = vls_log();
  ASSERT_EQ(log.size(), 2u);
  const uint64_t plane = uint64_t{65536} * 65536;
  for (uint64_t r = 0; r < 2; ++r) {
    for (uint64_t p = 0; p < 3; ++p) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(log[r].dst[p]) - reinterpret_cast<uintptr_t>(base),
                p * plane + r * 65536);
    }
  }
}

// ---- configuration ----------------------------------------------------------------------------

bool same(const frame_params_t& a, const frame_params_t& b) {
  return a.res.width == b.res.width && a.res.height == b.res.height && a.stride == b.stride &&
         a.num_scanlines == b.num_scanlines && a.format == b.format;
}

TEST_F(LineScalerTest, GetOutParams) {
  const frame_params_t in = {{960, 720}, 1024, 720, TARVO_FORMAT_BAYER_RGGB};
  const frame_params_t kSentinel = {{1, 2}, 3, 4, TARVO_FORMAT_RGB888};
  frame_params_t out = kSentinel;
  const auto up = ScaleDirection::SCALE_UP;
  EXPECT_EQ(scaler_.get_out_params(in, {{224, 160}, 0, 0, in.format}, up, up, out), -1);
  EXPECT_TRUE(same(out, kSentinel));

  ASSERT_EQ(scaler_.init(&pool_, nullptr), 0);
  ASSERT_EQ(scaler_.get_out_params(in, {{224, 160}, 0, 0, in.format}, up, up, out), 0);
  EXPECT_EQ(out.res.width, 240u);
  EXPECT_EQ(out.res.height, 180u);
  EXPECT_EQ(out.stride, 256u);
  EXPECT_EQ(out.num_scanlines, 256u);
  EXPECT_EQ(out.format, TARVO_FORMAT_RGB8_PLANAR);

  out = kSentinel;
  EXPECT_EQ(scaler_.get_out_params(in, {{224, 400}, 0, 0, in.format}, up, up, out), 1);
  EXPECT_EQ(scaler_.get_out_params(in, {{500, 160}, 0, 0, in.format}, up, up, out), 1);
  EXPECT_TRUE(same(out, kSentinel));

  // A row so wide that its stride does not fit 32 bits is refused, not wrapped.
  scaler_.term();
  ASSERT_EQ(scaler_.init(&pool_, &kWideTable), 0);
  const frame_params_t huge = {{0xffffff90u, 720}, 0, 720, TARVO_FORMAT_BAYER_RGGB};
  EXPECT_EQ(scaler_.get_out_params(huge, {{0xffffff90u, 160}, 0, 0, in.format}, up, up, out), 1);
  EXPECT_TRUE(same(out, kSentinel));
}

TEST_F(LineScalerTest, InitAndConfigFailures) {
  const Tarvo::hls_bayer_to_rgb_planar_t unsorted[] = {{4, rec_hls}, {2, rec_hls}};
  const Tarvo::line_scaler_tables_t bad = {unsorted, 2, kRecVls, 3};
  const auto up = ScaleDirection::SCALE_UP;
  EXPECT_EQ(scaler_.config({960, 224, up}, {720, 160, up}), 1);  // before init
  EXPECT_EQ(scaler_.init(&pool_, &bad), 1);
  frame_params_t out{};
  EXPECT_EQ(scaler_.get_out_params({{960, 720}, 1024, 720, TARVO_FORMAT_BAYER_RGGB},
                                   {{224, 160}, 0, 0, TARVO_FORMAT_RGB8_PLANAR}, up, up, out),
            -1);  // the failed init bound no table

  ASSERT_EQ(scaler_.init(&pool_, &kRecTable), 0);
  EXPECT_EQ(scaler_.config({960, 500, up}, {720, 160, up}), 1);  // no row reaches 500
  EXPECT_EQ(scaler_.config({960, 224, up}, {720, 400, up}), 1);
  // Line sizes whose rounding passes 2^31 fail as a ring of invalid geometry.
  scaler_.term();
  ASSERT_EQ(scaler_.init(&pool_, &kWideTable), 0);
  // The directions keep the transposed request reachable (desired sizes compare as signed).
  const auto down = ScaleDirection::SCALE_DOWN;
  EXPECT_EQ(scaler_.config({0x7fffff90u, 0x7fffff90u, up}, {720, 90, down}), 2);
  EXPECT_EQ(scaler_.config({0xffffff90u, 0xffffff90u, down}, {720, 1, up}), 2);
}

// ---- waiting for the worker -------------------------------------------------------------------

// On the worker, each rebinding call waits for the job still reading the record and the rings;
// inline, the job is over when the call that launched it returns, so that the rebinding cannot
// overlap it either. Both end with the job having seen the old frame, run exactly once.
TEST_F(LineScalerTest, RebindingWaitsForTheRunningJob) {
  enum What { kDynamicConfig, kConfig, kTerm, kLineZero };
  for (const StreamThreading policy : kPolicies)
    for (What what : {kDynamicConfig, kConfig, kTerm, kLineZero}) {
      SCOPED_TRACE(testing::Message() << policy_name(policy) << ", case " << what);
      policy_ = policy;
      reset_log();
      bind(2, 2, 1);  // one pair: the single call launches the only group
      g_vls_sleep_ms = 30;
      ASSERT_EQ(scaler_.process_lines(dst_.get(), pair(0), 0, 0), 0);
      if (policy == StreamThreading::kInline) {
        EXPECT_EQ(vls_log().size(), 1u);
      }
      // The job reads the frame description and the rings while these calls replace them.
      switch (what) {
        case kDynamicConfig: {
          const frame_params_t in2 = {{kWidth, 4}, kBayerStride, 4, TARVO_FORMAT_BAYER_BGGR};
          EXPECT_EQ(scaler_.dynamic_config(in2, {{kWidth / 2, 2}, 512, 128, out_.format}), 0);
          break;
        }
        case kConfig:
          EXPECT_EQ(scaler_.config({kWidth, kWidth / 2, ScaleDirection::SCALE_UP},
                                   {2, 1, ScaleDirection::SCALE_DOWN}),
                    0);
          break;
        case kTerm:
          scaler_.term();
          break;
        case kLineZero:  // the same frame begun again: its slot 0 is in the running window
          EXPECT_EQ(scaler_.process_lines(dst_.get(), pair(0), 0, 0), 0);
          break;
      }
      const std::vector<VlsCall> log = vls_log();  // no pool wait: the call above waited
      ASSERT_GE(log.size(), 1u);
      ASSERT_LE(log.size(), what == kLineZero ? 2u : 1u);
      EXPECT_EQ(log[0].input_height, 2u);
      EXPECT_EQ(log[0].window, std::vector<int>{0});
      scaler_.term();
    }
}

// Changing the policy between frames waits for a job still on the worker, and the next frame's
// jobs run where the new policy says.
TEST_F(LineScalerTest, PolicyChangesBetweenFrames) {
  bind(4, 2, 1);
  g_vls_sleep_ms = 20;
  ASSERT_EQ(scaler_.process_lines(dst_.get(), pair(0), 0, 0), 0);
  ASSERT_EQ(scaler_.process_lines(dst_.get(), pair(2), 0, 2), 0);
  scaler_.set_threading(StreamThreading::kInline);
  const std::vector<VlsCall> worker_log = vls_log();
  ASSERT_EQ(worker_log.size(), 2u);  // the second job was waited for
  EXPECT_NE(worker_log[1].thread, std::this_thread::get_id());
  reset_log();
  policy_ = StreamThreading::kInline;  // push_frame checks where each job ran
  expect_launches(push_frame(*this), model(2, 0, 1, 0));
}

}  // namespace
