// SPDX-License-Identifier: Apache-2.0
// The whole-frame converter against the streaming pipeline, both driven through their C entry
// points in the same process: the same bytes for every order, factor pair, rotation and output
// format, whatever the stride and alignment of the frame and the output. Then custom tables
// against the white-balance and gamma formula, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "convert/frame_converter.h"
#include "convert_support.h"
#include "reference/default_tables_ref.h"
#include "reference/kernels_ref.h"
#include "reference/post_proc_ref.h"
#include "test_random.h"

extern "C" int tarvo_convert_header_c_check(void);

namespace {

using namespace convert_test;

TEST(Converter, HeaderCompilesAsC) { EXPECT_EQ(tarvo_convert_header_c_check(), 0); }

const tarvo_format_t kOrders[] = {TARVO_FORMAT_BAYER_BGGR, TARVO_FORMAT_BAYER_RGGB,
                                  TARVO_FORMAT_BAYER_GRBG, TARVO_FORMAT_BAYER_GBRG};
const tarvo_format_t kOutFormats[] = {TARVO_FORMAT_RGB888, TARVO_FORMAT_RGB8_PLANAR};
const uint32_t kRotations[] = {0, 90, 180, 270};

// How a frame and its output lie in memory.
struct Placement {
  const char* name;
  int stride_kind;  // 0: width rounded up to 256; 1: packed; 2: width + 1; 3: 256 past 0's
  size_t offset;    // of the frame from a 128-byte boundary
  Edge edge;        // what lies past the frame's last byte
  size_t out_offset;
};

const Placement kPlacements[] = {
    {"aligned, stride a multiple of 256, frame ending its allocation", 0, 0, Edge::kHeapEnd, 0},
    {"packed rows, both pointers off by 1", 1, 1, Edge::kCanaries, 1},
    {"odd stride, frame off by 67, output off by 3", 2, 67, Edge::kCanaries, 3},
    {"padded stride, frame ending at a protected page", 3, 0, Edge::kGuardPage, 64},
    // The lines of these are read in place: the kernels' reach past a line must stop at the
    // frame's last byte.
    {"packed rows, frame ending at a protected page", 1, 0, Edge::kGuardPage, 0},
    {"odd stride, frame off by 5 and ending its allocation", 2, 5, Edge::kHeapEnd, 0},
};
constexpr size_t kNumPlacements = sizeof kPlacements / sizeof kPlacements[0];

size_t stride_of(int kind, uint32_t width) {
  const size_t w256 = (static_cast<size_t>(width) + 255) & ~size_t{255};
  switch (kind) {
    case 0:
      return w256;
    case 1:
      return width;
    case 2:
      return width + 1;
    default:
      return w256 + 256;
  }
}

bool quick() { return std::getenv("TARVO_TEST_QUICK") != nullptr; }

struct SizeCase {
  uint32_t in_w, in_h, out_w, out_h;
};

// Runs one configuration through both paths at every rotation, the placement changing from
// rotation to rotation; `variant` picks the first placement.
void expect_same_as_streaming(const std::vector<uint8_t>& samples, const SizeCase& c,
                              tarvo_format_t order, tarvo_format_t out_fmt, size_t variant,
                              uint32_t threads = 1) {
  Converter conv =
      make_converter(converter_config(c.in_w, c.in_h, order, c.out_w, c.out_h, out_fmt, threads));
  ASSERT_NE(conv, nullptr);
  ASSERT_EQ(tarvo_converter_output_size(conv.get()), 3u * c.out_w * c.out_h);
  for (size_t r = 0; r < 4; ++r) {
    const uint32_t rotation = kRotations[r];
    const Placement& p = kPlacements[(variant + r) % kNumPlacements];
    SCOPED_TRACE(testing::Message() << "rotation " << rotation << ", " << p.name);
    const std::vector<uint8_t> expected =
        stream_frame(samples.data(), c.in_w, c.in_h, order, c.out_w, c.out_h, out_fmt, rotation);
    ASSERT_FALSE(expected.empty()) << "the streaming path refused the configuration";
    const Frame f = place_frame(samples.data(), c.in_w, c.in_h, stride_of(p.stride_kind, c.in_w),
                                p.offset, p.edge);
    const std::vector<uint8_t> got = convert(conv.get(), f, rotation, p.out_offset);
    ASSERT_EQ(got.size(), expected.size());
    ASSERT_TRUE(got == expected);
  }
}

TEST(Converter, MatchesStreamingOnRandomFrames) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  // 384 x 384 reaches 192, 96 and 48 on both axes: every factor pair (2, 4, 8 along a line,
  // 1, 2, 4 across) at rotation 0, and under a quarter turn too. The rest add a final resize
  // and widths that are not multiples of 256.
  std::vector<SizeCase> cases;
  for (uint32_t w : {192u, 96u, 48u}) {
    for (uint32_t h : {192u, 96u, 48u}) cases.push_back({384, 384, w, h});
  }
  cases.push_back({640, 480, 100, 60});  // 8/4, transposed 4/2, then a resize
  cases.push_back({970, 300, 120, 50});  // only the plain demosaic divides 970
  cases.push_back({384, 384, 150, 70});  // 2/2, transposed 4/1, then a resize
  cases.push_back({256, 64, 30, 30});    // 32 RGB lines: the windows clamp at both ends
  // Filtered kernels on lines of 8 mod 16 bytes: their last line must not be read past its end.
  cases.push_back({392, 392, 98, 98});  // 4/2
  cases.push_back({392, 392, 49, 49});  // 8/4
  // Lines shorter than the plain demosaic's 256-byte reach, and than the filtered kernels'
  // 16-byte one: a packed frame's last pairs are staged.
  cases.push_back({96, 96, 48, 48});  // 2/1
  cases.push_back({72, 72, 9, 9});    // 8/4
  size_t variant = 0;
  for (const SizeCase& c : cases) {
    std::vector<uint8_t> samples(static_cast<size_t>(c.in_w) * c.in_h);
    fill_random(samples.data(), samples.size(), rng);
    for (tarvo_format_t order : kOrders) {
      for (tarvo_format_t out_fmt : kOutFormats) {
        SCOPED_TRACE(testing::Message()
                     << c.in_w << "x" << c.in_h << " -> " << c.out_w << "x" << c.out_h << ", order "
                     << static_cast<int>(order) << ", out " << static_cast<int>(out_fmt));
        expect_same_as_streaming(samples, c, order, out_fmt, variant++);
        if (quick()) break;
      }
    }
  }
}

TEST(Converter, MatchesStreamingOnTheBuiltinScene) {
  uint32_t w = 0, h = 0;
  const std::vector<uint8_t> samples = builtin_samples(w, h);
  // 4/2 and 8/4 at rotation 0 (and their transposed pairs), and a square crop size.
  const SizeCase cases[] = {{w, h, w / 4, h / 4}, {w, h, w / 8, h / 8}, {w, h, 224, 224}};
  size_t variant = 0;
  for (const SizeCase& c : cases) {
    for (tarvo_format_t out_fmt : kOutFormats) {
      SCOPED_TRACE(testing::Message()
                   << c.out_w << "x" << c.out_h << ", out " << static_cast<int>(out_fmt));
      expect_same_as_streaming(samples, c, TARVO_FORMAT_BAYER_BGGR, out_fmt, variant++);
    }
  }
}

TEST(Converter, EveryPostProcessingCodePathGivesTheSameBytes) {
  std::mt19937_64 rng(test_seed());
  const SizeCase c{640, 480, 100, 60};
  std::vector<uint8_t> samples(c.in_w * c.in_h);
  fill_random(samples.data(), samples.size(), rng);
  const Frame f = place_frame(samples.data(), c.in_w, c.in_h, c.in_w, 0, Edge::kCanaries);
  for (tarvo_format_t out_fmt : kOutFormats) {
    const tarvo_converter_config_t cfg =
        converter_config(c.in_w, c.in_h, TARVO_FORMAT_BAYER_GRBG, c.out_w, c.out_h, out_fmt, 1);
    for (uint32_t rotation : kRotations) {
      const std::vector<uint8_t> expected =
          stream_frame(samples.data(), c.in_w, c.in_h, TARVO_FORMAT_BAYER_GRBG, c.out_w, c.out_h,
                       out_fmt, rotation);
      for (int path = 0; path < Tarvo::RgbPlanarProcessor::kCodePaths; ++path) {
        std::unique_ptr<Tarvo::FrameConverter> conv;
        ASSERT_EQ(Tarvo::FrameConverter::create(cfg, conv), TARVO_STATUS_OK);
        if (!conv->select_post_code_path(path)) continue;
        SCOPED_TRACE(testing::Message() << "path " << path << ", rotation " << rotation);
        std::vector<uint8_t> got(conv->output_size());
        ASSERT_EQ(conv->run(f.block->data(), f.stride, rotation, got.data(), got.size()),
                  TARVO_STATUS_OK);
        EXPECT_TRUE(got == expected);
      }
    }
  }
}

// Channel (0 red, 1 green, 2 blue) of output byte i.
int channel_of(size_t i, tarvo_format_t out_fmt, size_t pixels) {
  return out_fmt == TARVO_FORMAT_RGB888 ? static_cast<int>(i % 3) : static_cast<int>(i / pixels);
}

TEST(Converter, CustomTablesFollowTheWhiteBalanceAndGammaFormula) {
  std::mt19937_64 rng(test_seed());
  const SizeCase c{384, 384, 100, 90};
  std::vector<uint8_t> samples(c.in_w * c.in_h);
  fill_random(samples.data(), samples.size(), rng);
  const Frame f = place_frame(samples.data(), c.in_w, c.in_h, c.in_w, 5, Edge::kCanaries);

  // Identity tables leave the resized, rotated intermediate frame; the tables act on each byte
  // of it alone, so every other output is that frame through the formula.
  const IdentityTables identity_tables;
  // Subtraction below 0, shifts from 0 to past 32, additions that clamp at 255.
  const tarvo_white_balance_t custom_wb[3] = {{16, 9, 200, 7}, {0, 250, 3, 0}, {40, 0, 255, 40}};
  std::vector<uint8_t> custom_gamma(3 * 256);
  fill_random(custom_gamma.data(), custom_gamma.size(), rng);
  Tarvo::white_balance_params_t wb[3], default_wb[3];
  Tarvo::gamma_correction_params_t gamma[3], default_gamma[3];
  for (int p = 0; p < 3; ++p) {
    wb[p] = {custom_wb[p].sub, custom_wb[p].add, custom_wb[p].gain, custom_wb[p].shift};
    std::memcpy(gamma[p].lut, custom_gamma.data() + 256 * p, 256);
  }
  tarvo_ref::default_tables(default_wb, default_gamma);

  for (tarvo_format_t out_fmt : kOutFormats) {
    tarvo_converter_config_t cfg =
        converter_config(c.in_w, c.in_h, TARVO_FORMAT_BAYER_RGGB, c.out_w, c.out_h, out_fmt, 1);
    const Converter plain = make_converter(cfg);
    cfg.white_balance = identity_tables.wb;
    cfg.gamma = identity_tables.gamma;
    const Converter identity = make_converter(cfg);
    cfg.white_balance = custom_wb;
    cfg.gamma = custom_gamma.data();
    const Converter custom = make_converter(cfg);
    ASSERT_TRUE(plain && identity && custom);
    const size_t pixels = static_cast<size_t>(c.out_w) * c.out_h;
    for (uint32_t rotation : kRotations) {
      SCOPED_TRACE(testing::Message()
                   << "out " << static_cast<int>(out_fmt) << ", rotation " << rotation);
      const std::vector<uint8_t> base = convert(identity.get(), f, rotation);
      const std::vector<uint8_t> got = convert(custom.get(), f, rotation);
      const std::vector<uint8_t> defaults = convert(plain.get(), f, rotation);
      ASSERT_EQ(base.size(), 3 * pixels);
      ASSERT_EQ(got.size(), base.size());
      ASSERT_EQ(defaults.size(), base.size());
      size_t bad = 0, bad_default = 0;
      for (size_t i = 0; i < base.size(); ++i) {
        const int ch = channel_of(i, out_fmt, pixels);
        bad += got[i] != tarvo_ref::wb_gamma(base[i], wb[ch], gamma[ch]);
        bad_default +=
            defaults[i] != tarvo_ref::wb_gamma(base[i], default_wb[ch], default_gamma[ch]);
      }
      EXPECT_EQ(bad, 0u);
      EXPECT_EQ(bad_default, 0u);
    }
  }
}

// 1920 x 1080 to 960 x 540 is the plain demosaic at 0 and 180 degrees; a quarter turn would
// need 1080 columns from 540 lines. The streaming path refuses such a size, the converter runs
// the orientation it can reach.
TEST(Converter, RunsTheOneReachableOrientation) {
  std::mt19937_64 rng(test_seed());
  const uint32_t w = 1920, h = 1080;
  std::vector<uint8_t> samples(w * h);
  fill_random(samples.data(), samples.size(), rng);
  const Frame f = place_frame(samples.data(), w, h, w, 0, Edge::kGuardPage);
  const IdentityTables identity_tables;
  tarvo_converter_config_t cfg =
      converter_config(w, h, TARVO_FORMAT_BAYER_GBRG, w / 2, h / 2, TARVO_FORMAT_RGB8_PLANAR, 1);
  cfg.white_balance = identity_tables.wb;
  cfg.gamma = identity_tables.gamma;
  const Converter conv = make_converter(cfg);
  ASSERT_NE(conv, nullptr);
  EXPECT_TRUE(stream_frame(samples.data(), w, h, TARVO_FORMAT_BAYER_GBRG, w / 2, h / 2,
                           TARVO_FORMAT_RGB8_PLANAR, 0)
                  .empty());

  std::vector<uint8_t> out(tarvo_converter_output_size(conv.get()), 0xCD);
  for (uint32_t rotation : {90u, 270u, 450u}) {
    EXPECT_EQ(tarvo_converter_run(conv.get(), f.block->data(), w, rotation, out.data(), out.size()),
              TARVO_STATUS_UNREACHABLE_SIZE);
  }
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xCD; }));

  // With identity tables the planes are the demosaiced samples; at 180 degrees (and 540,
  // another half turn) the same pixels in the opposite order.
  const std::vector<uint8_t> up = convert(conv.get(), f, 0);
  const std::vector<uint8_t> down = convert(conv.get(), f, 540);
  ASSERT_EQ(up.size(), 3u * (w / 2) * (h / 2));
  ASSERT_EQ(down.size(), up.size());
  const size_t plane = static_cast<size_t>(w / 2) * (h / 2);
  size_t bad = 0, bad_turned = 0;
  // The model reads whole vectors of each line: copies with room for them.
  std::vector<uint8_t> line0(w + 256), line1(w + 256);
  for (uint32_t y = 0; y < h / 2; ++y) {
    std::memcpy(line0.data(), f.row(2 * y), w);
    std::memcpy(line1.data(), f.row(2 * y + 1), w);
    const kernels_ref::Rows rows =
        kernels_ref::hls_ref(2, TARVO_FORMAT_BAYER_GBRG, line0.data(), line1.data(), w);
    for (int p = 0; p < 3; ++p) {
      for (uint32_t x = 0; x < w / 2; ++x) {
        const uint8_t v = rows.plane[p][x];
        bad += up[p * plane + y * (w / 2) + x] != v;
        bad_turned += down[p * plane + (h / 2 - 1 - y) * (w / 2) + (w / 2 - 1 - x)] != v;
      }
    }
  }
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(bad_turned, 0u);
}

TEST(Converter, RefusesBadConfigurations) {
  const tarvo_converter_config_t good =
      converter_config(640, 480, TARVO_FORMAT_BAYER_BGGR, 160, 120, TARVO_FORMAT_RGB888, 1);
  struct Bad {
    const char* what;
    void (*edit)(tarvo_converter_config_t&);
    int32_t status;
  };
  const Bad cases[] = {
      {"odd width", [](tarvo_converter_config_t& c) { c.in_width = 641; }, TARVO_STATUS_BAD_SIZE},
      {"odd height", [](tarvo_converter_config_t& c) { c.in_height = 479; }, TARVO_STATUS_BAD_SIZE},
      {"zero width", [](tarvo_converter_config_t& c) { c.in_width = 0; }, TARVO_STATUS_BAD_SIZE},
      {"zero output height", [](tarvo_converter_config_t& c) { c.out_height = 0; },
       TARVO_STATUS_BAD_SIZE},
      {"RGB input", [](tarvo_converter_config_t& c) { c.in_format = TARVO_FORMAT_RGB888; },
       TARVO_STATUS_UNSUPPORTED_INPUT_FORMAT},
      {"Bayer output", [](tarvo_converter_config_t& c) { c.out_format = TARVO_FORMAT_BAYER_RGGB; },
       TARVO_STATUS_UNSUPPORTED_OUTPUT_FORMAT},
      {"output above the input on both orientations",
       [](tarvo_converter_config_t& c) {
         c.out_width = 400;
         c.out_height = 400;
       },
       TARVO_STATUS_UNREACHABLE_SIZE},
      {"too many threads", [](tarvo_converter_config_t& c) { c.num_threads = 100000; },
       TARVO_STATUS_BAD_ARGUMENT},
      {"a width beyond the library's arithmetic",
       [](tarvo_converter_config_t& c) { c.out_width = 1u << 31; }, TARVO_STATUS_SIZE_OVERFLOW},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.what);
    tarvo_converter_config_t cfg = good;
    b.edit(cfg);
    tarvo_converter_t* const sentinel = reinterpret_cast<tarvo_converter_t*>(&cfg);
    tarvo_converter_t* c = sentinel;
    EXPECT_EQ(tarvo_converter_create(&cfg, &c), b.status);
    EXPECT_EQ(c, sentinel);
  }
  tarvo_converter_t* c = nullptr;
  EXPECT_EQ(tarvo_converter_create(nullptr, &c), TARVO_STATUS_NULL_ARGUMENT);
  EXPECT_EQ(tarvo_converter_create(&good, nullptr), TARVO_STATUS_NULL_ARGUMENT);
  EXPECT_EQ(tarvo_converter_output_size(nullptr), 0u);
  tarvo_converter_destroy(nullptr);
}

TEST(Converter, RefusedRunsWriteNothing) {
  const uint32_t w = 640, h = 480;
  const Converter conv = make_converter(
      converter_config(w, h, TARVO_FORMAT_BAYER_BGGR, 160, 120, TARVO_FORMAT_RGB8_PLANAR, 2));
  ASSERT_NE(conv, nullptr);
  const size_t size = tarvo_converter_output_size(conv.get());
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h, 7);
  std::vector<uint8_t> out(size + 1, 0xCD);
  struct Bad {
    const char* what;
    const uint8_t* bayer;
    size_t stride;
    uint32_t rotation;
    uint8_t* out;
    size_t out_size;
    int32_t status;
  };
  const Bad cases[] = {
      {"null frame", nullptr, w, 0, out.data(), size, TARVO_STATUS_NULL_ARGUMENT},
      {"null output", frame.data(), w, 0, nullptr, size, TARVO_STATUS_NULL_ARGUMENT},
      {"stride below the width", frame.data(), w - 1, 0, out.data(), size,
       TARVO_STATUS_BAD_ARGUMENT},
      {"output one byte short", frame.data(), w, 0, out.data(), size - 1,
       TARVO_STATUS_BAD_ARGUMENT},
      {"45 degrees", frame.data(), w, 45, out.data(), size, TARVO_STATUS_ROTATION_NOT_QUARTER_TURN},
      {"a frame beyond the address space", frame.data(), SIZE_MAX / 4, 0, out.data(), size,
       TARVO_STATUS_SIZE_OVERFLOW},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(tarvo_converter_run(conv.get(), b.bayer, b.stride, b.rotation, b.out, b.out_size),
              b.status);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xCD; }));
  }
  EXPECT_EQ(tarvo_converter_run(nullptr, frame.data(), w, 0, out.data(), size),
            TARVO_STATUS_NULL_ARGUMENT);
  // A larger buffer is fine; the byte past the image stays.
  EXPECT_EQ(tarvo_converter_run(conv.get(), frame.data(), w, 0, out.data(), size + 1),
            TARVO_STATUS_OK);
  EXPECT_EQ(out[size], 0xCD);
}

}  // namespace
