// SPDX-License-Identifier: Apache-2.0
// The frame composer against recording stand-ins of the line scaler and the post-processor.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "controller/alloc_probe.h"
#include "rgb_nearest_scale_composer.h"
#include "tarvo_status.h"
#include "utils/huge_pages.h"

namespace Tarvo {
namespace {

// A line scaler whose reachable sizes are the RGB size (half the Bayer size) divided by 1, 2
// or 4 on each axis; SCALE_UP picks the smallest one at or above the desired size.
class FakeLineScaler : public LineScaler {
 public:
  struct dyn_call_t {
    frame_params_t input;
    frame_params_t output;
  };
  struct push_call_t {
    void* dst;
    void* src;
    int proc_idx;
    int num_lines_processed;
  };

  // Two lines per call on an alignment of 256: the tests step their line number by 2, and a source
  // only 128-aligned is refused.
  line_requirements_t get_in_line_requirements() const override { return {2, 256}; }
  // The expected strides and scan-line counts come from this 128: 240 becomes 256, 180 becomes 256
  // and 360 becomes 384.
  buffer_requirements_t get_out_buffer_requirements() const override { return {128, 128}; }

  // Halves the Bayer size and lets reach() choose each axis on its own; the directions are
  // ignored. For 960x720 and a desired 224x160, 480 gives 240 and 360 gives 180. With the request
  // transposed to 160x224, 480 still gives 240, but 360 / 2 = 180 is below 224, so the height
  // stays 360.
  int get_out_params(const frame_params_t& in, const frame_params_t& desired, ScaleDirection,
                     ScaleDirection, frame_params_t& out) const override {
    ++get_out_params_calls;
    // The counter is raised first, so 1 and 2 name the first and second call, and the default 0
    // matches none.
    if (fail_orientation == get_out_params_calls) return 1;
    // Skips the size search, which lets a test hand the composer empty or huge frames that reach()
    // would not produce from its input.
    if (force_proposal) {
      out = proposal;
      return 0;
    }
    uint32_t w = 0, h = 0;
    if (!reach(in.res.width / 2, desired.res.width, w)) return 1;
    if (!reach(in.res.height / 2, desired.res.height, h)) return 1;
    // Deliberately unaligned stride and scan-line count: the composer replaces them.
    out = frame_params_t{{w, h}, w + 1, h + 1, TARVO_FORMAT_RGB8_PLANAR};
    return 0;
  }

  int config(const scale_params_t& width, const scale_params_t& height) override {
    config_width = width;
    config_height = height;
    ++config_calls;
    return config_status;
  }
  int dynamic_config(const frame_params_t& input, const frame_params_t& output) override {
    dyn_calls.push_back({input, output});
    return dyn_status;
  }
  int process_lines(void* dst, void* src, const int proc_idx,
                    const int num_lines_processed) override {
    // Recorded before the status is chosen, so a push that fails still counts in `pushes`.
    pushes.push_back({dst, src, proc_idx, num_lines_processed});
    return push_status_at == num_lines_processed ? push_status : 0;
  }
  void term() override { ++term_calls; }

  // Sum of the counted calls. Comparing it before and after a composer call shows that the line
  // scaler was not used; the two requirement getters are not part of it.
  int calls() const {
    return get_out_params_calls + config_calls + static_cast<int>(dyn_calls.size()) +
           static_cast<int>(pushes.size()) + term_calls;
  }

  // Mutable because get_out_params() is const and still has to count.
  mutable int get_out_params_calls = 0;
  int fail_orientation = 0;  // 1 or 2: that get_out_params call fails
  bool force_proposal = false;
  frame_params_t proposal{};
  scale_params_t config_width{};
  scale_params_t config_height{};
  int config_calls = 0;
  int config_status = 0;
  std::vector<dyn_call_t> dyn_calls;
  int dyn_status = 0;
  std::vector<push_call_t> pushes;
  // Line number whose push returns push_status; -1 matches no line, since lines count from 0.
  int push_status_at = -1;
  int push_status = 0;
  int term_calls = 0;

 private:
  // Tries the largest divisor first, so the first hit is the smallest size that suffices: for 480
  // and a desired 160, 120 is too small and 240 is taken. A desired size above `rgb` itself
  // returns false and leaves `out` untouched.
  static bool reach(uint32_t rgb, uint32_t desired, uint32_t& out) {
    for (uint32_t f : {4u, 2u, 1u}) {
      if (rgb / f >= desired) {
        out = rgb / f;
        return true;
      }
    }
    return false;
  }
};

class FakePostProcessor : public PostProcessor {
 public:
  struct call_t {
    void* dst;
    void* src;
    frame_params_t in;
    frame_params_t out;
    int orientation;
  };

  // The default equals the line scaler's output alignment, so the post-processor changes the
  // geometry only in tests that pass something stricter.
  explicit FakePostProcessor(buffer_requirements_t req = {128, 128}) : req_(req) {}
  buffer_requirements_t get_in_buffer_requirements() const override { return req_; }
  buffer_requirements_t get_out_buffer_requirements() const override { return {1, 1}; }
  int process(void* dst, void* src, const frame_params_t& in, const frame_params_t& out,
              const process_params_t& params) override {
    // Keeps the pointers and copies of the geometry but writes no pixels, so `dst` and `src` serve
    // only for address comparison.
    calls.push_back({dst, src, in, out, params.orientation_degrees});
    return status;
  }
  void term() override {}

  std::vector<call_t> calls;
  int status = 0;

 private:
  buffer_requirements_t req_;
};

frame_params_t bayer(uint32_t w, uint32_t h) {
  // The stride is rounded up to the line scaler's 256: a width of 960 gives 1024, which the
  // binding test expects to find in dynamic_config().
  return {{w, h}, (w + 255) & ~255u, h, TARVO_FORMAT_BAYER_RGGB};
}
frame_params_t output(uint32_t w, uint32_t h) { return {{w, h}, w, h, TARVO_FORMAT_RGB888}; }

void expect_geometry(const frame_params_t& g, uint32_t w, uint32_t h, uint32_t stride,
                     uint32_t scanlines) {
  EXPECT_EQ(g.res.width, w);
  EXPECT_EQ(g.res.height, h);
  EXPECT_EQ(g.stride, stride);
  EXPECT_EQ(g.num_scanlines, scanlines);
  EXPECT_EQ(g.format, TARVO_FORMAT_RGB8_PLANAR);
}

// One request with the geometry expected for it. Entry 0 belongs to the output as requested and
// entry 1 to the output with width and height swapped; buf_size is three planes of stride times
// scan lines for the larger of the two.
struct GeometryCase {
  const char* name;
  uint32_t in_w, in_h, out_w, out_h;
  buffer_requirements_t pp_req;
  // Expected entries [0] and [1]: width, height, stride, scan lines.
  uint32_t g0[4];
  uint32_t g1[4];
  size_t buf_size;
};

// One buffer has to hold either orientation, so it is sized for the entry with the larger plane,
// not for the one with more lines. In the last row entry 0 needs 640 x 256 = 163840 bytes per
// plane and entry 1 needs 384 x 384 = 147456, so entry 0 decides although it has fewer scan lines.
TEST(ComposerConfig, SizesBothOrientationsForTheStricterAlignment) {
  const GeometryCase cases[] = {
      // The transposed request needs the taller frame: entry 1 sizes the buffer.
      {"960x720_to_224x160",
       960,
       720,
       224,
       160,
       {128, 128},
       {240, 180, 256, 256},
       {240, 360, 256, 384},
       3 * 256 * 384},
      // A square request gives two equal entries; entry 0 wins the tie.
      {"square",
       960,
       960,
       240,
       240,
       {64, 32},
       {240, 240, 256, 256},
       {240, 240, 256, 256},
       3 * 256 * 256},
      // The post-processor's alignment is the stricter one on the stride.
      {"post_processor_stride_512",
       960,
       720,
       224,
       160,
       {512, 8},
       {240, 180, 512, 256},
       {240, 360, 512, 384},
       3 * 512 * 384},
      // The plain orientation is the larger one.
      {"entry0_larger",
       2560,
       720,
       360,
       180,
       {128, 128},
       {640, 180, 640, 256},
       {320, 360, 384, 384},
       3 * 640 * 256},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLineScaler ls;
    FakePostProcessor pp(c.pp_req);
    StatusLog log;
    RgbNearestScaleComposer composer(log, 1);
    ASSERT_EQ(composer.config(bayer(c.in_w, c.in_h), output(c.out_w, c.out_h), ls, pp),
              TARVO_STATUS_OK);
    // One proposal for each orientation, both fetched at configuration, so that a later change of
    // orientation needs no new buffer.
    EXPECT_EQ(ls.get_out_params_calls, 2);
    expect_geometry(composer.ls_out_params(0), c.g0[0], c.g0[1], c.g0[2], c.g0[3]);
    expect_geometry(composer.ls_out_params(1), c.g1[0], c.g1[1], c.g1[2], c.g1[3]);
    EXPECT_EQ(composer.intmed_buf().size(), c.buf_size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(composer.intmed_buf().get()) % 128, 0u);
    EXPECT_EQ(composer.cur_idx(), -1);
    // The line scaler is configured for the requested size, not for the proposals.
    EXPECT_EQ(ls.config_width.in_dim, c.in_w);
    EXPECT_EQ(ls.config_width.desired_out_dim, c.out_w);
    EXPECT_EQ(ls.config_height.in_dim, c.in_h);
    EXPECT_EQ(ls.config_height.desired_out_dim, c.out_h);
    EXPECT_EQ(ls.config_width.direction, ScaleDirection::SCALE_UP);
    EXPECT_EQ(ls.config_height.direction, ScaleDirection::SCALE_UP);
  }
}

// A large intermediate frame (1 MiB or more) is put on a huge-page mapping where the system makes
// them, a small one stays on the heap; both keep the stride alignment.
TEST(ComposerConfig, LargeIntermediateFrameOnHugePages) {
  // Finds out whether this machine grants huge pages at all; only the null test on `base` is used
  // after the unmapping. The expectation below then holds on systems with and without them.
  const Tarvo::PageMapping probe = Tarvo::map_huge_pages(1);
  Tarvo::unmap_pages(probe);
  const struct {
    uint32_t in_w, in_h, out_w, out_h;
    bool large;
  } cases[] = {{1920, 1080, 540, 540, true}, {960, 720, 224, 160, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.out_w << "x" << c.out_h);
    FakeLineScaler ls;
    FakePostProcessor pp({128, 1});
    StatusLog log;
    RgbNearestScaleComposer composer(log, 1);
    ASSERT_EQ(composer.config(bayer(c.in_w, c.in_h), output(c.out_w, c.out_h), ls, pp),
              TARVO_STATUS_OK);
    const AlignedBuffer<unsigned char>& buf = composer.intmed_buf();
    // Guards the table itself. 1920x1080 for 540x540 gives 960x540, padded to 1024 x 640, and
    // three planes make 1966080 bytes, above the 1048576 limit; the small row needs 3 x 256 x 384
    // = 294912.
    ASSERT_EQ(buf.size() >= (size_t{1} << 20), c.large);
    EXPECT_EQ(buf.mapped(), c.large && probe.base != nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buf.get()) % 128, 0u);
    composer.term();
    // term() has to give the mapping back; for the small row this was false already.
    EXPECT_FALSE(composer.intmed_buf().mapped());
  }
}

TEST(ComposerConfig, FailuresNameTheirCause) {
  // Either orientation failing fails, and both proposals are always asked for.
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    FakeLineScaler ls;
    ls.fail_orientation = failing;
    FakePostProcessor pp;
    StatusLog log;
    RgbNearestScaleComposer composer(log, 1);
    EXPECT_EQ(composer.config(bayer(960, 720), output(224, 160), ls, pp),
              TARVO_STATUS_UNREACHABLE_SIZE);
    // A failure of the first proposal must not skip the second, hence at least two calls even when
    // `failing` is 1.
    EXPECT_GE(ls.get_out_params_calls, 2);
    // The line scaler must not be configured for a size that was found unreachable.
    EXPECT_EQ(ls.config_calls, 0);
    EXPECT_EQ(log.status().config_status, TARVO_STATUS_UNREACHABLE_SIZE);
  }
  // Each row changes one thing in a request for 960x720 to 224x160 that would otherwise succeed;
  // config_status is what the fake line scaler returns from config().
  struct Case {
    const char* name;
    uint32_t in_h, out_w;
    bool empty_proposal;
    int config_status;
    int expected;
  };
  const Case cases[] = {
      // A height that two lines per call never complete.
      {"odd_height", 721, 224, false, 0, TARVO_STATUS_BAD_SIZE},
      {"zero_output_width", 720, 0, false, 0, TARVO_STATUS_BAD_SIZE},
      {"empty_proposals", 720, 224, true, 0, TARVO_STATUS_STAGE_FAILED},
      {"line_scaler_config_fails", 720, 224, false, 7, TARVO_STATUS_STAGE_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLineScaler ls;
    ls.force_proposal = c.empty_proposal;
    ls.proposal = {{0, 0}, 0, 0, TARVO_FORMAT_RGB8_PLANAR};
    ls.config_status = c.config_status;
    FakePostProcessor pp;
    StatusLog log;
    RgbNearestScaleComposer composer(log, 1);
    EXPECT_EQ(composer.config(bayer(960, c.in_h), output(c.out_w, 160), ls, pp), c.expected);
    EXPECT_EQ(log.status().config_status, c.expected);
    EXPECT_STRNE(log.message(), "");
    // Not configured: a call reaches no stage.
    const int before = ls.calls();
    // The null pointers do no harm here because the missing configuration is reported before any
    // stage is called.
    EXPECT_EQ(composer.process_lines(nullptr, nullptr, {0, 0, 0}), TARVO_STATUS_NOT_CONFIGURED);
    EXPECT_EQ(ls.calls(), before);
  }
  if (kHaveAllocFail) {
    SCOPED_TRACE("allocation fails");
    FakeLineScaler ls;
    FakePostProcessor pp;
    StatusLog log;
    RgbNearestScaleComposer composer(log, 1);
    // Armed after the fakes, the log and the composer exist, so that the failure falls into
    // config() and not into their construction.
    alloc_fail::ScopedFailure fail(1);
    EXPECT_EQ(composer.config(bayer(960, 720), output(224, 160), ls, pp),
              TARVO_STATUS_OUT_OF_MEMORY);
    // The buffer comes before the line scaler's configuration, so running out of memory leaves the
    // line scaler untouched.
    EXPECT_EQ(ls.config_calls, 0);
  }
}

TEST(ComposerConfig, FramesBeyond32BitsAreRefusedNotAllocatedShort) {
  struct Case {
    const char* name;
    uint32_t w, h;
  };
  const Case cases[] = {
      // 3 planes of 65536 x 32768 bytes are 6 GiB; 65536 x 65536 wraps to 0 in 32 bits.
      {"three_planes_overflow", 65536, 32768},
      {"one_plane_wraps_to_zero", 65536, 65536},
      // The stride rounded up to 128 wraps to 0 in 32 bits.
      {"stride_rounding_wraps", 0xFFFFFFF0u, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLineScaler ls;
    // Sizes like these cannot come out of the fake's own search for a 960x720 input, so they are
    // forced.
    ls.force_proposal = true;
    ls.proposal = {{c.w, c.h}, c.w, c.h, TARVO_FORMAT_RGB8_PLANAR};
    FakePostProcessor pp;
    StatusLog log;
    RgbNearestScaleComposer composer(log, 1);
    // Reset just before config(), so that the count covers its allocations and not those of the
    // setup.
    alloc_fail::reset_count();
    EXPECT_EQ(composer.config(bayer(960, 720), output(224, 160), ls, pp),
              TARVO_STATUS_SIZE_OVERFLOW);
    if (kHaveAllocFail) {
      // The size must be refused before anything is allocated; a request made with a wrapped size
      // could succeed and leave a buffer far too short.
      EXPECT_EQ(alloc_fail::count(), 0u);
    }
    EXPECT_EQ(composer.intmed_buf().get(), nullptr);
    EXPECT_EQ(ls.config_calls, 0);
  }
}

// A configured composer with its fakes and one set of buffers. The member order matters: the log
// has to exist before the composer is built with it, and the composer is destroyed before the log
// and the stages.
struct Pipeline {
  FakeLineScaler ls;
  FakePostProcessor pp;
  StatusLog log;
  // Two workers: a frame may use either, but only one.
  RgbNearestScaleComposer composer{log, 2};
  unsigned char dst[16];
  // Delivered lines start on the line scaler's alignment of 256.
  alignas(256) unsigned char src[512];

  Pipeline(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h) {
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor. A failed configuration therefore shows up here and again in the
    // pushes that follow.
    EXPECT_EQ(composer.config(bayer(in_w, in_h), output(out_w, out_h), ls, pp), TARVO_STATUS_OK);
  }
  // Sends one pair of lines. A null `source` selects the member `src`, so a null pointer cannot
  // reach the composer this way; note too that the composer takes proc_idx before the line.
  int push(int line, int orientation, int proc_idx = 0, void* source = nullptr) {
    return composer.process_lines(dst, source != nullptr ? source : src,
                                  {proc_idx, line, orientation});
  }
  void frame(int orientation = 0) {
    for (int line = 0; line < 720; line += 2) ASSERT_EQ(push(line, orientation), 0) << line;
  }
};

TEST(ComposerProcessLines, FrameOf720LinesPostProcessesOnceAtTheLastPair) {
  Pipeline p(960, 720, 224, 160);
  for (int frame = 0; frame < 2; ++frame) p.frame();
  // Two frames of 360 pairs.
  ASSERT_EQ(p.ls.pushes.size(), 720u);
  for (size_t i = 0; i < p.ls.pushes.size(); ++i) {
    // The line scaler gets the start of the intermediate buffer on each push, not an advancing
    // pointer; the line number tells it where it is.
    EXPECT_EQ(p.ls.pushes[i].dst, p.composer.intmed_buf().get());
    EXPECT_EQ(p.ls.pushes[i].src, p.src);
    EXPECT_EQ(p.ls.pushes[i].num_lines_processed, static_cast<int>(2 * (i % 360)));
  }
  // Bound once per frame, even though the orientation did not change between the two.
  EXPECT_EQ(p.ls.dyn_calls.size(), 2u);
  ASSERT_EQ(p.pp.calls.size(), 2u);
  EXPECT_EQ(p.pp.calls[0].dst, p.dst);
  EXPECT_EQ(p.pp.calls[0].src, p.composer.intmed_buf().get());
  expect_geometry(p.pp.calls[0].in, 240, 180, 256, 256);
  EXPECT_EQ(p.pp.calls[0].out.res.width, 224u);
  EXPECT_EQ(p.pp.calls[0].out.res.height, 160u);
  EXPECT_EQ(p.pp.calls[0].out.format, TARVO_FORMAT_RGB888);
  EXPECT_EQ(p.log.status().frames_reported, 2u);
  EXPECT_EQ(p.log.status().frames_dropped, 0u);
}

TEST(ComposerProcessLines, OrientationAtTheFirstPairBindsTheFrame) {
  struct Case {
    int orientation;
    int idx;
  };
  // Taken modulo 360 on the host's unsigned value: 4294967130 (90 modulo 360) arrives as -166.
  const Case cases[] = {{0, 0}, {90, 1}, {180, 0}, {270, 1}, {-166, 1}, {450, 1}};
  // 0 and 180 use entry 0, 90 and 270 use entry 1. The negative row fails if the remainder is
  // taken on the signed value: -166 is no multiple of 90, while 4294967130 = 360 x 11930464 + 90.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    Pipeline p(960, 720, 224, 160);
    // A single push is enough to bind the line scaler; the counts checked after the whole frame
    // show that no later line binds it again.
    ASSERT_EQ(p.push(0, c.orientation), 0);
    EXPECT_EQ(p.composer.cur_idx(), c.idx);
    ASSERT_EQ(p.ls.dyn_calls.size(), 1u);
    EXPECT_EQ(p.ls.dyn_calls[0].input.res.width, 960u);
    EXPECT_EQ(p.ls.dyn_calls[0].input.stride, 1024u);
    EXPECT_EQ(p.ls.dyn_calls[0].output.num_scanlines, c.idx == 0 ? 256u : 384u);
    for (int line = 2; line < 720; line += 2) ASSERT_EQ(p.push(line, c.orientation), 0);
    EXPECT_EQ(p.ls.dyn_calls.size(), 1u);
    ASSERT_EQ(p.pp.calls.size(), 1u);
    expect_geometry(p.pp.calls[0].in, 240, c.idx == 0 ? 180 : 360, 256, c.idx == 0 ? 256 : 384);
    // The post-processor gets the angle as the host gave it, not reduced: 450 arrives as 450.
    EXPECT_EQ(p.pp.calls[0].orientation, c.orientation);
  }
}

// Each row damages the first frame at line 200; the refused call reaches no stage, the rest of
// the frame is ignored, nothing is post-processed, and the next frame runs as usual.
TEST(ComposerProcessLines, ADamagedFrameReachesNoStageAgainUntilLineZero) {
  // Aligned to 256 itself, so that off_grid + 128 is certain to miss the required 256 alignment
  // while still being 128-aligned.
  alignas(256) static unsigned char off_grid[512];
  struct Case {
    const char* name;
    int line, orientation, proc_idx;
    void* source;  // null: the pipeline's aligned lines
    bool null_source;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"skipped_pair", 202, 0, 0, nullptr, false, TARVO_STATUS_LINE_OUT_OF_ORDER,
       "line 202 arrived after line 198"},
      {"repeated_pair", 198, 0, 0, nullptr, false, TARVO_STATUS_LINE_OUT_OF_ORDER,
       "line 198 arrived after line 198"},
      {"odd_line", 201, 0, 0, nullptr, false, TARVO_STATUS_LINE_REFUSED, "line 201 does not"},
      {"past_the_frame", 720, 0, 0, nullptr, false, TARVO_STATUS_LINE_REFUSED, "line 720 does"},
      {"null_source", 200, 0, 0, nullptr, true, TARVO_STATUS_LINE_REFUSED,
       "line 200 arrived with a null source"},
      {"misaligned_source", 200, 0, 0, off_grid + 128, false, TARVO_STATUS_LINE_REFUSED,
       "the source of line 200"},
      {"idx_changed", 200, 0, 1, nullptr, false, TARVO_STATUS_LINE_REFUSED,
       "line 200 came with idx 1, the frame began with idx 0"},
      {"idx_of_no_worker", 200, 0, 2, nullptr, false, TARVO_STATUS_LINE_REFUSED,
       "line 200 came with idx 2, which names no worker (there are 2)"},
      {"orientation_changed", 200, 90, 0, nullptr, false, TARVO_STATUS_ROTATION_CHANGED,
       "line 200 came with orientation 90, the frame began with orientation 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipeline p(960, 720, 224, 160);
    for (int line = 0; line < 200; line += 2) ASSERT_EQ(p.push(line, 0), 0);
    const size_t pushes = p.ls.pushes.size();
    // The null source has to bypass push(), which would replace it by the pipeline's own lines.
    const int status = c.null_source
                           ? p.composer.process_lines(p.dst, nullptr, {c.proc_idx, c.line, 0})
                           : p.push(c.line, c.orientation, c.proc_idx, c.source);
    EXPECT_EQ(status, c.status);
    // rfind() with position 0 can match only at the start, so this is a prefix test: 0 on a match,
    // npos otherwise.
    EXPECT_EQ(std::string(p.log.message()).rfind(c.message, 0), 0u) << p.log.message();
    // These lines are in order and well formed, yet they must not revive the frame; their return
    // values are left unchecked.
    for (int line = 200; line < 720; line += 2) p.push(line, 0);
    EXPECT_EQ(p.ls.pushes.size(), pushes);
    EXPECT_TRUE(p.pp.calls.empty());
    // The first cause survives the 260 ignored calls that followed it.
    EXPECT_EQ(p.log.status().frame_status, c.status);
    // Counted per frame, not per refused call.
    EXPECT_EQ(p.log.status().frames_dropped, 1u);
    p.frame();
    EXPECT_EQ(p.pp.calls.size(), 1u);
    // A good frame clears the status, but the earlier drop stays in the count.
    EXPECT_EQ(p.log.status().frame_status, TARVO_STATUS_OK);
    EXPECT_EQ(p.log.status().frames_reported, 1u);
    EXPECT_EQ(p.log.status().frames_dropped, 1u);
  }
}

TEST(ComposerProcessLines, LineZeroAbandonsAnOpenFrameAndAnOddAngleNeverStartsOne) {
  Pipeline p(960, 720, 224, 160);
  for (int line = 0; line < 300; line += 2) ASSERT_EQ(p.push(line, 0), 0);
  // Accepted although a frame is open: the old frame is dropped and this push already belongs to
  // the new one. The status still reports the abandonment at this point.
  ASSERT_EQ(p.push(0, 0), 0);
  EXPECT_EQ(p.log.status().frame_status, TARVO_STATUS_FRAME_ABANDONED);
  EXPECT_STREQ(p.log.message(), "the frame was abandoned after line 298: a new frame began");
  for (int line = 2; line < 720; line += 2) ASSERT_EQ(p.push(line, 0), 0);
  // Only the second frame reached its last pair; the abandoned one was never post-processed.
  EXPECT_EQ(p.pp.calls.size(), 1u);

  // 45 degrees: refused at line 0 before the line scaler is bound or given the lines.
  const size_t dyn = p.ls.dyn_calls.size();
  const size_t pushes = p.ls.pushes.size();
  EXPECT_EQ(p.push(0, 45), TARVO_STATUS_ROTATION_NOT_QUARTER_TURN);
  for (int line = 2; line < 720; line += 2) p.push(line, 45);
  EXPECT_EQ(p.ls.dyn_calls.size(), dyn);
  EXPECT_EQ(p.ls.pushes.size(), pushes);
  EXPECT_EQ(p.pp.calls.size(), 1u);
  EXPECT_STREQ(p.log.message(), "orientation 45 at line 0 is not a multiple of 90 degrees");
  const tarvo_app_status_t st = p.log.status();
  EXPECT_EQ(st.frame_status, TARVO_STATUS_ROTATION_NOT_QUARTER_TURN);
  EXPECT_EQ(st.frames_reported, 1u);
  // The abandoned frame and the one at 45 degrees.
  EXPECT_EQ(st.frames_dropped, 2u);
}

TEST(ComposerProcessLines, StageFailuresDropTheFrame) {
  {
    SCOPED_TRACE("dynamic_config fails: the previous binding stays");
    Pipeline p(960, 720, 224, 160);
    ASSERT_EQ(p.push(0, 90), 0);
    // Set only after a frame has been bound at 90 degrees, so that there is an earlier binding,
    // entry 1, to be kept.
    p.ls.dyn_status = 2;
    EXPECT_EQ(p.push(0, 0), TARVO_STATUS_STAGE_FAILED);
    EXPECT_EQ(p.composer.cur_idx(), 1);
    EXPECT_EQ(p.ls.pushes.size(), 1u);
  }
  {
    SCOPED_TRACE("failed push mid-frame: the rest of the frame is not pushed");
    Pipeline p(960, 720, 224, 160);
    p.ls.push_status_at = 100;
    p.ls.push_status = 5;
    for (int line = 0; line < 100; line += 2) ASSERT_EQ(p.push(line, 0), 0);
    EXPECT_EQ(p.push(100, 0), TARVO_STATUS_STAGE_FAILED);
    EXPECT_STREQ(p.log.message(), "the line scaler failed on line 100 (status 5)");
    for (int line = 102; line < 720; line += 2) p.push(line, 0);
    EXPECT_EQ(p.ls.pushes.size(), 51u);
    EXPECT_TRUE(p.pp.calls.empty());
  }
  {
    SCOPED_TRACE("post-processor fails");
    Pipeline p(960, 720, 224, 160);
    p.pp.status = 9;
    for (int line = 0; line < 718; line += 2) ASSERT_EQ(p.push(line, 0), 0);
    // The post-processor runs inside the push of the last pair, so its failure comes back from
    // that call and the frame counts as dropped, not reported.
    EXPECT_EQ(p.push(718, 0), TARVO_STATUS_STAGE_FAILED);
    EXPECT_EQ(p.log.status().frames_reported, 0u);
    EXPECT_EQ(p.log.status().frames_dropped, 1u);
    // The frame has ended: the next one begins at line 0 as usual.
    p.pp.status = 0;
    p.frame();
    EXPECT_EQ(p.log.status().frames_reported, 1u);
  }
}

TEST(ComposerProcessLines, CallsWithoutAFrameReachNoStage) {
  Pipeline p(960, 720, 224, 160);
  // A frame that was never started.
  EXPECT_EQ(p.push(2, 0), TARVO_STATUS_LINE_OUT_OF_ORDER);
  EXPECT_STREQ(p.log.message(), "line 2 arrived with no frame begun; a frame begins at line 0");
  EXPECT_TRUE(p.ls.pushes.empty());
  EXPECT_TRUE(p.ls.dyn_calls.empty());
  EXPECT_TRUE(p.pp.calls.empty());
  // After term nothing is configured any more.
  ASSERT_EQ(p.push(0, 0), 0);
  p.composer.term();
  EXPECT_EQ(p.composer.cur_idx(), -1);
  EXPECT_EQ(p.composer.intmed_buf().get(), nullptr);
  const int before = p.ls.calls();
  EXPECT_EQ(p.push(0, 0), TARVO_STATUS_NOT_CONFIGURED);
  EXPECT_EQ(p.ls.calls(), before);
  EXPECT_EQ(p.ls.term_calls, 0);  // the stages are terminated by their owner
}

}  // namespace
}  // namespace Tarvo
