// SPDX-License-Identifier: Apache-2.0
// The size and refusal queries against what they describe: tarvo_intermediate_size against the
// intermediate frames a converter picks, tarvo_converter_explain against tarvo_converter_create
// and against the sentence of the streaming configuration for the same request.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert/frame_converter.h"
#include "convert_support.h"
#include "tarvo_status.h"

namespace {

using namespace convert_test;

struct Refusal {
  int32_t status;
  std::string message;
};

// What the streaming configuration says to the same request.
Refusal stream_refusal(const tarvo_converter_config_t& c) {
  const StreamContext s(c.in_width, c.in_height, c.in_format, c.out_width, c.out_height,
                        c.out_format);
  if (s.context == nullptr) return {-1, "no context"};
  tarvo_app_status_t st{};
  tarvo_app_get_status(s.context, &st);
  return {st.config_status, tarvo_app_status_message(s.context)};
}

std::string explain(const tarvo_converter_config_t& c, int32_t* status) {
  char text[1024];
  std::memset(text, 'x', sizeof text);
  *status = tarvo_converter_explain(&c, text, sizeof text);
  return text;
}

// Inputs and, per input, outputs around every reachable size: the factors, one above and below,
// 0, 1, odd sizes, the input itself, and sides at and beyond the 2^30 bound.
std::vector<uint32_t> sides_for(uint32_t in) {
  std::vector<uint32_t> v = {0, 1, 3, in, in + 2, 1u << 30, (1u << 30) + 1, 1u << 31, 0xFFFFFFFFu};
  for (uint32_t f : {2u, 4u, 8u, 16u}) {
    v.push_back(in / f);
    v.push_back(in / f + 1);
    if (in / f > 1) v.push_back(in / f - 1);
  }
  return v;
}

// Over a grid of sizes: create accepts exactly when one of the two orientations has an
// intermediate frame, the converter picks the frames the query gives, explain returns create's
// status, and its sentence is the streaming configuration's for the same request.
TEST(ConverterQueries, AgreeWithCreateAndWithTheStreamingSentence) {
  const uint32_t inputs[][2] = {{2, 2}, {16, 8}, {640, 480}, {1000, 8}, {1920, 1080}};
  size_t accepted = 0, refused = 0, sentences = 0;
  for (const auto& in : inputs) {
    for (uint32_t ow : sides_for(in[0])) {
      for (uint32_t oh : sides_for(in[1])) {
        SCOPED_TRACE(testing::Message() << in[0] << "x" << in[1] << " to " << ow << "x" << oh);
        const tarvo_converter_config_t cfg =
            converter_config(in[0], in[1], TARVO_FORMAT_BAYER_GRBG, ow, oh, TARVO_FORMAT_RGB888, 1);
        uint32_t mid[2][2] = {{0, 0}, {0, 0}};
        const int32_t s0 = tarvo_intermediate_size(in[0], in[1], ow, oh, &mid[0][0], &mid[0][1]);
        const int32_t s1 = tarvo_intermediate_size(in[0], in[1], oh, ow, &mid[1][0], &mid[1][1]);
        std::unique_ptr<Tarvo::FrameConverter> conv;
        const int32_t created = Tarvo::FrameConverter::create(cfg, conv);
        int32_t explained = -1;
        const std::string text = explain(cfg, &explained);
        EXPECT_EQ(explained, created);
        EXPECT_EQ(created == TARVO_STATUS_OK, s0 == TARVO_STATUS_OK || s1 == TARVO_STATUS_OK)
            << created << " " << s0 << " " << s1;
        if (created == TARVO_STATUS_OK) {
          ++accepted;
          EXPECT_EQ(text, "");
          for (int k = 0; k < 2; ++k) {
            const int32_t s = k == 0 ? s0 : s1;
            const Tarvo::resolution_t r = conv->intermediate(k);
            EXPECT_EQ(r.width, s == TARVO_STATUS_OK ? mid[k][0] : 0u) << k;
            EXPECT_EQ(r.height, s == TARVO_STATUS_OK ? mid[k][1] : 0u) << k;
          }
          continue;
        }
        ++refused;
        EXPECT_FALSE(text.empty());
        // A refusal of the sizes alone comes first on both paths, with the same status.
        if (s0 == TARVO_STATUS_BAD_SIZE || s0 == TARVO_STATUS_SIZE_OVERFLOW) {
          EXPECT_EQ(created, s0);
        }
        const Refusal streaming = stream_refusal(cfg);
        if (created == TARVO_STATUS_BAD_SIZE || created == TARVO_STATUS_UNREACHABLE_SIZE ||
            (created == TARVO_STATUS_SIZE_OVERFLOW && s0 == TARVO_STATUS_SIZE_OVERFLOW)) {
          EXPECT_EQ(streaming.status, created);
          EXPECT_EQ(streaming.message, text);
          ++sentences;
        }
      }
    }
  }
  // The grid holds both kinds, and the refusals compared are most of them.
  EXPECT_GT(accepted, 50u);
  EXPECT_GT(sentences, refused / 2);
}

TEST(ConverterQueries, FormatsThreadsAndNullArguments) {
  const tarvo_converter_config_t good =
      converter_config(640, 480, TARVO_FORMAT_BAYER_BGGR, 160, 120, TARVO_FORMAT_RGB888, 1);
  struct Case {
    const char* what;
    tarvo_format_t in_format, out_format;
    uint32_t threads;
    int32_t status;
    bool streaming_says_the_same;
  };
  const Case cases[] = {
      {"RGB input", TARVO_FORMAT_RGB888, TARVO_FORMAT_RGB888, 1,
       TARVO_STATUS_UNSUPPORTED_INPUT_FORMAT, true},
      {"Bayer output", TARVO_FORMAT_BAYER_BGGR, TARVO_FORMAT_BAYER_RGGB, 1,
       TARVO_STATUS_UNSUPPORTED_OUTPUT_FORMAT, true},
      {"257 threads", TARVO_FORMAT_BAYER_BGGR, TARVO_FORMAT_RGB888, 257, TARVO_STATUS_BAD_ARGUMENT,
       false},
      {"256 threads", TARVO_FORMAT_BAYER_BGGR, TARVO_FORMAT_RGB888, 256, TARVO_STATUS_OK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarvo_converter_config_t cfg = good;
    cfg.in_format = c.in_format;
    cfg.out_format = c.out_format;
    cfg.num_threads = c.threads;
    int32_t status = -1;
    const std::string text = explain(cfg, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(text.empty(), c.status == TARVO_STATUS_OK);
    if (c.streaming_says_the_same) {
      const Refusal streaming = stream_refusal(cfg);
      EXPECT_EQ(streaming.status, c.status);
      EXPECT_EQ(streaming.message, text);
    }
  }

  // The text is cut to the buffer and always ends in a zero byte; no buffer at all is fine.
  tarvo_converter_config_t odd = good;
  odd.in_width = 641;
  int32_t status = -1;
  const std::string whole = explain(odd, &status);
  ASSERT_EQ(status, TARVO_STATUS_BAD_SIZE);
  ASSERT_GT(whole.size(), 10u);
  char cut[11];
  std::memset(cut, 'x', sizeof cut);
  EXPECT_EQ(tarvo_converter_explain(&odd, cut, 10), TARVO_STATUS_BAD_SIZE);
  EXPECT_EQ(std::string(cut), whole.substr(0, 9));
  EXPECT_EQ(cut[10], 'x');
  EXPECT_EQ(tarvo_converter_explain(&odd, cut, 1), TARVO_STATUS_BAD_SIZE);
  EXPECT_EQ(cut[0], '\0');
  EXPECT_EQ(tarvo_converter_explain(&odd, nullptr, 0), TARVO_STATUS_BAD_SIZE);
  EXPECT_EQ(tarvo_converter_explain(&good, nullptr, 0), TARVO_STATUS_OK);
  EXPECT_EQ(tarvo_converter_explain(nullptr, cut, sizeof cut), TARVO_STATUS_NULL_ARGUMENT);
  EXPECT_NE(cut[0], '\0');

  uint32_t w = 7, h = 7;
  EXPECT_EQ(tarvo_intermediate_size(640, 480, 160, 120, nullptr, &h), TARVO_STATUS_NULL_ARGUMENT);
  EXPECT_EQ(tarvo_intermediate_size(640, 480, 160, 120, &w, nullptr), TARVO_STATUS_NULL_ARGUMENT);
  // A refusal leaves both untouched.
  EXPECT_EQ(tarvo_intermediate_size(640, 480, 321, 120, &w, &h), TARVO_STATUS_UNREACHABLE_SIZE);
  EXPECT_EQ(w, 7u);
  EXPECT_EQ(h, 7u);
  // The smallest reachable frame at or above the request: 640 / 2 and 480 / 4.
  EXPECT_EQ(tarvo_intermediate_size(640, 480, 300, 100, &w, &h), TARVO_STATUS_OK);
  EXPECT_EQ(w, 320u);
  EXPECT_EQ(h, 120u);
}

}  // namespace
