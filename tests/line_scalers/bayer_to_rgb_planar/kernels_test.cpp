// SPDX-License-Identifier: Apache-2.0
// The six kernels of the built-in scaler table, reached through its rows, against the scalar
// models: byte-exact on random data over widths, strides and Bayer orders, with the source lines
// ending at an inaccessible page and sentinel bands around every destination row; the status of
// every argument check and their precedence, with nothing read or written on failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_defaults.h"
#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_structures.h"
#include "post_proc/rgb_planar/rgb_planar_processor.h"
#include "reference/kernels_ref.h"
#include "test_random.h"
#include "utils/numeric_utils.h"

namespace {

using Tarvo::frame_params_t;

constexpr size_t kBand = 256;  // sentinel bytes on each side of a destination row

tarvo_format_t fmt(int f) { return static_cast<tarvo_format_t>(f); }

// A 128-byte aligned destination row of `bytes` bytes between two sentinel bands. The whole
// block starts with a known pattern, so writes outside the row, or any write at all, show.
class DstRow {
 public:
  explicit DstRow(size_t bytes, uint8_t salt = 0)
      : bytes_(bytes),
        total_(bytes + 2 * kBand),
        salt_(salt),
        block_(static_cast<uint8_t*>(std::aligned_alloc(128, align_up<size_t>(total_, 128))),
               std::free) {
    for (size_t i = 0; i < total_; ++i) block_.get()[i] = pattern(i, salt);
  }
  uint8_t* data() const { return block_.get() + kBand; }
  std::vector<uint8_t> row() const { return std::vector<uint8_t>(data(), data() + bytes_); }
  bool bands_intact() const {
    for (size_t i = 0; i < kBand; ++i)
      if (block_.get()[i] != pattern(i, salt_)) return false;
    for (size_t i = kBand + bytes_; i < total_; ++i)
      if (block_.get()[i] != pattern(i, salt_)) return false;
    return true;
  }
  bool untouched() const {
    for (size_t i = 0; i < total_; ++i)
      if (block_.get()[i] != pattern(i, salt_)) return false;
    return true;
  }

 private:
  static uint8_t pattern(size_t i, uint8_t salt) {
    return static_cast<uint8_t>(i * 131u + 0x5au + salt);
  }
  size_t bytes_;
  size_t total_;
  uint8_t salt_;
  std::unique_ptr<uint8_t, decltype(&std::free)> block_;
};

frame_params_t frame(uint32_t width, uint32_t height, uint32_t stride, int format = 0) {
  frame_params_t p{};
  p.res.width = width;
  p.res.height = height;
  p.stride = stride;
  p.num_scanlines = height;
  p.format = fmt(format);
  return p;
}

Tarvo::hls_bayer_to_rgb_planar_func_t hls_kernel(int factor) {
  for (int i = 0; i < Tarvo::default_table.num_hls; ++i)
    if (Tarvo::default_table.hls_table[i].downscale_factor == static_cast<unsigned>(factor))
      return Tarvo::default_table.hls_table[i].scaler;
  return nullptr;
}

// The kernel of the table's row `factor` (4 or 8) on each code path that this machine runs,
// path 0 always among them; each one is checked, not only the one that the table chooses.
struct HlsPath {
  int path;
  Tarvo::hls_bayer_to_rgb_planar_func_t kernel;
};

std::vector<HlsPath> hls_paths(int factor) {
  std::vector<HlsPath> paths;
  for (int p = 0; p < Tarvo::kFilterHlsPaths; ++p)
    if (auto k = Tarvo::demosaic_filter_hls_path(static_cast<uint32_t>(factor), p))
      paths.push_back({p, k});
  EXPECT_FALSE(paths.empty() || paths[0].path != 0) << "factor " << factor;
  return paths;
}

// The plain demosaic on each code path that this machine runs, path 0 always among them, and
// the table's kernel (as path -1).
std::vector<HlsPath> demosaic_paths(bool in_place) {
  std::vector<HlsPath> paths;
  if (!in_place) paths.push_back({-1, hls_kernel(2)});
  for (int p = 0; p < Tarvo::kHlsPaths; ++p)
    if (auto k = Tarvo::demosaic_hls_path(p, in_place)) paths.push_back({p, k});
  EXPECT_TRUE(Tarvo::demosaic_hls_path(0, in_place) != nullptr);
  return paths;
}

const Tarvo::vls_rgb_planar_t* vls_row(int factor) {
  for (int i = 0; i < Tarvo::default_table.num_vls; ++i)
    if (Tarvo::default_table.vls_table[i].downscale_factor == static_cast<unsigned>(factor))
      return &Tarvo::default_table.vls_table[i];
  return nullptr;
}

// The table's vertical kernel of `factor` and, for the filtered ones (2 and 4), the kernel on
// each code path that this machine runs, path 0 always among them.
struct VlsKernel {
  std::string name;
  Tarvo::vls_rgb_planar_func_t kernel;
};

std::vector<VlsKernel> vls_kernels(int factor) {
  std::vector<VlsKernel> kernels = {{"table", vls_row(factor)->scaler}};
  if (factor == 1) return kernels;
  for (int p = 0; p < Tarvo::kFilterVlsPaths; ++p)
    if (auto k = Tarvo::filter_vls_path(static_cast<uint32_t>(factor), p))
      kernels.push_back({"path " + std::to_string(p), k});
  EXPECT_FALSE(kernels.size() < 2 || kernels[1].name != "path 0") << "factor " << factor;
  return kernels;
}

// The code paths that run here: printed (scripts/test shows the lines), and under TARVO_ISA none
// wider than it names. Path k of the kernels needs level kKernelLevel[k], path k of the
// post-processor's rows kPostLevel[k] (0 generic, 1 sse2, 2 avx2, 3 avx512).
TEST(CodePaths, RunAsTarvoIsaAllows) {
  static const char* const kLevelName[] = {"generic", "sse2", "avx2", "avx512"};
  constexpr int kKernelLevel[] = {0, 2, 3};
  constexpr int kPostLevel[] = {0, 1, 2, 3};
  static_assert(sizeof kKernelLevel / sizeof kKernelLevel[0] == Tarvo::kHlsPaths, "");
  static_assert(sizeof kPostLevel / sizeof kPostLevel[0] == Tarvo::RgbPlanarProcessor::kCodePaths,
                "");
  const char* isa = std::getenv("TARVO_ISA");
  int allowed = 3;
  for (int l = 0; isa != nullptr && l < 4; ++l)
    if (std::strcmp(isa, kLevelName[l]) == 0) allowed = l;
  struct Kernel {
    const char* name;
    std::function<bool(int)> runs;
    const int* level;
    int paths;
  };
  Tarvo::RgbPlanarProcessor pp;
  const Kernel kernels[] = {
      {"demosaic", [](int p) { return Tarvo::demosaic_hls_path(p, false) != nullptr; },
       kKernelLevel, Tarvo::kHlsPaths},
      {"horizontal filters",
       [](int p) { return p < Tarvo::kFilterHlsPaths && Tarvo::demosaic_filter_hls_path(4, p); },
       kKernelLevel, Tarvo::kHlsPaths},
      {"vertical filters",
       [](int p) { return p < Tarvo::kFilterVlsPaths && Tarvo::filter_vls_path(2, p); },
       kKernelLevel, Tarvo::kHlsPaths},
      {"post-processing rows", [&pp](int p) { return pp.select_code_path(p); }, kPostLevel,
       Tarvo::RgbPlanarProcessor::kCodePaths},
  };
  for (const Kernel& k : kernels) {
    std::string ran, skipped;
    for (int p = 0; p < k.paths; ++p) {
      const std::string name = std::to_string(p) + " (" + kLevelName[k.level[p]] + ")";
      if (k.runs(p)) {
        ran += " " + name;
        EXPECT_LE(k.level[p], allowed) << k.name << " path " << name << " under TARVO_ISA=" << isa;
      } else {
        skipped += " " + name;
      }
    }
    EXPECT_TRUE(k.runs(0)) << k.name << ": path 0 runs everywhere";
    std::printf(
        "paths run (TARVO_ISA=%s): %s:%s; not built, not on this processor or not "
        "allowed:%s\n",
        isa != nullptr ? isa : "unset", k.name, ran.c_str(),
        skipped.empty() ? " none" : skipped.c_str());
  }
}

TEST(KernelTable, RowsInOrder) {
  const Tarvo::line_scaler_tables_t& t = Tarvo::default_table;
  ASSERT_EQ(t.num_hls, 3);
  ASSERT_EQ(t.num_vls, 3);
  const unsigned hls_factors[] = {2, 4, 8};
  const unsigned vls_rows[][3] = {{0, 1, 0}, {1, 2, 1}, {3, 4, 3}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.hls_table[i].downscale_factor, hls_factors[i]);
    EXPECT_NE(t.hls_table[i].scaler, nullptr);
    EXPECT_EQ(t.vls_table[i].num_lines_overlap_top, vls_rows[i][0]);
    EXPECT_EQ(t.vls_table[i].downscale_factor, vls_rows[i][1]);
    EXPECT_EQ(t.vls_table[i].num_lines_overlap_bottom, vls_rows[i][2]);
    EXPECT_NE(t.vls_table[i].scaler, nullptr);
  }
}

TEST(TransformToBggr, LinesAndExchangePerOrder) {
  uint8_t src[512];
  uint8_t r, g, b;
  struct Case {
    int format;
    bool lines_swapped;
    bool rb_swapped;
  };
  const Case cases[] = {{0, false, false}, {1, false, true}, {2, true, false},
                        {3, true, true},   {4, true, false}, {7, true, false}};
  for (const Case& c : cases) {
    const uint8_t* s0 = nullptr;
    const uint8_t* s1 = nullptr;
    uint8_t* dr = &r;
    uint8_t* dg = &g;
    uint8_t* db = &b;
    Tarvo::transform_to_bggr(fmt(c.format), src, 256, &s0, &s1, &dr, &dg, &db);
    EXPECT_EQ(s0, c.lines_swapped ? src + 256 : src) << c.format;
    EXPECT_EQ(s1, c.lines_swapped ? src : src + 256) << c.format;
    EXPECT_EQ(dr, c.rb_swapped ? &b : &r) << c.format;
    EXPECT_EQ(db, c.rb_swapped ? &r : &b) << c.format;
    EXPECT_EQ(dg, &g) << c.format;
  }
}

// ---------------------------------------------------------------------------------------------
// Horizontal kernels.

// Bytes that a horizontal kernel reads from each line: 256 per output vector (plain) or per
// piece of 256 samples (filtered).
size_t hls_read_bytes(int factor, uint32_t in_width) {
  if (factor == 2) return 256 * kernels_ref::num_vectors(in_width / 2);
  return align_up<size_t>(in_width, 256);
}

std::string hls_context(int factor, int format, uint32_t in_width, uint32_t in_stride,
                        uint32_t out_stride) {
  std::ostringstream s;
  s << "factor " << factor << " format " << format << " in width " << in_width << " in stride "
    << in_stride << " out stride " << out_stride;
  return s.str();
}

// Bytes of each line that the kernels of hls_in_place read: the width rounded up to 256 (plain)
// or to 16 (filtered).
size_t in_place_read_bytes(int factor, uint32_t in_width) {
  return align_up<size_t>(in_width, factor == 2 ? 256 : 16);
}

// Runs one horizontal kernel call on random lines placed at the end of a guarded block and
// compares the three rows and their sentinel bands with the model. The second line's `read`
// bytes end at the guard; the pair starts `offset` bytes into the block.
void check_hls_case(Tarvo::hls_bayer_to_rgb_planar_func_t kernel, int factor, int format,
                    uint32_t out_width, uint32_t in_stride, uint32_t out_stride,
                    std::mt19937_64& rng, size_t read = 0, size_t offset = 0) {
  const uint32_t in_width = static_cast<uint32_t>(factor) * out_width;
  SCOPED_TRACE(hls_context(factor, format, in_width, in_stride, out_stride) + " offset " +
               std::to_string(offset));
  if (read == 0) read = hls_read_bytes(factor, in_width);
  GuardedBuffer block(offset + in_stride + read);
  fill_random(block.data(), block.size(), rng);
  const uint8_t* const src = block.data() + offset;
  const size_t row_bytes = 128 * kernels_ref::num_vectors(out_width);
  DstRow dr(row_bytes, 1), dg(row_bytes, 2), db(row_bytes, 3);
  const frame_params_t in = frame(in_width, 2, in_stride, format);
  const frame_params_t out = frame(out_width, 1, out_stride);
  ASSERT_EQ(kernel(dr.data(), dg.data(), db.data(), src, in, out), 0);
  const kernels_ref::Rows want =
      kernels_ref::hls_ref(factor, fmt(format), src, src + in_stride, in_width);
  EXPECT_EQ(dr.row(), want.plane[0]);
  EXPECT_EQ(dg.row(), want.plane[1]);
  EXPECT_EQ(db.row(), want.plane[2]);
  EXPECT_TRUE(dr.bands_intact());
  EXPECT_TRUE(dg.bands_intact());
  EXPECT_TRUE(db.bands_intact());
}

// Output widths: every width of the first few vectors, then widths around piece and vector
// boundaries up to lines of more than 4096 samples, then random ones.
std::vector<uint32_t> hls_out_widths(int factor, std::mt19937_64& rng) {
  std::vector<uint32_t> w;
  const uint32_t per_piece = 256u / static_cast<uint32_t>(factor);  // outputs per 256 samples
  for (uint32_t x = 1; x <= 3 * per_piece + 2; ++x) w.push_back(x);
  const uint32_t max_out = 4608u / static_cast<uint32_t>(factor);
  for (uint32_t b = 4 * per_piece; b <= max_out; b += per_piece)
    for (uint32_t x : {b - 1, b, b + 1}) w.push_back(x);
  for (int i = 0; i < 40; ++i) w.push_back(1 + static_cast<uint32_t>(rng() % max_out));
  return w;
}

TEST(DemosaicKernel, MatchesModel) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  std::vector<uint32_t> widths = hls_out_widths(2, rng);
  widths.push_back(0);
  for (uint32_t ow : widths) {
    const uint32_t w = 2 * ow;
    const uint32_t row = static_cast<uint32_t>(128 * kernels_ref::num_vectors(ow));
    const uint32_t min_stride = static_cast<uint32_t>(align_up<size_t>(w == 0 ? 1 : w, 128));
    for (uint32_t in_stride :
         {min_stride, static_cast<uint32_t>(align_up<size_t>(w + 1, 256)) + 256})
      for (uint32_t out_stride : {row == 0 ? 128u : row, row + 256})
        for (int format = 0; format < 4; ++format)
          for (const HlsPath& path : demosaic_paths(false)) {
            SCOPED_TRACE("path " + std::to_string(path.path));
            check_hls_case(path.kernel, 2, format, ow, in_stride, out_stride, rng);
            if (HasFailure()) return;
          }
  }
}

TEST(FilteredDemosaicKernels, MatchModel) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  for (int factor : {4, 8}) {
    const std::vector<uint32_t> widths = hls_out_widths(factor, rng);
    for (const HlsPath& path : hls_paths(factor)) {
      SCOPED_TRACE("path " + std::to_string(path.path));
      for (uint32_t ow : widths) {
        const uint32_t w = static_cast<uint32_t>(factor) * ow;
        const uint32_t row = static_cast<uint32_t>(128 * kernels_ref::num_vectors(ow));
        const uint32_t in_stride = static_cast<uint32_t>(align_up<size_t>(w, 256));
        for (uint32_t out_stride : {row, row + 128})
          for (int format = 0; format < 4; ++format) {
            check_hls_case(path.kernel, factor, format, ow, in_stride, out_stride, rng);
            if (HasFailure()) return;
          }
      }
    }
  }
}

// The kernels that read a frame's lines in place: every path, at strides of every residue and
// at every alignment, reading no further than they promise.
TEST(InPlaceKernels, MatchModelAtAnyStrideAndAlignment) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  for (int factor : {2, 4, 8}) {
    std::vector<HlsPath> paths;
    if (factor == 2) {
      paths = demosaic_paths(true);
    } else {
      for (int p = 0; p < Tarvo::kFilterHlsPaths; ++p)
        if (auto k = Tarvo::demosaic_filter_hls_in_place_path(static_cast<uint32_t>(factor), p))
          paths.push_back({p, k});
    }
    ASSERT_FALSE(paths.empty()) << "factor " << factor;
    const std::vector<uint32_t> widths = hls_out_widths(factor, rng);
    for (const HlsPath& path : paths) {
      SCOPED_TRACE("path " + std::to_string(path.path));
      for (uint32_t ow : widths) {
        const uint32_t w = static_cast<uint32_t>(factor) * ow;
        const uint32_t row = static_cast<uint32_t>(128 * kernels_ref::num_vectors(ow));
        for (uint32_t in_stride : {w, w + 1 + static_cast<uint32_t>(rng() % 300)}) {
          const size_t offset = rng() % 128;
          const int format = static_cast<int>(rng() % 4);
          check_hls_case(path.kernel, factor, format, ow, in_stride, row, rng,
                         in_place_read_bytes(factor, w), offset);
          if (HasFailure()) return;
        }
      }
    }
  }
}

TEST(HorizontalKernels, ZeroWidthWritesNothing) {
  for (int factor : {2, 4, 8}) {
    SCOPED_TRACE(factor);
    GuardedBuffer nothing(0);  // any read faults
    DstRow dr(128), dg(128), db(128);
    const frame_params_t in = frame(0, 2, 256);
    const frame_params_t out = frame(0, 1, 128);
    EXPECT_EQ(hls_kernel(factor)(dr.data(), dg.data(), db.data(), nothing.data(), in, out), 0);
    EXPECT_TRUE(dr.untouched() && dg.untouched() && db.untouched());
    if (factor == 2) continue;
    for (const HlsPath& path : hls_paths(factor)) {
      EXPECT_EQ(path.kernel(dr.data(), dg.data(), db.data(), nothing.data(), in, out), 0)
          << "path " << path.path;
      EXPECT_TRUE(dr.untouched() && dg.untouched() && db.untouched()) << "path " << path.path;
    }
  }
}

// A pair of constant colour gives constant rows: the filter weights sum to 8 and 64. The
// last vector's lanes past the computed outputs are 0.
TEST(FilteredDemosaicKernels, ConstantColourStaysConstant) {
  for (int factor : {4, 8})
    for (uint32_t ow : {4u, 192u, 160u, 300u}) {
      const uint32_t w = static_cast<uint32_t>(factor) * ow;
      const uint32_t stride = static_cast<uint32_t>(align_up<size_t>(w, 256));
      SCOPED_TRACE(hls_context(factor, 0, w, stride, 0));
      GuardedBuffer src(2 * size_t{stride});
      // BGGR: blue 20, green 100 (both greens), red 200.
      for (uint32_t i = 0; i < stride; ++i) {
        src.data()[i] = i % 2 == 0 ? 20 : 100;
        src.data()[stride + i] = i % 2 == 0 ? 100 : 200;
      }
      const size_t row = 128 * kernels_ref::num_vectors(ow);
      DstRow dr(row), dg(row), db(row);
      ASSERT_EQ(hls_kernel(factor)(dr.data(), dg.data(), db.data(), src.data(), frame(w, 2, stride),
                                   frame(ow, 1, static_cast<uint32_t>(row))),
                0);
      const size_t computed = stride / 256 * 128 / (static_cast<size_t>(factor) / 2);
      for (size_t i = 0; i < row; ++i) {
        EXPECT_EQ(dr.data()[i], i < computed ? 200 : 0) << i;
        EXPECT_EQ(dg.data()[i], i < computed ? 100 : 0) << i;
        EXPECT_EQ(db.data()[i], i < computed ? 20 : 0) << i;
      }
    }
}

// Each output pixel of the plain demosaic is one byte of the pair, by order and plane; pixels
// past the width (up to the end of the vector) take the lines' padding bytes.
TEST(DemosaicKernel, PerPixelTable) {
  // Byte i of line 0 holds i and byte i of line 1 holds 255 - i, so a byte read from the wrong
  // place shows. The width is 200 samples: pixels 100 to 127 are padding.
  GuardedBuffer src(512);
  for (int i = 0; i < 256; ++i) {
    src.data()[i] = static_cast<uint8_t>(i);
    src.data()[256 + i] = static_cast<uint8_t>(255 - i);
  }
  struct Case {
    int format;
    int line[3];    // red, green, blue: line of the sample
    int column[3];  // byte 2j (0) or 2j + 1 (1)
  };
  const Case cases[] = {
      {0, {1, 0, 0}, {1, 1, 0}},  // BGGR
      {1, {0, 0, 1}, {0, 1, 1}},  // RGGB
      {2, {0, 1, 1}, {1, 1, 0}},  // GRBG
      {3, {1, 1, 0}, {0, 1, 1}},  // GBRG
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    DstRow d[3] = {DstRow(128), DstRow(128), DstRow(128)};
    ASSERT_EQ(hls_kernel(2)(d[0].data(), d[1].data(), d[2].data(), src.data(),
                            frame(200, 2, 256, c.format), frame(100, 1, 128)),
              0);
    for (int p = 0; p < 3; ++p)
      for (int j = 0; j < 128; ++j)
        EXPECT_EQ(d[p].data()[j], src.data()[256 * c.line[p] + 2 * j + c.column[p]])
            << "plane " << p << " pixel " << j;
  }
}

// The green in a quad's left-hand column never reaches any output, for all three horizontal
// kernels and all four orders.
TEST(HorizontalKernels, LeftColumnGreenIgnored) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  for (int factor : {2, 4, 8})
    for (int format = 0; format < 4; ++format) {
      SCOPED_TRACE(hls_context(factor, format, 1024, 1024, 0));
      const uint32_t ow = 1024u / static_cast<uint32_t>(factor);
      const int green_line = format <= 1 ? 1 : 0;  // line holding the left-column green
      std::vector<uint8_t> rows[2][3];
      GuardedBuffer src(2048);
      fill_random(src.data(), src.size(), rng);
      for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1)
          for (int j = 0; j < 512; ++j) src.data()[1024 * green_line + 2 * j] ^= 0xff;
        const size_t row = 128 * kernels_ref::num_vectors(ow);
        DstRow d[3] = {DstRow(row), DstRow(row), DstRow(row)};
        ASSERT_EQ(hls_kernel(factor)(d[0].data(), d[1].data(), d[2].data(), src.data(),
                                     frame(1024, 2, 1024, format),
                                     frame(ow, 1, static_cast<uint32_t>(row))),
                  0);
        for (int p = 0; p < 3; ++p) rows[pass][p] = d[p].row();
      }
      for (int p = 0; p < 3; ++p) EXPECT_EQ(rows[0][p], rows[1][p]) << "plane " << p;
    }
}

TEST(HorizontalFilters, ProcessStepsMatchModel) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 200; ++i) {
    alignas(128) uint8_t v[4][128];
    for (auto& x : v) fill_random(x, 128, rng);
    if (i < 2) std::memset(v, i == 0 ? 0 : 255, sizeof v);  // extremes
    vec128_t prev = vec_load(v[0]), cur = vec_load(v[1]), next = vec_load(v[2]);
    const vec128_t prev_result = vec_load(v[3]);
    alignas(128) uint8_t got[2][128];
    vec_store(got[0], Tarvo::process_2x(&prev, &cur, &next, prev_result));
    vec_store(got[1], Tarvo::process_4x(&prev, &cur, &next, prev_result));
    EXPECT_EQ(std::vector<uint8_t>(got[0], got[0] + 128),
              kernels_ref::process_ref(2, v[0], v[1], v[2], v[3]));
    EXPECT_EQ(std::vector<uint8_t>(got[1], got[1] + 128),
              kernels_ref::process_ref(4, v[0], v[1], v[2], v[3]));
    if (HasFailure()) return;
  }
}

// Argument checks of the horizontal kernels. Every case starts from a valid call and spoils
// one or more fields; the source points at an inaccessible page, so any read faults, and the
// destination rows must stay untouched.
struct HlsCall {
  frame_params_t in;
  frame_params_t out;
  size_t src_off = 0;
  size_t dst_off[3] = {0, 0, 0};
};

struct HlsStatusCase {
  const char* name;
  void (*spoil)(HlsCall&);
  int status_plain;     // demosaic_hls_simd
  int status_filtered;  // the 2x and 4x filtered demosaic
};

const HlsStatusCase kHlsStatusCases[] = {
    {"input stride 0", [](HlsCall& c) { c.in.stride = 0; }, 1, 3},
    {"input stride 200", [](HlsCall& c) { c.in.stride = 200; }, 1, 3},
    {"input stride 384", [](HlsCall& c) { c.in.stride = 384; }, 0, 3},
    {"output stride 0", [](HlsCall& c) { c.out.stride = 0; }, 2, 4},
    {"output stride 200", [](HlsCall& c) { c.out.stride = 200; }, 2, 4},
    {"source off by 64", [](HlsCall& c) { c.src_off = 64; }, 3, 5},
    {"source off by 1", [](HlsCall& c) { c.src_off = 1; }, 3, 5},
    {"dst_r off by 1", [](HlsCall& c) { c.dst_off[0] = 1; }, 4, 6},
    {"dst_g off by 64", [](HlsCall& c) { c.dst_off[1] = 64; }, 5, 7},
    {"dst_b off by 32", [](HlsCall& c) { c.dst_off[2] = 32; }, 6, 8},
    {"output width past stride", [](HlsCall& c) { c.out.res.width = 129; }, 7, 9},
    {"input width not factor x output",
     [](HlsCall& c) { c.in.res.width += c.in.res.width == 256 ? 2 : 8; }, 8, 10},
    {"format 4", [](HlsCall& c) { c.in.format = fmt(4); }, 0, 1},
    {"format 6", [](HlsCall& c) { c.in.format = fmt(6); }, 0, 1},
    // Precedence: the first failing check wins.
    {"format 4 and input stride 384",
     [](HlsCall& c) {
       c.in.format = fmt(4);
       c.in.stride = 384;
     },
     0, 1},
    {"dst_g off and output stride 200",
     [](HlsCall& c) {
       c.dst_off[1] = 1;
       c.out.stride = 200;
     },
     2, 4},
    {"input stride 200 and source off",
     [](HlsCall& c) {
       c.in.stride = 200;
       c.src_off = 1;
     },
     1, 3},
    {"dst_r and dst_b off", [](HlsCall& c) { c.dst_off[0] = c.dst_off[2] = 1; }, 4, 6},
    // Adjacent checks, so that no two of them can swap places unnoticed.
    {"source and dst_r off",
     [](HlsCall& c) {
       c.src_off = 1;
       c.dst_off[0] = 1;
     },
     3, 5},
    {"dst_r and dst_g off", [](HlsCall& c) { c.dst_off[0] = c.dst_off[1] = 1; }, 4, 6},
    {"dst_g and dst_b off", [](HlsCall& c) { c.dst_off[1] = c.dst_off[2] = 1; }, 5, 7},
    {"width past stride and width mismatch",
     [](HlsCall& c) {
       c.out.res.width = 129;
       c.in.res.width = 7;
     },
     7, 9},
    // Sizes whose products wrap in 32 bits must not pass: the row would cover gigabytes.
    {"output width rounding wraps", [](HlsCall& c) { c.out.res.width = 0xFFFFFFC1u; }, 7, 9},
    {"input width product wraps",
     [](HlsCall& c) {
       c.out.stride = 0x80000000u;
       c.out.res.width = c.in.res.width == 256 ? 0x80000000u : 0x40000000u;
       c.in.res.width = 0;
     },
     8, 10},
};

TEST(HorizontalKernels, StatusAndPrecedence) {
  GuardedBuffer no_access(0);  // its data() is the start of an inaccessible page
  for (int factor : {2, 4, 8}) {
    for (const HlsStatusCase& sc : kHlsStatusCases) {
      const int want = factor == 2 ? sc.status_plain : sc.status_filtered;
      if (want == 0) continue;  // that kernel does not check this field
      SCOPED_TRACE(std::string(sc.name) + ", factor " + std::to_string(factor));
      HlsCall c;
      c.out = frame(128, 1, 128);
      c.in = frame(static_cast<uint32_t>(factor) * 128, 2, factor == 8 ? 1024 : 256);
      sc.spoil(c);
      std::vector<Tarvo::hls_bayer_to_rgb_planar_func_t> kernels;
      for (const HlsPath& path : factor == 2 ? demosaic_paths(false) : hls_paths(factor))
        kernels.push_back(path.kernel);
      if (factor != 2) kernels.push_back(hls_kernel(factor));
      for (const auto kernel : kernels) {
        DstRow d[3] = {DstRow(128, 7), DstRow(128, 8), DstRow(128, 9)};
        const int got =
            kernel(d[0].data() + c.dst_off[0], d[1].data() + c.dst_off[1],
                   d[2].data() + c.dst_off[2], no_access.data() + c.src_off, c.in, c.out);
        EXPECT_EQ(got, want);
        for (auto& row : d) EXPECT_TRUE(row.untouched());
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Vertical kernels.

struct VlsSetup {
  std::vector<std::unique_ptr<GuardedBuffer>> rows;
  std::vector<const uint8_t*> srcs;
};

// 3 x lines window rows of `bytes` bytes each, every one ending at an inaccessible page.
VlsSetup make_window(int lines, size_t bytes, std::mt19937_64& rng) {
  VlsSetup s;
  for (int i = 0; i < 3 * lines; ++i) {
    s.rows.push_back(std::make_unique<GuardedBuffer>(bytes));
    fill_random(s.rows.back()->data(), bytes, rng);
    s.srcs.push_back(s.rows.back()->data());
  }
  return s;
}

int vls_call(const VlsKernel& k, int factor, uint8_t* dr, uint8_t* dg, uint8_t* db,
             const uint8_t** srcs, int numlines, uint32_t out_width, uint32_t out_stride) {
  const frame_params_t in = frame(1920, 2 * static_cast<uint32_t>(factor) * 10, 2048);
  const frame_params_t out = frame(out_width, 10, out_stride);
  return k.kernel(dr, dg, db, srcs, numlines, in, out);
}

TEST(VerticalKernels, MatchModel) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  for (int factor : {1, 2, 4}) {
    const int lines = Tarvo::get_req_vls_lines(vls_row(factor));
    for (uint32_t width : {1u, 100u, 127u, 128u, 129u, 200u, 256u, 1000u, 1920u, 3840u, 4100u})
      for (uint32_t extra : {0u, 256u}) {
        const size_t bytes = 128 * kernels_ref::num_vectors(width);
        const uint32_t out_stride = static_cast<uint32_t>(bytes) + extra;
        SCOPED_TRACE("factor " + std::to_string(factor) + " width " + std::to_string(width) +
                     " out stride " + std::to_string(out_stride));
        VlsSetup w = make_window(lines, bytes, rng);
        for (const VlsKernel& k : vls_kernels(factor)) {
          SCOPED_TRACE(k.name);
          DstRow d[3] = {DstRow(bytes, 1), DstRow(bytes, 2), DstRow(bytes, 3)};
          ASSERT_EQ(vls_call(k, factor, d[0].data(), d[1].data(), d[2].data(), w.srcs.data(),
                             3 * lines, width, out_stride),
                    0);
          for (int p = 0; p < 3; ++p) {
            std::vector<const uint8_t*> plane;
            for (int t = 0; t < lines; ++t) plane.push_back(w.srcs[static_cast<size_t>(3 * t + p)]);
            EXPECT_EQ(d[p].row(), kernels_ref::vls_ref(factor, plane.data(), bytes))
                << "plane " << p;
            EXPECT_TRUE(d[p].bands_intact()) << "plane " << p;
          }
          if (HasFailure()) return;
        }
      }
  }
}

// Window values, top row first, and the output byte every lane must get.
struct WindowCase {
  int factor;
  std::vector<int> values;
  int want;
};

TEST(VerticalKernels, WindowValues) {
  std::vector<WindowCase> cases = {
      {2, {0, 0, 0, 255}, 31},
      {2, {255, 255, 255, 0}, 223},
      {2, {7, 0, 0, 0}, 0},
      {2, {8, 0, 0, 0}, 1},
      {2, {10, 20, 30, 40}, 25},
      {2, {255, 255, 255, 255}, 255},
      {4, {0, 0, 0, 0, 255, 0, 0, 0, 0, 0}, 47},
      {4, std::vector<int>(10, 255), 255},
      {4, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}, 45},
      {4, {0, 0, 0, 0, 0, 255, 255, 255, 255, 255}, 127},
      {1, {77}, 77},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE("factor " + std::to_string(c.factor) + " first value " +
                 std::to_string(c.values[0]) + " expect " + std::to_string(c.want));
    const int lines = static_cast<int>(c.values.size());
    std::vector<std::unique_ptr<GuardedBuffer>> rows;
    std::vector<const uint8_t*> srcs;
    for (int i = 0; i < 3 * lines; ++i) {
      rows.push_back(std::make_unique<GuardedBuffer>(256));
      std::memset(rows.back()->data(), c.values[static_cast<size_t>(i / 3)], 256);
      srcs.push_back(rows.back()->data());
    }
    for (const VlsKernel& k : vls_kernels(c.factor)) {
      SCOPED_TRACE(k.name);
      DstRow d[3] = {DstRow(256), DstRow(256), DstRow(256)};
      ASSERT_EQ(vls_call(k, c.factor, d[0].data(), d[1].data(), d[2].data(), srcs.data(), 3 * lines,
                         200, 256),
                0);
      for (auto& row : d)
        for (int x = 0; x < 256; ++x) ASSERT_EQ(row.data()[x], c.want) << x;
    }
  }
}

TEST(VerticalKernels, ZeroWidthWritesNothing) {
  GuardedBuffer no_access(0);
  for (int factor : {1, 2, 4}) {
    SCOPED_TRACE(factor);
    const int n = 3 * Tarvo::get_req_vls_lines(vls_row(factor));
    std::vector<const uint8_t*> srcs(static_cast<size_t>(n), no_access.data());
    for (const VlsKernel& k : vls_kernels(factor)) {
      SCOPED_TRACE(k.name);
      DstRow d[3] = {DstRow(128), DstRow(128), DstRow(128)};
      EXPECT_EQ(vls_call(k, factor, d[0].data(), d[1].data(), d[2].data(), srcs.data(), n, 0, 128),
                0);
      for (auto& row : d) EXPECT_TRUE(row.untouched());
    }
  }
}

struct VlsCall {
  frame_params_t in;
  frame_params_t out;
  int numlines;
  std::vector<size_t> src_off;
  size_t dst_off[3] = {0, 0, 0};
};

struct VlsStatusCase {
  const char* name;
  void (*spoil)(VlsCall&);
  int status;  // 0: any non-zero status
};

const VlsStatusCase kVlsStatusCases[] = {
    {"one pointer too few", [](VlsCall& c) { c.numlines -= 1; }, 1},
    {"one pointer too many", [](VlsCall& c) { c.numlines += 1; }, 1},
    {"no pointers", [](VlsCall& c) { c.numlines = 0; }, 1},
    {"another kernel's count", [](VlsCall& c) { c.numlines = c.numlines == 12 ? 30 : 12; }, 1},
    {"input stride 0", [](VlsCall& c) { c.in.stride = 0; }, 2},
    {"input stride 200", [](VlsCall& c) { c.in.stride = 200; }, 2},
    {"output stride 0", [](VlsCall& c) { c.out.stride = 0; }, 3},
    {"output stride 200", [](VlsCall& c) { c.out.stride = 200; }, 3},
    {"first row off", [](VlsCall& c) { c.src_off.front() = 1; }, 4},
    {"last row off", [](VlsCall& c) { c.src_off.back() = 64; }, 4},
    {"middle row off", [](VlsCall& c) { c.src_off[c.src_off.size() / 2] = 16; }, 4},
    {"dst_r off", [](VlsCall& c) { c.dst_off[0] = 1; }, 5},
    {"dst_g off", [](VlsCall& c) { c.dst_off[1] = 64; }, 6},
    {"dst_b off", [](VlsCall& c) { c.dst_off[2] = 2; }, 7},
    {"width 200 in stride 128", [](VlsCall& c) { c.out.res.width = 200; }, 8},
    {"width rounding wraps", [](VlsCall& c) { c.out.res.width = 0xFFFFFFC1u; }, 8},
    {"height mismatch", [](VlsCall& c) { c.in.res.height += 2; }, 0},
    {"height 1082 for 270 rows",
     [](VlsCall& c) {
       c.in.res.height = 1082;
       c.out.res.height = 270;
     },
     0},
    {"height product wraps",
     [](VlsCall& c) {
       c.out.res.height = 0x80000000u;
       c.in.res.height = 0;
     },
     0},
    // Precedence.
    {"dst_g off and output stride 200",
     [](VlsCall& c) {
       c.dst_off[1] = 1;
       c.out.stride = 200;
     },
     3},
    {"row off and wrong count",
     [](VlsCall& c) {
       c.src_off[1] = 1;
       c.numlines = 3 * 11;
     },
     1},
    {"row off and dst_r off",
     [](VlsCall& c) {
       c.src_off.back() = 1;
       c.dst_off[0] = 1;
     },
     4},
    {"input stride 200 and output stride 200",
     [](VlsCall& c) {
       c.in.stride = 200;
       c.out.stride = 200;
     },
     2},
    {"dst_r and dst_g off", [](VlsCall& c) { c.dst_off[0] = c.dst_off[1] = 1; }, 5},
    {"dst_g and dst_b off", [](VlsCall& c) { c.dst_off[1] = c.dst_off[2] = 1; }, 6},
};

TEST(VerticalKernels, StatusAndPrecedence) {
  GuardedBuffer no_access(0);
  for (int factor : {1, 2, 4}) {
    const int n = 3 * Tarvo::get_req_vls_lines(vls_row(factor));
    for (const VlsStatusCase& sc : kVlsStatusCases) {
      SCOPED_TRACE(std::string(sc.name) + ", factor " + std::to_string(factor));
      VlsCall c;
      c.in = frame(1024, 2 * static_cast<uint32_t>(factor) * 10, 1024);
      c.out = frame(128, 10, 128);
      c.numlines = n;
      c.src_off.assign(static_cast<size_t>(n), 0);
      sc.spoil(c);
      // Enough pointers for any count a case asks for; each points at no accessible byte.
      std::vector<const uint8_t*> srcs(64, no_access.data());
      for (size_t i = 0; i < c.src_off.size(); ++i) srcs[i] += c.src_off[i];
      for (const VlsKernel& k : vls_kernels(factor)) {
        SCOPED_TRACE(k.name);
        DstRow d[3] = {DstRow(128, 4), DstRow(128, 5), DstRow(128, 6)};
        const int got = k.kernel(d[0].data() + c.dst_off[0], d[1].data() + c.dst_off[1],
                                 d[2].data() + c.dst_off[2], srcs.data(), c.numlines, c.in, c.out);
        if (sc.status == 0)
          EXPECT_NE(got, 0);
        else
          EXPECT_EQ(got, sc.status);
        for (auto& row : d) EXPECT_TRUE(row.untouched());
      }
    }
  }
}

}  // namespace
