// SPDX-License-Identifier: Apache-2.0
// Runs over deep samples (tarvo_converter_run_deep) against the frame of bytes that the rule
// min(v, 2^bits - 1) >> (bits - 8) makes of them, converted by tarvo_converter_run: the same
// bytes for every depth, output format, rotation and thread count, with the deep frame at odd
// addresses and strides and ending at a protected page or its allocation. Then every refusal:
// its status, its sentence, and nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert_support.h"
#include "test_random.h"

namespace {

using namespace convert_test;

// A deep frame in a Placed block: lines `stride` bytes apart, the padding filled with 0xA5 so
// that a read of it shows up in the output.
struct DeepFrame {
  size_t stride;
  std::unique_ptr<Placed> block;
};

DeepFrame place_deep(const std::vector<uint16_t>& samples, uint32_t width, uint32_t height,
                     size_t stride, size_t offset, Edge edge) {
  DeepFrame f{stride, std::make_unique<Placed>(stride * (height - 1) + 2 * width, offset, edge)};
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* line = f.block->data() + y * stride;
    std::memcpy(line, samples.data() + static_cast<size_t>(y) * width, 2 * size_t{width});
    if (y + 1 < height) std::memset(line + 2 * width, 0xA5, stride - 2 * width);
  }
  return f;
}

// The 8-bit frame of the rule, written from it.
std::vector<uint8_t> reduced(const std::vector<uint16_t>& samples, uint32_t bits) {
  std::vector<uint8_t> out;
  for (uint16_t v : samples)
    out.push_back(static_cast<uint8_t>(std::min<uint32_t>(v, (1u << bits) - 1) >> (bits - 8)));
  return out;
}

struct Layout {
  const char* name;
  size_t extra;  // stride = 2 * width + extra
  size_t offset;
  Edge edge;
};
const Layout kLayouts[] = {
    {"packed lines ending at a protected page", 0, 0, Edge::kGuardPage},
    {"odd stride at an odd address, ending its allocation", 1, 3, Edge::kHeapEnd},
    {"padded stride off by 1", 258, 1, Edge::kCanaries},
    {"packed lines at an odd address, ending its allocation", 0, 5, Edge::kHeapEnd},
};

TEST(DeepRuns, MatchReducingThenConverting) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  struct Case {
    uint32_t in_w, in_h, out_w, out_h, threads;
    tarvo_format_t order;
  };
  // Square outputs, so that every rotation is reachable; factors 2, 4 and 8 across them.
  const Case cases[] = {
      {96, 64, 24, 24, 1, TARVO_FORMAT_BAYER_BGGR},
      {200, 136, 30, 30, 3, TARVO_FORMAT_BAYER_GRBG},
      {520, 264, 40, 40, 2, TARVO_FORMAT_BAYER_GBRG},
      {1030, 70, 30, 30, 1, TARVO_FORMAT_BAYER_RGGB},
  };
  const tarvo_format_t formats[] = {TARVO_FORMAT_RGB888, TARVO_FORMAT_RGB8_PLANAR};
  size_t variant = 0;
  for (const Case& c : cases) {
    for (tarvo_format_t fmt : formats) {
      const Converter conv = make_converter(
          converter_config(c.in_w, c.in_h, c.order, c.out_w, c.out_h, fmt, c.threads));
      ASSERT_NE(conv, nullptr);
      const size_t size = tarvo_converter_output_size(conv.get());
      for (uint32_t bits = 9; bits <= 16; ++bits) {
        // Every 16-bit value, so that samples above the depth saturate.
        std::vector<uint16_t> samples(static_cast<size_t>(c.in_w) * c.in_h);
        for (uint16_t& v : samples) v = static_cast<uint16_t>(rng());
        const std::vector<uint8_t> bytes = reduced(samples, bits);
        // The reference reads most pairs in place and stages the last ones.
        const Frame ref = place_frame(bytes.data(), c.in_w, c.in_h, c.in_w, 0, Edge::kHeapEnd);
        const uint32_t rotation = 90 * (bits % 4);
        const Layout& l = kLayouts[variant++ % (sizeof kLayouts / sizeof kLayouts[0])];
        SCOPED_TRACE(testing::Message()
                     << c.in_w << "x" << c.in_h << " to " << c.out_w << "x" << c.out_h << ", "
                     << (fmt == TARVO_FORMAT_RGB888 ? "RGB888" : "planar") << ", " << bits
                     << " bits, " << rotation << " degrees, " << c.threads << " threads, "
                     << l.name);
        const std::vector<uint8_t> want = convert(conv.get(), ref, rotation);
        ASSERT_EQ(want.size(), size);
        const DeepFrame deep =
            place_deep(samples, c.in_w, c.in_h, 2 * size_t{c.in_w} + l.extra, l.offset, l.edge);
        Placed out(size, bits % 3, Edge::kCanaries);
        std::memset(out.data(), 0xCD, size);
        const tarvo_deep_frame_t frame{deep.block->data(), deep.stride, bits};
        ASSERT_EQ(tarvo_converter_run_deep(conv.get(), &frame, rotation, out.data(), size),
                  TARVO_STATUS_OK);
        EXPECT_TRUE(out.canaries_intact());
        EXPECT_TRUE(deep.block->canaries_intact());
        ASSERT_TRUE(std::equal(want.begin(), want.end(), out.data()));
      }
    }
  }
}

TEST(DeepRuns, RefusalsSayWhyAndWriteNothing) {
  const uint32_t w = 64, h = 32;
  // 64x32 to 32x16: 90 and 270 degrees would need a 16x32 frame, which is out of reach.
  const Converter conv = make_converter(
      converter_config(w, h, TARVO_FORMAT_BAYER_BGGR, 32, 16, TARVO_FORMAT_RGB8_PLANAR, 2));
  ASSERT_NE(conv, nullptr);
  const size_t size = tarvo_converter_output_size(conv.get());
  std::vector<uint16_t> samples(static_cast<size_t>(w) * h, 700);
  std::vector<uint8_t> out(size + 1, 0xCD);
  struct Bad {
    const char* what;
    tarvo_converter_t* conv;
    bool null_frame;
    const void* samples;
    size_t stride;
    uint32_t bits, rotation;
    uint8_t* out;
    size_t out_size;
    int32_t status;
  };
  tarvo_converter_t* c = conv.get();
  const void* s = samples.data();
  uint8_t* o = out.data();
  const Bad cases[] = {
      {"null converter", nullptr, false, s, 2 * w, 10, 0, o, size, TARVO_STATUS_NULL_ARGUMENT},
      {"null frame record", c, true, s, 2 * w, 10, 0, o, size, TARVO_STATUS_NULL_ARGUMENT},
      {"null samples", c, false, nullptr, 2 * w, 10, 0, o, size, TARVO_STATUS_NULL_ARGUMENT},
      {"null output", c, false, s, 2 * w, 10, 0, nullptr, size, TARVO_STATUS_NULL_ARGUMENT},
      {"8 bits", c, false, s, 2 * w, 8, 0, o, size, TARVO_STATUS_BAD_ARGUMENT},
      {"0 bits", c, false, s, 2 * w, 0, 0, o, size, TARVO_STATUS_BAD_ARGUMENT},
      {"17 bits", c, false, s, 2 * w, 17, 0, o, size, TARVO_STATUS_BAD_ARGUMENT},
      {"stride a byte short of the line", c, false, s, 2 * w - 1, 10, 0, o, size,
       TARVO_STATUS_BAD_ARGUMENT},
      {"stride of 8-bit lines", c, false, s, w, 10, 0, o, size, TARVO_STATUS_BAD_ARGUMENT},
      {"output one byte short", c, false, s, 2 * w, 10, 0, o, size - 1, TARVO_STATUS_BAD_ARGUMENT},
      {"a frame beyond the address space", c, false, s, SIZE_MAX / 4, 10, 0, o, size,
       TARVO_STATUS_SIZE_OVERFLOW},
      {"45 degrees", c, false, s, 2 * w, 10, 45, o, size, TARVO_STATUS_ROTATION_NOT_QUARTER_TURN},
      {"90 degrees, out of reach", c, false, s, 2 * w, 10, 90, o, size,
       TARVO_STATUS_UNREACHABLE_SIZE},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.what);
    const tarvo_deep_frame_t frame{b.samples, b.stride, b.bits};
    const tarvo_deep_frame_t* f = b.null_frame ? nullptr : &frame;
    EXPECT_EQ(tarvo_converter_run_deep(b.conv, f, b.rotation, b.out, b.out_size), b.status);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xCD; }));
    char text[256];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(tarvo_converter_explain_deep_run(b.conv, f, b.rotation, b.out, b.out_size, text,
                                               sizeof text),
              b.status);
    EXPECT_GT(std::strlen(text), 10u) << text;
    // Cut to the caller's size, always ended.
    char cut[8];
    tarvo_converter_explain_deep_run(b.conv, f, b.rotation, b.out, b.out_size, cut, sizeof cut);
    EXPECT_EQ(std::string(cut), std::string(text).substr(0, 7));
  }
  // What is accepted says so with an empty sentence, and a larger output keeps its last byte.
  const tarvo_deep_frame_t good{s, 2 * w, 10};
  char text[64] = "unchanged";
  EXPECT_EQ(tarvo_converter_explain_deep_run(c, &good, 180, o, size + 1, text, sizeof text),
            TARVO_STATUS_OK);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(tarvo_converter_explain_deep_run(c, &good, 180, o, size + 1, nullptr, 0),
            TARVO_STATUS_OK);
  EXPECT_EQ(tarvo_converter_run_deep(c, &good, 180, o, size + 1), TARVO_STATUS_OK);
  EXPECT_EQ(out[size], 0xCD);
}

}  // namespace
