// SPDX-License-Identifier: Apache-2.0
// Fuzz target of the scaler-table selection functions: get_downscale_dim on both row types,
// get_line_scalers, get_max_config, table_is_valid and round_up_pow2, with random sizes and
// directions over the built-in table or a random table (factors at least 1, vertical factors
// powers of two, overlaps of table-author size). Checks what the results promise: a chosen
// dimension divides the input exactly by a row's factor and passes the direction's comparison
// (and on a valid table is the closest reachable one), bound rows have the exact ratio,
// out-parameters are left alone on failure, and the ring sizing only ever grows.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "fuzz_memory.h"
#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_utils.h"
#include "utils/numeric_utils.h"

namespace {

using namespace Tarvo;

uint32_t pick_dim(FuzzedDataProvider& fdp) {
  switch (fdp.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return fdp.ConsumeIntegral<uint32_t>();
    case 1:
      return fdp.ConsumeIntegralInRange<uint32_t>(0, 64);
    default:
      return fdp.ConsumeIntegralInRange<uint32_t>(0, 8192);
  }
}

ScaleDirection pick_direction(FuzzedDataProvider& fdp) {
  // Any value other than SCALE_UP is taken as SCALE_DOWN.
  return static_cast<ScaleDirection>(fdp.ConsumeIntegralInRange<uint8_t>(0, 7) == 0
                                         ? fdp.ConsumeIntegral<int32_t>()
                                         : fdp.ConsumeIntegralInRange<int32_t>(0, 1));
}

struct RandomTable {
  std::vector<hls_bayer_to_rgb_planar_t> hls;
  std::vector<vls_rgb_planar_t> vls;
  line_scaler_tables_t table{};
};

void make_table(FuzzedDataProvider& fdp, RandomTable& t) {
  const int num_hls = fdp.ConsumeIntegralInRange<int>(0, 6);
  const int num_vls = fdp.ConsumeIntegralInRange<int>(0, 6);
  for (int i = 0; i < num_hls; ++i)
    t.hls.push_back({fdp.ConsumeIntegralInRange<uint8_t>(0, 3) == 0
                         ? fdp.ConsumeIntegralInRange<unsigned>(1, UINT_MAX)
                         : fdp.ConsumeIntegralInRange<unsigned>(1, 16),
                     nullptr});
  for (int i = 0; i < num_vls; ++i) {
    const unsigned top = fdp.ConsumeIntegralInRange<unsigned>(0, 16);
    const unsigned factor = 1u << fdp.ConsumeIntegralInRange<unsigned>(0, 16);
    const unsigned bottom = fdp.ConsumeIntegralInRange<unsigned>(0, 16);
    t.vls.push_back({top, factor, bottom, nullptr});
  }
  if (fdp.ConsumeBool()) {  // most tables in use are valid: sorted, unique factors
    auto by_factor = [](const auto& a, const auto& b) {
      return a.downscale_factor < b.downscale_factor;
    };
    auto same = [](const auto& a, const auto& b) {
      return a.downscale_factor == b.downscale_factor;
    };
    std::sort(t.hls.begin(), t.hls.end(), by_factor);
    t.hls.erase(std::unique(t.hls.begin(), t.hls.end(), same), t.hls.end());
    std::sort(t.vls.begin(), t.vls.end(), by_factor);
    t.vls.erase(std::unique(t.vls.begin(), t.vls.end(), same), t.vls.end());
  }
  // An empty table may come with a null pointer and any count of zero or less.
  const int hls_count = t.hls.empty() ? -fdp.ConsumeIntegralInRange<int>(0, 1) : int(t.hls.size());
  const int vls_count = t.vls.empty() ? -fdp.ConsumeIntegralInRange<int>(0, 1) : int(t.vls.size());
  t.table = {t.hls.empty() ? nullptr : t.hls.data(), hls_count,
             t.vls.empty() ? nullptr : t.vls.data(), vls_count};
}

template <typename T>
bool sorted_unique(const T* rows, int n) {
  for (int i = 1; i < n; ++i)
    if (rows[i].downscale_factor <= rows[i - 1].downscale_factor) return false;
  return true;
}

// The dimensions a row reaches exactly from in_dim.
template <typename T>
std::vector<uint32_t> reachable(const T* rows, int n, uint32_t in_dim) {
  std::vector<uint32_t> dims;
  for (int i = 0; i < n; ++i) {
    const uint32_t f = rows[i].downscale_factor;
    if (f != 0 && in_dim % f == 0) dims.push_back(in_dim / f);
  }
  return dims;
}

template <typename T>
void check_downscale_dim(const T* rows, int n, const scale_params_t& p, bool valid) {
  const unsigned int sentinel = 0xDEADBEEFu;
  unsigned int out = sentinel;
  const int r = get_downscale_dim(rows, n, p, out);
  const bool up = p.direction == ScaleDirection::SCALE_UP;
  const int32_t desired = static_cast<int32_t>(p.desired_out_dim);
  auto passes = [&](uint32_t d) {
    return up ? static_cast<int32_t>(d) >= desired : static_cast<int32_t>(d) <= desired;
  };
  std::vector<uint32_t> ok;
  for (uint32_t d : reachable(rows, std::max(n, 0), p.in_dim))
    if (passes(d)) ok.push_back(d);
  if (ok.empty()) {
    FUZZ_CHECK(r == 1 && out == sentinel);
    return;
  }
  FUZZ_CHECK(r == 0);
  FUZZ_CHECK(std::find(ok.begin(), ok.end(), out) != ok.end());
  if (valid && p.in_dim <= INT_MAX) {
    // Increasing factors: SCALE_UP gives the smallest reachable dimension at or above the
    // desired one, SCALE_DOWN the largest at or below it. (From 2^31 on the signed comparison
    // sees the larger dimensions as negative, so there the last candidate simply wins.)
    for (uint32_t d : ok) {
      if (up) FUZZ_CHECK(static_cast<int32_t>(out) <= static_cast<int32_t>(d));
      if (!up) FUZZ_CHECK(static_cast<int32_t>(out) >= static_cast<int32_t>(d));
    }
  }
}

template <typename T>
const T* exact_row(const T* rows, int n, uint32_t in_dim, uint32_t out_dim) {
  if (in_dim > INT_MAX || out_dim > INT_MAX || out_dim == 0) return nullptr;
  for (int i = 0; i < n; ++i)
    if (uint64_t{rows[i].downscale_factor} * out_dim == in_dim) return &rows[i];
  return nullptr;
}

void check_line_scalers(const line_scaler_tables_t& t, const resolution_t& in,
                        const resolution_t& out, bool valid) {
  const hls_bayer_to_rgb_planar_t hls_old{};
  const vls_rgb_planar_t vls_old{};
  const hls_bayer_to_rgb_planar_t* hls = &hls_old;
  const vls_rgb_planar_t* vls = &vls_old;
  const int r = get_line_scalers(in, out, t, hls, vls);
  const uint32_t rgb_lines = in.height >> 1;
  FUZZ_CHECK(r == 0 || r == 1 || r == 2);
  if (r == 1) FUZZ_CHECK(hls == &hls_old && vls == &vls_old);
  if (r == 2) FUZZ_CHECK(vls == &vls_old);
  // The ratio is taken on the sizes as signed 32-bit values, so from 2^31 on both sizes count
  // as negative and their ratio can still be a row's factor.
  auto ratio_is = [](unsigned factor, uint32_t in_dim, uint32_t out_dim) {
    return int64_t{factor} * static_cast<int32_t>(out_dim) == static_cast<int32_t>(in_dim);
  };
  if (r != 1) {
    FUZZ_CHECK(hls != &hls_old);
    FUZZ_CHECK(ratio_is(hls->downscale_factor, in.width, out.width));
  }
  if (r == 0) {
    FUZZ_CHECK(vls != &vls_old);
    FUZZ_CHECK(ratio_is(vls->downscale_factor, rgb_lines, out.height));
  }
  if (valid) {
    // With unique factors a row of the exact ratio must be found.
    const int nh = std::max(t.num_hls, 0), nv = std::max(t.num_vls, 0);
    if (exact_row(t.hls_table, nh, in.width, out.width) != nullptr) FUZZ_CHECK(r != 1);
    if (r != 1 && exact_row(t.vls_table, nv, rgb_lines, out.height) != nullptr) FUZZ_CHECK(r == 0);
  }
}

void check_max_config(FuzzedDataProvider& fdp, const line_scaler_tables_t& t) {
  const scale_params_t w{pick_dim(fdp), pick_dim(fdp), pick_direction(fdp)};
  const scale_params_t h{pick_dim(fdp), pick_dim(fdp), pick_direction(fdp)};
  const buffer_requirements_t req{1u << fdp.ConsumeIntegralInRange<unsigned>(0, 12),
                                  1u << fdp.ConsumeIntegralInRange<unsigned>(0, 12)};
  max_config_t out;
  if (fdp.ConsumeBool()) {
    out.linesize = fdp.ConsumeIntegral<int>();
    out.num_lines = fdp.ConsumeIntegral<int>();
    out.num_ptrs = fdp.ConsumeIntegral<int>();
  }
  const max_config_t before = out;
  const int r = get_max_config(w, h, t, req, out);
  FUZZ_CHECK(r == 0 || r == 1 || r == 2);
  FUZZ_CHECK(out.linesize >= before.linesize && out.num_lines >= before.num_lines &&
             out.num_ptrs >= before.num_ptrs);
  if (r != 0) return;
  // Both orientations' output rows fit the line size, their windows the ring and the array.
  for (int i = 0; i < 2; ++i) {
    unsigned int ow = 0, oh = 0;
    FUZZ_CHECK(
        get_downscale_dim(t.hls_table, t.num_hls,
                          {w.in_dim, i == 0 ? w.desired_out_dim : h.desired_out_dim, w.direction},
                          ow) == 0);
    FUZZ_CHECK(get_downscale_dim(
                   t.vls_table, t.num_vls,
                   {h.in_dim >> 1, i == 0 ? h.desired_out_dim : w.desired_out_dim, h.direction},
                   oh) == 0);
    const uint64_t rounded =
        (uint64_t{ow} + req.stride_alignment - 1) / req.stride_alignment * req.stride_alignment;
    FUZZ_CHECK(static_cast<uint64_t>(out.linesize) >= std::min<uint64_t>(rounded, INT_MAX));
    const hls_bayer_to_rgb_planar_t* hls = nullptr;
    const vls_rgb_planar_t* vls = nullptr;
    FUZZ_CHECK(get_line_scalers({w.in_dim, h.in_dim}, {ow, oh}, t, hls, vls) == 0);
    const int window = get_req_vls_lines(vls);
    FUZZ_CHECK(out.num_lines >= window && out.num_ptrs >= 3 * window);
    FUZZ_CHECK(out.num_lines >= window + static_cast<int>(vls->downscale_factor));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  RandomTable random;
  const bool builtin = fdp.ConsumeBool();
  if (!builtin) make_table(fdp, random);
  const line_scaler_tables_t& t = builtin ? default_table : random.table;
  const bool valid = table_is_valid(t);
  FUZZ_CHECK(valid ==
             (sorted_unique(t.hls_table, t.num_hls) && sorted_unique(t.vls_table, t.num_vls)));

  const uint32_t v = fdp.ConsumeIntegral<uint32_t>();
  const uint32_t p2 = round_up_pow2(v);
  // The smallest power of two strictly above v, or 0 from 2^31 on.
  FUZZ_CHECK(v >= 0x80000000u ? p2 == 0 : (p2 > v && (p2 & (p2 - 1)) == 0 && p2 / 2 <= v));

  check_downscale_dim(t.hls_table, t.num_hls, {pick_dim(fdp), pick_dim(fdp), pick_direction(fdp)},
                      valid);
  check_downscale_dim(t.vls_table, t.num_vls, {pick_dim(fdp), pick_dim(fdp), pick_direction(fdp)},
                      valid);
  // Named first: the order in which function arguments are evaluated is unspecified.
  const resolution_t in = {pick_dim(fdp), pick_dim(fdp)};
  const resolution_t out = {pick_dim(fdp), pick_dim(fdp)};
  check_line_scalers(t, in, out, valid);
  check_max_config(fdp, t);
  return 0;
}
