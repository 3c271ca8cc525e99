// SPDX-License-Identifier: Apache-2.0
// The deep-sample row kernel, every code path that runs here, against its scalar twin written
// from the rule min(v, 2^bits - 1) >> (bits - 8): both byte orders, every shift, widths from 0
// to several vectors, sources at odd addresses ending at a protected page, destinations at any
// offset between sentinel bands.
#include "convert/deep_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "test_random.h"

namespace {

// The scalar twin: the sample as the bytes say, saturated at the depth, its top eight bits.
uint8_t twin(const uint8_t* p, bool big, uint32_t shift) {
  const uint32_t v = big ? (uint32_t{p[0]} << 8 | p[1]) : (uint32_t{p[1]} << 8 | p[0]);
  const uint32_t bits = shift + 8;
  return static_cast<uint8_t>(std::min(v, (1u << bits) - 1) >> shift);
}

// What each path needs (0 generic, 3 AVX-512), as TARVO_ISA names the levels.
const char* const kLevelName[] = {"generic", "sse2", "avx2", "avx512"};
constexpr int kPathLevel[] = {0, 3};
static_assert(sizeof kPathLevel / sizeof kPathLevel[0] == Tarvo::kDeepRowPaths, "");

TEST(DeepRows, EveryPathMatchesTheScalarTwin) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  const size_t widths[] = {0,   1,   2,   7,   15,  16,  17,  63,  64,  65,  127,
                           128, 129, 191, 255, 256, 257, 383, 384, 500, 640, 1031};
  constexpr size_t kBand = 64;
  int paths_run = 0;
  for (int path = 0; path < Tarvo::kDeepRowPaths; ++path) {
    const Tarvo::deep_row_func_t kernel = Tarvo::deep_row_path(path);
    if (kernel == nullptr) continue;
    ++paths_run;
    for (size_t n : widths) {
      for (uint32_t shift = 1; shift <= 8; ++shift) {
        for (bool big : {false, true}) {
          const size_t src_offset = rng() % 4, dst_offset = rng() % 4;
          SCOPED_TRACE(testing::Message()
                       << "path " << path << ", " << n << " samples, shift " << shift
                       << (big ? ", big-endian" : ", little-endian") << ", source +" << src_offset
                       << ", destination +" << dst_offset);
          // The source's last byte touches a protected page.
          GuardedBuffer src(2 * n + src_offset);
          uint8_t* const s = src.data() + src_offset;
          fill_random(s, 2 * n, rng);
          // Every depth's edges: 0, the maximum, one above it, all bits set.
          const uint32_t edges[] = {0, (1u << (shift + 8)) - 1, 1u << (shift + 8), 0xFFFF};
          for (size_t i = 0; i < std::min<size_t>(n, 4); ++i) {
            const uint32_t e = edges[i] & 0xFFFF;
            s[2 * i + (big ? 0 : 1)] = static_cast<uint8_t>(e >> 8);
            s[2 * i + (big ? 1 : 0)] = static_cast<uint8_t>(e);
          }
          std::vector<uint8_t> dst(n + 2 * kBand + dst_offset, 0xA5);
          uint8_t* const d = dst.data() + kBand + dst_offset;
          kernel(s, n, shift, big, d);
          size_t wrong = 0;
          for (size_t i = 0; i < n; ++i) wrong += d[i] != twin(s + 2 * i, big, shift);
          EXPECT_EQ(wrong, 0u);
          EXPECT_TRUE(std::all_of(dst.begin(), dst.begin() + kBand + dst_offset,
                                  [](uint8_t v) { return v == 0xA5; }));
          EXPECT_TRUE(std::all_of(dst.begin() + kBand + dst_offset + n, dst.end(),
                                  [](uint8_t v) { return v == 0xA5; }));
          if (HasFailure()) return;
        }
      }
    }
  }
  EXPECT_GE(paths_run, 1);
}

// The paths that run here are printed (scripts/test shows the lines), and none is wider than
// TARVO_ISA allows; the chosen kernel is the widest of them.
TEST(DeepRows, PathsRunAsTarvoIsaAllows) {
  const char* isa = std::getenv("TARVO_ISA");
  int allowed = 3;
  for (int l = 0; isa != nullptr && l < 4; ++l)
    if (std::strcmp(isa, kLevelName[l]) == 0) allowed = l;
  std::string ran, skipped;
  Tarvo::deep_row_func_t widest = nullptr;
  for (int p = 0; p < Tarvo::kDeepRowPaths; ++p) {
    const std::string name = std::to_string(p) + " (" + kLevelName[kPathLevel[p]] + ")";
    if (Tarvo::deep_row_path(p) != nullptr) {
      ran += " " + name;
      widest = Tarvo::deep_row_path(p);
      EXPECT_LE(kPathLevel[p], allowed) << "path " << name << " under TARVO_ISA=" << isa;
    } else {
      skipped += " " + name;
    }
  }
  EXPECT_NE(Tarvo::deep_row_path(0), nullptr) << "path 0 runs everywhere";
  EXPECT_EQ(Tarvo::deep_row_kernel(), widest);
  std::printf(
      "paths run (TARVO_ISA=%s): deep-sample rows:%s; not built, not on this processor or not "
      "allowed:%s\n",
      isa != nullptr ? isa : "unset", ran.c_str(), skipped.empty() ? " none" : skipped.c_str());
}

}  // namespace
