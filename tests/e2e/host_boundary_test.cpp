// SPDX-License-Identifier: Apache-2.0
// The built libtarvo.so driven by hosts that break the calling rules: a damaged frame is never
// reported and never written to the host's buffer, the next frame comes out as in a clean run,
// the status entry points say what happened, and no order of calls races with the worker.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dl_host.h"
#include "host_records.h"
#include "tarvo_if_app.h"
#include "tarvo_status.h"
#include "test_random.h"

namespace {

constexpr size_t kAlign = 256;

// Host memory on a 256-byte boundary (and, at an offset, off it).
struct HostBytes {
  std::vector<uint8_t> bytes;
  uint8_t* start;
  explicit HostBytes(size_t n) : bytes(n + kAlign) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(bytes.data());
    start = bytes.data() + ((kAlign - p % kAlign) % kAlign);
  }
};

// The frames a host has begun, counted from its calls alone: a call begins a frame when it is
// for line 0 or when no frame is open, and the call for the last pair ends the frame (reported
// or not). Every frame begun is either reported or dropped.
struct FrameCount {
  uint32_t height = 0;
  bool open = false;
  uint64_t begun = 0;

  void call(uint32_t line) {
    if (line == 0 || !open) {
      ++begun;
      open = true;
    }
    if (uint64_t{line} + 2 == height) open = false;
  }
};

// One configured context; frames are delivered from a whole Bayer frame in memory.
struct Host {
  Session s;
  uint32_t width, height, stride = 0;
  size_t out_size;
  FrameCount count;

  Host(uint32_t w, uint32_t h, uint32_t out_w, uint32_t out_h)
      : width(w), height(h), out_size(3 * static_cast<size_t>(out_w) * out_h) {
    if (!s.open) return;
    tarvo_static_config_from_client_t in =
        client_config(w, h, out_w, out_h, TARVO_FORMAT_BAYER_RGGB, TARVO_FORMAT_RGB8_PLANAR);
    tarvo_static_config_from_app_t answer{};
    s.cb.get_config_func_ptr(s.context, nullptr, &in, &answer);
    stride = answer.line_stride_bytes;
    count.height = h;
  }
  // One call, its pair copied to the aligned start of `pair` (plus `offset` bytes).
  void call(const std::vector<uint8_t>& frame, uint32_t line, void* dst, uint32_t idx = 0,
            uint32_t orientation = 0, bool null_source = false, size_t offset = 0) {
    HostBytes pair(2 * static_cast<size_t>(stride) + offset);
    const size_t first = static_cast<size_t>(line < height ? line : 0) * stride;
    std::memcpy(pair.start + offset, frame.data() + first, 2 * static_cast<size_t>(stride));
    tarvo_process_lines_params_t p{};
    p.client_dyn_cfg.idx = idx;
    p.client_dyn_cfg.num_lines_processed = line;
    p.client_dyn_cfg.orientation_degrees = orientation;
    s.cb.process_lines_func_ptr(s.context, nullptr, dst,
                                null_source ? nullptr : pair.start + offset, &p);
    count.call(line);
  }
  // A call without its parameters: no line, so it begins no frame.
  void call_without_params(void* dst) {
    HostBytes pair(2 * static_cast<size_t>(stride));
    s.cb.process_lines_func_ptr(s.context, nullptr, dst, pair.start, nullptr);
  }
  // Frames begun = reported + dropped once the last one has ended; while one is open it may
  // or may not have been dropped yet.
  void expect_counts() const {
    const tarvo_app_status_t st = s.status();
    const uint64_t ended = st.frames_reported + st.frames_dropped;
    if (count.open) {
      EXPECT_TRUE(ended == count.begun || ended + 1 == count.begun)
          << ended << " ended, " << count.begun << " begun";
    } else {
      EXPECT_EQ(ended, count.begun)
          << st.frames_reported << " reported, " << st.frames_dropped << " dropped";
    }
  }
  void frame(const std::vector<uint8_t>& frame, void* dst, uint32_t orientation = 0) {
    for (uint32_t line = 0; line < height; line += 2) call(frame, line, dst, 0, orientation);
  }
  std::vector<uint8_t> random_frame(std::mt19937_64& rng) const {
    std::vector<uint8_t> f(static_cast<size_t>(stride) * height);
    fill_random(f.data(), f.size(), rng);
    return f;
  }
};

enum class Hostile {
  kNullSource,
  kSkippedPairs,
  kRepeatedPair,
  kWrongIdx,
  kRestart,
  kOrientationChanged,
  kOrientation45,
  kMisalignedSource,
  kOrientationBeyond2To31,
  kRefusedLastPairThenNoLine0,
  kNullParams,
};

// 640x480 RGGB to 240x240 planar, three frames, each into its own buffer: A clean, then B
// damaged at lines 200 to 238 (as a row says), then B clean. Compared with a clean run of A, B.
TEST(HostBoundary, ADamagedFrameIsNeverReportedAndTheNextOneIsRight) {
  ASSERT_NE(library().entry, nullptr) << library().error;
  ASSERT_NE(library().get_status, nullptr);
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);

  std::vector<uint8_t> a, b, clean_a, clean_b;
  {
    Host clean(640, 480, 240, 240);
    ASSERT_TRUE(clean.s.open);
    ASSERT_EQ(clean.stride, 768u);
    a = clean.random_frame(rng);
    b = clean.random_frame(rng);
    std::vector<uint8_t> dst(clean.out_size);
    clean.frame(a, dst.data());
    ASSERT_EQ(clean.s.host.wait_for(1).size(), 1u);
    clean_a = dst;
    clean.frame(b, dst.data());
    ASSERT_EQ(clean.s.host.wait_for(2).size(), 2u);
    clean_b = dst;
  }

  struct Case {
    const char* name;
    Hostile hostile;
    int32_t frame_status;
    uint64_t dropped;  // frames the damage makes the host begin and lose
  };
  const Case cases[] = {
      {"null_source_mid_frame", Hostile::kNullSource, TARVO_STATUS_LINE_REFUSED, 1},
      {"skipped_pairs", Hostile::kSkippedPairs, TARVO_STATUS_LINE_OUT_OF_ORDER, 1},
      {"repeated_pair", Hostile::kRepeatedPair, TARVO_STATUS_LINE_OUT_OF_ORDER, 1},
      {"wrong_idx", Hostile::kWrongIdx, TARVO_STATUS_LINE_REFUSED, 1},
      {"restart_at_line_0", Hostile::kRestart, TARVO_STATUS_FRAME_ABANDONED, 1},
      {"orientation_changed", Hostile::kOrientationChanged, TARVO_STATUS_ROTATION_CHANGED, 1},
      {"orientation_45", Hostile::kOrientation45, TARVO_STATUS_ROTATION_NOT_QUARTER_TURN, 1},
      {"misaligned_source", Hostile::kMisalignedSource, TARVO_STATUS_LINE_REFUSED, 1},
      // 4294967206 is 166 modulo 360 (not -90, a quarter turn).
      {"orientation_4294967206", Hostile::kOrientationBeyond2To31,
       TARVO_STATUS_ROTATION_NOT_QUARTER_TURN, 1},
      // The last pair of B refused, then a run from line 2 on: a second frame, also dropped.
      {"refused_last_pair_then_no_line_0", Hostile::kRefusedLastPairThenNoLine0,
       TARVO_STATUS_LINE_OUT_OF_ORDER, 2},
      // A call without parameters among the calls of B (every pair still delivered).
      {"null_params_mid_frame", Hostile::kNullParams, TARVO_STATUS_LINE_REFUSED, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host h(640, 480, 240, 240);
    ASSERT_TRUE(h.s.open);
    std::vector<uint8_t> dst1(h.out_size, 0xCD), dst2(h.out_size, 0xCD), dst3(h.out_size, 0xCD);
    h.frame(a, dst1.data());
    ASSERT_EQ(h.s.host.wait_for(1), std::vector<void*>{dst1.data()});
    h.expect_counts();

    for (uint32_t line = 0; line < 480; line += 2) {
      const bool bad = line >= 200 && line <= 238;
      switch (c.hostile) {
        case Hostile::kNullSource:
          h.call(b, line, dst2.data(), 0, 0, bad);
          break;
        case Hostile::kSkippedPairs:
          if (!bad) h.call(b, line, dst2.data());
          break;
        case Hostile::kRepeatedPair:
          h.call(b, line, dst2.data());
          if (line == 200) h.call(b, line, dst2.data());
          break;
        case Hostile::kWrongIdx:
          h.call(b, line, dst2.data(), bad ? 1 : 0);
          break;
        case Hostile::kRestart:
          if (line < 200) h.call(b, line, dst2.data());
          break;
        case Hostile::kOrientationChanged:
          h.call(b, line, dst2.data(), 0, bad ? 90 : 0);
          break;
        case Hostile::kOrientation45:
          h.call(b, line, dst2.data(), 0, 45);
          break;
        case Hostile::kMisalignedSource:
          h.call(b, line, dst2.data(), 0, 0, false, bad ? 64 : 0);
          break;
        case Hostile::kOrientationBeyond2To31:
          h.call(b, line, dst2.data(), 0, 4294967206u);
          break;
        case Hostile::kRefusedLastPairThenNoLine0:
          h.call(b, line, dst2.data(), 0, 0, line == 478);
          break;
        case Hostile::kNullParams:
          if (line == 200) h.call_without_params(dst2.data());
          h.call(b, line, dst2.data());
          break;
      }
    }
    if (c.hostile == Hostile::kRefusedLastPairThenNoLine0) {
      for (uint32_t line = 2; line < 480; line += 2) h.call(b, line, dst2.data());
    }
    h.expect_counts();
    // The restart is the first call of the next frame.
    if (c.hostile == Hostile::kRestart) h.call(b, 0, dst3.data());
    tarvo_app_status_t st = h.s.status();
    EXPECT_EQ(st.frame_status, c.frame_status);
    EXPECT_EQ(st.frames_reported, 1u);
    EXPECT_EQ(st.frames_dropped, c.dropped);
    EXPECT_FALSE(h.s.message().empty());
    EXPECT_EQ(dst2, std::vector<uint8_t>(h.out_size, 0xCD));

    // The host just carries on with the next frame.
    if (c.hostile == Hostile::kRestart) {
      for (uint32_t line = 2; line < 480; line += 2) h.call(b, line, dst3.data());
    } else {
      h.frame(b, dst3.data());
    }
    EXPECT_EQ(h.s.host.wait_for(2), (std::vector<void*>{dst1.data(), dst3.data()}));
    EXPECT_TRUE(dst1 == clean_a);
    EXPECT_TRUE(dst3 == clean_b);
    EXPECT_EQ(dst2, std::vector<uint8_t>(h.out_size, 0xCD));
    st = h.s.status();
    EXPECT_EQ(st.config_status, TARVO_STATUS_OK);
    EXPECT_EQ(st.frame_status, TARVO_STATUS_OK);
    EXPECT_EQ(st.frames_reported, 2u);
    EXPECT_EQ(st.frames_dropped, c.dropped);
    h.expect_counts();
    h.s.exit();
    EXPECT_EQ(h.s.host.reports(), (std::vector<void*>{dst1.data(), dst3.data()}));
  }
}

// Any order of calls, on a frame whose vertical jobs run while the host delivers: out-of-order
// pairs never touch a ring slot the worker reads (ThreadSanitizer watches), none of the broken
// frames is reported, and a clean frame afterwards is the clean run's.
TEST(HostBoundary, HostileOrdersRaceWithNothing) {
  ASSERT_NE(library().entry, nullptr) << library().error;
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  // 3840x2160 to 960x540: vertical factor 2, a job every other pair.
  Host clean(3840, 2160, 960, 540);
  ASSERT_TRUE(clean.s.open);
  const std::vector<uint8_t> f = clean.random_frame(rng);
  std::vector<uint8_t> expected(clean.out_size);
  clean.frame(f, expected.data());
  ASSERT_EQ(clean.s.host.wait_for(1).size(), 1u);

  Host h(3840, 2160, 960, 540);
  ASSERT_TRUE(h.s.open);
  std::vector<uint8_t> dst(h.out_size, 0xCD);
  // The order that raced before: 0, 2, 4, then 16.
  for (uint32_t line : {0u, 2u, 4u, 16u}) h.call(f, line, dst.data());
  EXPECT_EQ(h.s.message(), "line 16 arrived after line 4");
  const int calls = 3000;
  uint32_t next = 0;
  for (int i = 0; i < calls; ++i) {
    uint32_t line = next;
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
      case 0:
        line = next >= 2 ? next - 2 : 0;  // repeated
        break;
      case 1:
        line = next + 2 * std::uniform_int_distribution<uint32_t>(1, 20)(rng);  // skipped
        break;
      case 2:
        line = 2 * std::uniform_int_distribution<uint32_t>(0, next / 2)(rng);  // back
        break;
      case 3:
        line = 0;  // restart
        break;
      default:  // in order
        break;
    }
    if (line >= h.height) line = 0;
    h.call(f, line, dst.data());
    next = line + 2 >= h.height ? 0 : line + 2;
    // Now and then run a stretch in order, so that jobs are in flight when the order breaks.
    if (i % 500 == 0) {
      for (int k = 0; k < 40 && next + 2 < h.height; ++k, next += 2) h.call(f, next, dst.data());
    }
    h.expect_counts();
    if (testing::Test::HasFailure()) break;
  }
  const tarvo_app_status_t st = h.s.status();
  EXPECT_EQ(st.frames_reported, 0u);
  EXPECT_GT(st.frames_dropped, 0u);
  EXPECT_TRUE(h.s.host.reports().empty());
  EXPECT_EQ(dst, std::vector<uint8_t>(h.out_size, 0xCD));

  h.frame(f, dst.data());
  EXPECT_EQ(h.s.host.wait_for(1), std::vector<void*>{dst.data()});
  EXPECT_TRUE(dst == expected);
  EXPECT_EQ(h.s.status().frames_reported, 1u);
}

// The orientation is the host's unsigned value taken modulo 360: 4294967130 is 90 modulo 360
// and gives the bytes of 90; 2^32 - 90 and 2^31 are not quarter turns.
TEST(HostBoundary, OrientationIsTheUnsignedValueModulo360) {
  ASSERT_NE(library().entry, nullptr) << library().error;
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  Host h(640, 480, 240, 160);
  ASSERT_TRUE(h.s.open);
  const std::vector<uint8_t> f = h.random_frame(rng);
  std::vector<uint8_t> at_90(h.out_size), at_big(h.out_size), refused(h.out_size, 0xCD);
  h.frame(f, at_90.data(), 90);
  h.frame(f, at_big.data(), 4294967130u);
  EXPECT_EQ(h.s.host.wait_for(2), (std::vector<void*>{at_90.data(), at_big.data()}));
  EXPECT_TRUE(at_90 == at_big);
  for (uint32_t orientation : {4294967206u, 0x80000000u}) {
    SCOPED_TRACE(orientation);
    h.frame(f, refused.data(), orientation);
    EXPECT_EQ(h.s.status().frame_status, TARVO_STATUS_ROTATION_NOT_QUARTER_TURN);
  }
  EXPECT_EQ(refused, std::vector<uint8_t>(h.out_size, 0xCD));
  EXPECT_EQ(h.s.status().frames_reported, 2u);
  EXPECT_EQ(h.s.status().frames_dropped, 2u);
  h.expect_counts();
}

// A call without parameters reports nothing, so exit still owes the host its null report.
TEST(HostBoundary, ACallWithoutParamsLeavesExitsNullReportDue) {
  ASSERT_NE(library().entry, nullptr) << library().error;
  std::mt19937_64 rng(test_seed());
  Host h(640, 480, 240, 240);
  ASSERT_TRUE(h.s.open);
  const std::vector<uint8_t> f = h.random_frame(rng);
  std::vector<uint8_t> dst(h.out_size);
  h.frame(f, dst.data());
  ASSERT_EQ(h.s.host.wait_for(1), std::vector<void*>{dst.data()});
  h.call_without_params(dst.data());
  h.expect_counts();
  h.s.exit();
  EXPECT_EQ(h.s.host.reports(), (std::vector<void*>{dst.data(), nullptr}));
}

// The pre-frame callback with pointers that are not a live context: they are never
// dereferenced (a block of bytes that reads as a running pool, a context after its exit).
TEST(HostBoundary, PreframeNeverUsesAPointerThatIsNotALiveContext) {
  ASSERT_NE(library().entry, nullptr) << library().error;
  std::vector<uint8_t> image(8192, 0);
  tarvo_preframe_clbk_params_t pre{};
  pre.lib_info.dl_vaddr = static_cast<miro_addr_t>(reinterpret_cast<uintptr_t>(image.data()));
  pre.lib_info.dl_size = static_cast<uint32_t>(image.size());
  Host h(640, 480, 240, 240);
  ASSERT_TRUE(h.s.open);
  fp_tarvo_app_preframe_clbk_t preframe = h.s.cb.preframe_func_ptr;
  ASSERT_NE(preframe, nullptr);
  // Ones everywhere: flags set, counts huge, pointers wild.
  std::vector<uint8_t> bogus(1 << 16, 0x01);
  preframe(bogus.data(), nullptr, &pre);
  preframe(h.s.context, nullptr, &pre);  // the live one is fine
  void* const gone = h.s.context;
  h.s.exit();
  preframe(gone, nullptr, &pre);
  EXPECT_EQ(h.s.host.reports(), std::vector<void*>{nullptr});
}

TEST(HostBoundary, EveryStatusHasItsOwnText) {
  ASSERT_NE(library().status_text, nullptr) << library().error;
  std::vector<std::string> texts;
  for (int32_t code = TARVO_STATUS_OK; code <= TARVO_STATUS_BAD_ARGUMENT; ++code) {
    const std::string t = library().status_text(code);
    EXPECT_FALSE(t.empty()) << code;
    EXPECT_NE(t, "unknown status") << code;
    for (const std::string& other : texts) EXPECT_NE(t, other) << code;
    texts.push_back(t);
  }
  EXPECT_STREQ(library().status_text(TARVO_STATUS_BAD_ARGUMENT + 1), "unknown status");
  EXPECT_STREQ(library().status_text(-1), "unknown status");
  // Null arguments.
  tarvo_app_status_t st{};
  EXPECT_EQ(library().get_status(nullptr, &st), TARVO_STATUS_NULL_ARGUMENT);
  Session s;
  ASSERT_TRUE(s.open);
  EXPECT_EQ(library().get_status(s.context, nullptr), TARVO_STATUS_NULL_ARGUMENT);
  EXPECT_STREQ(library().status_message(nullptr), "");
  // A new context: not configured, nothing to say yet.
  st = s.status();
  EXPECT_EQ(st.config_status, TARVO_STATUS_NOT_CONFIGURED);
  EXPECT_EQ(st.frames_reported + st.frames_dropped, 0u);
  EXPECT_EQ(s.message(), "");
}

}  // namespace
