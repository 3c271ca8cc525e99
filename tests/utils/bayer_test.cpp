// SPDX-License-Identifier: Apache-2.0
// Bayer classification and sample accessors against the table of sample positions.
#include "utils/bayer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Accessor = uint8_t (*)(tarvo_format_t, int, const uint8_t*, size_t);

TEST(Bayer, Classification) {
  for (int f = 0; f < 256; ++f) {
    const auto fmt = static_cast<tarvo_format_t>(f);
    EXPECT_EQ(is_bayer(fmt), f <= 3) << f;
    EXPECT_EQ(is_g_first(fmt), f == 2 || f == 3) << f;
  }
}

// Offsets of each accessor's sample for quad i, as (line, column) with column 0 = byte 2i and
// 1 = byte 2i+1, for BGGR, RGGB, GRBG, GBRG.
struct Expect {
  const char* name;
  Accessor fn;
  int line[4];
  int col[4];
};

const Expect kTable[] = {
    {"get_r", get_r, {1, 0, 0, 1}, {1, 0, 1, 0}},
    {"get_g_top", get_g_top, {0, 0, 0, 0}, {1, 1, 0, 0}},
    {"get_g_bot", get_g_bot, {1, 1, 1, 1}, {0, 0, 1, 1}},
    {"get_g_r", get_g_r, {1, 0, 0, 1}, {0, 1, 0, 1}},
    {"get_g_b", get_g_b, {0, 1, 1, 0}, {1, 0, 1, 0}},
    {"get_b", get_b, {0, 1, 1, 0}, {0, 1, 0, 1}},
};

// Every byte of the pair holds a distinct value, so the byte returned names its offset.
class BayerPair : public ::testing::Test {
 protected:
  static constexpr size_t kLine = 64;
  BayerPair() : pair_(2 * kLine) {
    for (size_t i = 0; i < pair_.size(); ++i) pair_[i] = static_cast<uint8_t>(i * 3 + 1);
  }
  uint8_t at(int line, int i, int col) const { return pair_[line * kLine + 2 * i + col]; }
  std::vector<uint8_t> pair_;
};

TEST_F(BayerPair, EveryAccessorForEveryOrder) {
  for (const Expect& e : kTable) {
    for (int f = 0; f < 4; ++f) {
      for (int i = 0; i < static_cast<int>(kLine / 2); ++i) {
        EXPECT_EQ(e.fn(static_cast<tarvo_format_t>(f), i, pair_.data(), kLine),
                  at(e.line[f], i, e.col[f]))
            << e.name << " format " << f << " quad " << i;
      }
    }
  }
}

TEST_F(BayerPair, GreensOfRedAndBlueLinesAreTheTwoGreens) {
  for (int f = 0; f < 4; ++f) {
    const auto fmt = static_cast<tarvo_format_t>(f);
    for (int i = 0; i < 8; ++i) {
      const int a = get_g_r(fmt, i, pair_.data(), kLine);
      const int b = get_g_b(fmt, i, pair_.data(), kLine);
      const int t = get_g_top(fmt, i, pair_.data(), kLine);
      const int u = get_g_bot(fmt, i, pair_.data(), kLine);
      EXPECT_TRUE((a == t && b == u) || (a == u && b == t)) << f << " " << i;
    }
  }
}

TEST(Bayer, BggrOffsetsWithLongLines) {
  std::vector<uint8_t> pair(2 * 4096);
  for (size_t i = 0; i < pair.size(); ++i) pair[i] = static_cast<uint8_t>(i % 251);
  const auto v = [&](size_t off) { return pair[off]; };
  const auto f = TARVO_FORMAT_BAYER_BGGR;
  EXPECT_EQ(get_r(f, 3, pair.data(), 4096), v(4103));
  EXPECT_EQ(get_b(f, 3, pair.data(), 4096), v(6));
  EXPECT_EQ(get_g_top(f, 3, pair.data(), 4096), v(7));
  EXPECT_EQ(get_g_bot(f, 3, pair.data(), 4096), v(4102));
  EXPECT_EQ(get_g_r(f, 3, pair.data(), 4096), v(4102));
  EXPECT_EQ(get_g_b(f, 3, pair.data(), 4096), v(7));
}

TEST(Bayer, GreenAverageRoundsDownWithoutOverflow) {
  const struct {
    uint8_t top, bot, avg;
  } cases[] = {{255, 254, 254}, {1, 0, 0}, {255, 255, 255}, {0, 0, 0}, {10, 13, 11}};
  for (const auto& c : cases) {
    // BGGR: top green at byte 1, bottom green at byte L + 0.
    uint8_t pair[4] = {0, c.top, c.bot, 0};
    EXPECT_EQ(get_g_avg(TARVO_FORMAT_BAYER_BGGR, 0, pair, 2), c.avg);
    // GRBG: top green at byte 0, bottom green at byte L + 1.
    uint8_t pair2[4] = {c.top, 0, 0, c.bot};
    EXPECT_EQ(get_g_avg(TARVO_FORMAT_BAYER_GRBG, 0, pair2, 2), c.avg);
  }
}

TEST(Bayer, NonBayerFormatsReadNothing) {
  // A null source would fault if any accessor read it.
  for (int f : {4, 5, 6, 7, 200, 255}) {
    const auto fmt = static_cast<tarvo_format_t>(f);
    for (Accessor fn : {get_r, get_g_top, get_g_bot, get_g_avg, get_g_r, get_g_b, get_b})
      EXPECT_EQ(fn(fmt, 5, nullptr, 4096), 0) << f;
  }
}

}  // namespace
