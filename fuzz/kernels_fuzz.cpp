// SPDX-License-Identifier: Apache-2.0
// Fuzz target of the six kernels of the built-in scaler table, reached through the rows of
// Tarvo::default_table: random frame descriptions, window sizes and pointer alignments, with
// every row in guarded memory (fuzz_memory.h). A kernel may touch only the bytes that its
// documented preconditions promise: the first 256 bytes per output vector of both Bayer lines
// (the plain demosaic) or the lines up to the next multiple of 256 (the filters), 128 bytes per
// output vector of each vertical source row, and 128 bytes per output vector of each
// destination row. The horizontal rows are also run as hls_in_place gives them (the
// whole-frame converter's form): without the checks of the source's stride and alignment, the
// line pair at any stride and offset, each line read up to its width rounded up to 256 bytes
// (plain) or 16 (the filters). Inputs that break a precondition the kernel does not check are
// skipped unless one of its checks must fail, in which case it must read and write nothing at
// all. A kernel that succeeds must give the bytes of the scalar reference model.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_memory.h"
#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_defaults.h"
#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_structures.h"
#include "reference/kernels_ref.h"
#include "utils/numeric_utils.h"

namespace {

using Tarvo::frame_params_t;

constexpr uint8_t kDstFill = 0x5A;
// Larger rows add run time, not coverage.
constexpr uint64_t kMaxRowBytes = uint64_t{1} << 16;

bool stride_bad(uint32_t stride, uint32_t multiple) { return stride == 0 || stride % multiple; }

// A pointer offset from an aligned address: usually none, sometimes 1 to 127 bytes.
size_t misalignment(FuzzedDataProvider& fdp) {
  return fdp.ConsumeIntegralInRange<uint8_t>(0, 15) == 0
             ? fdp.ConsumeIntegralInRange<size_t>(1, 127)
             : 0;
}

// Widths: mostly ordinary, sometimes anything.
uint32_t pick_width(FuzzedDataProvider& fdp, uint32_t max_ordinary) {
  return fdp.ConsumeIntegralInRange<uint8_t>(0, 15) == 0
             ? fdp.ConsumeIntegral<uint32_t>()
             : fdp.ConsumeIntegralInRange<uint32_t>(0, max_ordinary);
}

// A stride for rows of `bytes` bytes that must be a multiple of `multiple`: usually the
// smallest such, sometimes a few multiples more, sometimes anything small.
uint32_t pick_stride(FuzzedDataProvider& fdp, uint64_t bytes, uint32_t multiple) {
  switch (fdp.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return fdp.ConsumeIntegralInRange<uint32_t>(0, 70000);
    case 1:
      return fdp.ConsumeIntegral<uint32_t>();
    case 2:
      return static_cast<uint32_t>(align_up<uint64_t>(bytes, multiple) +
                                   multiple * fdp.ConsumeIntegralInRange<uint32_t>(1, 4));
    default:
      return static_cast<uint32_t>(align_up<uint64_t>(bytes, multiple));
  }
}

void fill(uint8_t* p, size_t n, const std::vector<uint8_t>& pattern, size_t salt) {
  if (pattern.empty()) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((i + salt) * 167u + 13u);
    return;
  }
  for (size_t i = 0, j = salt % pattern.size(); i < n; ++i) {
    p[i] = static_cast<uint8_t>(pattern[j] + (i >> 7));
    if (++j == pattern.size()) j = 0;
  }
}

// One destination row: `off` + `bytes` bytes, of which the last `bytes` are accessible.
struct DstRow {
  DstRow(size_t off, uint64_t bytes) : arena(off + bytes, kDstFill), off(off), bytes(bytes) {
    arena.allow(off, bytes);
  }
  uint8_t* p() const { return arena.base() + off; }
  bool untouched() const {
    return std::all_of(arena.base(), arena.base() + arena.size(),
                       [](uint8_t b) { return b == kDstFill; });
  }
  Arena arena;
  size_t off;
  uint64_t bytes;
};

int fuzz_hls(FuzzedDataProvider& fdp, int row) {
  const Tarvo::hls_bayer_to_rgb_planar_t& hls = Tarvo::default_table.hls_table[row];
  const uint32_t factor = hls.downscale_factor;
  const bool plain = factor == 2;

  frame_params_t in{}, out{};
  out.res.width = pick_width(fdp, 1500);
  in.res.width = fdp.ConsumeIntegralInRange<uint8_t>(0, 7) == 0
                     ? pick_width(fdp, 12000)
                     : static_cast<uint32_t>(uint64_t{factor} * out.res.width);
  in.format = static_cast<tarvo_format_t>(fdp.ConsumeIntegralInRange<uint8_t>(0, 15) == 0
                                              ? fdp.ConsumeIntegral<uint8_t>()
                                              : fdp.ConsumeIntegralInRange<uint8_t>(0, 3));
  in.stride = pick_stride(fdp, in.res.width, plain ? 128 : 256);
  out.stride = pick_stride(fdp, out.res.width, 128);
  in.res.height = fdp.ConsumeIntegral<uint16_t>();
  out.res.height = fdp.ConsumeIntegral<uint16_t>();
  const size_t src_off = misalignment(fdp);
  const size_t dst_off[3] = {misalignment(fdp), misalignment(fdp), misalignment(fdp)};
  const bool in_place = fdp.ConsumeBool();
  const std::vector<uint8_t> pattern = fdp.ConsumeRemainingBytes<uint8_t>();
  const Tarvo::hls_bayer_to_rgb_planar_func_t scaler =
      in_place ? Tarvo::hls_in_place(factor) : hls.scaler;
  FUZZ_CHECK(scaler != nullptr);

  const uint64_t n = (uint64_t{out.res.width} + 127) / 128;
  // Bytes each Bayer line may be read, and each destination row written. The plain demosaic
  // reads 256 bytes per output vector (in place too: with the width ratio that it checks, that
  // is the width rounded up to 256).
  const uint64_t line_bytes = plain      ? 256 * n
                              : in_place ? align_up<uint64_t>(in.res.width, 16)
                                         : align_up<uint64_t>(in.res.width, 256);
  const uint64_t row_bytes = 128 * n;
  const bool must_fail = (!in_place && (stride_bad(in.stride, plain ? 128 : 256) || src_off)) ||
                         stride_bad(out.stride, 128) || dst_off[0] || dst_off[1] || dst_off[2] ||
                         (!plain && in.format > 3);
  // The checked filters read up to the next multiple of 256 only when the stride is that value;
  // in place they read each line at any stride.
  const bool stride_fits =
      plain || in_place ||
      (in.stride >= in.res.width && uint64_t{in.stride} < uint64_t{in.res.width} + 256);
  const bool fits = line_bytes <= kMaxRowBytes && row_bytes <= kMaxRowBytes &&
                    in.stride <= 2 * kMaxRowBytes && stride_fits;
  if (!fits && !must_fail) return 0;
  const uint64_t src_line = std::min(line_bytes, kMaxRowBytes);
  const uint64_t second = std::min<uint64_t>(in.stride, 2 * kMaxRowBytes);

  Arena src(src_off + second + src_line, 0);
  fill(src.base(), src.size(), pattern, 0);
  src.allow(src_off, src_line);
  src.allow(src_off + second, src_line);
  const std::vector<uint8_t> src_before(src.base(), src.base() + src.size());
  const uint64_t dst_bytes = std::min(row_bytes, kMaxRowBytes);
  DstRow dst[3] = {{dst_off[0], dst_bytes}, {dst_off[1], dst_bytes}, {dst_off[2], dst_bytes}};

  src.seal();
  for (DstRow& d : dst) d.arena.seal();
  const int status = scaler(dst[0].p(), dst[1].p(), dst[2].p(), src.base() + src_off, in, out);
  src.unseal();
  for (DstRow& d : dst) d.arena.unseal();

  FUZZ_CHECK(std::equal(src_before.begin(), src_before.end(), src.base()));
  if (must_fail) FUZZ_CHECK(status != 0);
  if (status != 0 || n == 0) {
    for (const DstRow& d : dst) FUZZ_CHECK(d.untouched());
    return 0;
  }
  if (in.format > 3) return 0;  // the model knows the four Bayer orders only
  const uint8_t* line0 = src.base() + src_off;
  const kernels_ref::Rows ref = kernels_ref::hls_ref(static_cast<int>(factor), in.format, line0,
                                                     line0 + in.stride, in.res.width);
  for (int p = 0; p < 3; ++p) {
    FUZZ_CHECK(ref.plane[p].size() >= row_bytes);
    FUZZ_CHECK(std::equal(dst[p].p(), dst[p].p() + row_bytes, ref.plane[p].begin()));
  }
  return 0;
}

int fuzz_vls(FuzzedDataProvider& fdp, int row) {
  const Tarvo::vls_rgb_planar_t& vls = Tarvo::default_table.vls_table[row];
  const int factor = static_cast<int>(vls.downscale_factor);
  const int window = Tarvo::get_req_vls_lines(&vls);

  frame_params_t in{}, out{};
  out.res.width = pick_width(fdp, 1500);
  out.res.height = fdp.ConsumeIntegralInRange<uint32_t>(0, 5000);
  in.res.height = fdp.ConsumeIntegralInRange<uint8_t>(0, 7) == 0
                      ? fdp.ConsumeIntegral<uint32_t>()
                      : static_cast<uint32_t>(2 * factor * out.res.height);
  in.res.width = fdp.ConsumeIntegral<uint32_t>();  // not read
  in.stride = pick_stride(fdp, 2 * uint64_t{out.res.width} * factor, 128);
  out.stride = pick_stride(fdp, out.res.width, 128);
  const int numlines = fdp.ConsumeIntegralInRange<uint8_t>(0, 7) == 0
                           ? fdp.ConsumeIntegralInRange<int>(-4, 40)
                           : 3 * window;
  const size_t count = static_cast<size_t>(std::max(numlines, 0));
  // Window rows may repeat (the line scaler replicates the frame's edge lines).
  const size_t distinct = count == 0 ? 0 : fdp.ConsumeIntegralInRange<size_t>(1, count);
  std::vector<size_t> pick(count), row_off(distinct);
  for (size_t i = 0; i < count; ++i) pick[i] = fdp.ConsumeIntegralInRange<size_t>(0, distinct - 1);
  for (size_t& off : row_off) off = misalignment(fdp);
  const size_t dst_off[3] = {misalignment(fdp), misalignment(fdp), misalignment(fdp)};
  const std::vector<uint8_t> pattern = fdp.ConsumeRemainingBytes<uint8_t>();

  const uint64_t n = (uint64_t{out.res.width} + 127) / 128;
  const uint64_t row_bytes = 128 * n;
  bool must_fail = numlines != 3 * window || stride_bad(in.stride, 128) ||
                   stride_bad(out.stride, 128) || dst_off[0] || dst_off[1] || dst_off[2];
  for (size_t i = 0; i < count; ++i) must_fail = must_fail || row_off[pick[i]] != 0;
  if (row_bytes > kMaxRowBytes && !must_fail) return 0;
  const uint64_t bytes = std::min(row_bytes, kMaxRowBytes);

  std::vector<std::unique_ptr<Arena>> rows;
  for (size_t r = 0; r < distinct; ++r) {
    rows.push_back(std::make_unique<Arena>(row_off[r] + bytes, 0));
    fill(rows.back()->base(), rows.back()->size(), pattern, r * 1031);
    rows.back()->allow(row_off[r], bytes);
  }
  // Exactly `count` entries, so that reading past them is caught too.
  std::unique_ptr<const uint8_t*[]> srcs(new const uint8_t*[count == 0 ? 1 : count]);
  for (size_t i = 0; i < count; ++i) srcs[i] = rows[pick[i]]->base() + row_off[pick[i]];
  std::vector<std::vector<uint8_t>> before;
  for (const auto& r : rows) before.emplace_back(r->base(), r->base() + r->size());
  DstRow dst[3] = {{dst_off[0], bytes}, {dst_off[1], bytes}, {dst_off[2], bytes}};

  for (auto& r : rows) r->seal();
  for (DstRow& d : dst) d.arena.seal();
  const int status = vls.scaler(dst[0].p(), dst[1].p(), dst[2].p(), srcs.get(), numlines, in, out);
  for (auto& r : rows) r->unseal();
  for (DstRow& d : dst) d.arena.unseal();

  for (size_t r = 0; r < distinct; ++r)
    FUZZ_CHECK(std::equal(before[r].begin(), before[r].end(), rows[r]->base()));
  if (must_fail) FUZZ_CHECK(status != 0);
  if (status != 0 || n == 0) {
    for (const DstRow& d : dst) FUZZ_CHECK(d.untouched());
    return 0;
  }
  for (int p = 0; p < 3; ++p) {
    std::vector<const uint8_t*> plane_rows(static_cast<size_t>(window));
    for (int k = 0; k < window; ++k) plane_rows[k] = srcs[3 * k + p];
    const std::vector<uint8_t> ref = kernels_ref::vls_ref(factor, plane_rows.data(), row_bytes);
    FUZZ_CHECK(std::equal(ref.begin(), ref.end(), dst[p].p()));
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int kernel = fdp.ConsumeIntegralInRange<int>(
      0, Tarvo::default_table.num_hls + Tarvo::default_table.num_vls - 1);
  if (kernel < Tarvo::default_table.num_hls) return fuzz_hls(fdp, kernel);
  return fuzz_vls(fdp, kernel - Tarvo::default_table.num_hls);
}
