// SPDX-License-Identifier: Apache-2.0
// Fuzz target of the whole-frame converter through its C entry points: random sizes, formats,
// thread counts, tables, strides, alignments, rotations and output sizes. The frame and the
// output lie in guarded memory (fuzz_memory.h): the converter may read only the frame's bytes
// (stride * (height - 1) + width) and write only the output image. A refused create leaves the
// handle alone; a refused run writes nothing. A run that succeeds gives the bytes of the
// streaming entry points where they accept the configuration (built-in tables), and with custom
// tables the white-balance and gamma formula applied to the output of identity tables.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "convert_support.h"
#include "fuzz_memory.h"
#include "reference/default_tables_ref.h"
#include "reference/post_proc_ref.h"
#include "tarvo_convert.h"

namespace {

// Frames above this are not run: more time, no more coverage.
constexpr uint64_t kMaxFrameBytes = uint64_t{1} << 22;
// Configurations that allocate more than this (from their input size) are not created.
constexpr uint64_t kMaxCreatePixels = uint64_t{1} << 24;
constexpr uint8_t kOutFill = 0xA5;
constexpr size_t kOutMargin = 64;

struct Tables {
  tarvo_white_balance_t wb[3];
  uint8_t gamma[3 * 256];
};

std::vector<uint8_t> run_identity(const tarvo_converter_config_t& cfg, const uint8_t* frame,
                                  size_t stride, uint32_t rotation) {
  const convert_test::IdentityTables identity;
  tarvo_converter_config_t c = cfg;
  c.white_balance = identity.wb;
  c.gamma = identity.gamma;
  c.num_threads = 1;
  const convert_test::Converter conv = convert_test::make_converter(c);
  FUZZ_CHECK(conv != nullptr);
  std::vector<uint8_t> out(tarvo_converter_output_size(conv.get()));
  FUZZ_CHECK(tarvo_converter_run(conv.get(), frame, stride, rotation, out.data(), out.size()) ==
             TARVO_STATUS_OK);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  tarvo_converter_config_t cfg{};
  const uint8_t mode = fdp.ConsumeIntegralInRange<uint8_t>(0, 15);
  if (mode == 0) {
    cfg.in_width = fdp.ConsumeIntegral<uint32_t>();
    cfg.in_height = fdp.ConsumeIntegral<uint32_t>();
    cfg.out_width = fdp.ConsumeIntegral<uint32_t>();
    cfg.out_height = fdp.ConsumeIntegral<uint32_t>();
  } else {
    cfg.in_width = 2 * fdp.ConsumeIntegralInRange<uint32_t>(0, 400) + (mode == 1 ? 1 : 0);
    cfg.in_height = 2 * fdp.ConsumeIntegralInRange<uint32_t>(0, 240);
    cfg.out_width = fdp.ConsumeIntegralInRange<uint32_t>(0, 500);
    cfg.out_height = fdp.ConsumeIntegralInRange<uint32_t>(0, 300);
  }
  cfg.in_format = static_cast<tarvo_format_t>(fdp.ConsumeIntegralInRange<int>(0, 7));
  cfg.out_format = static_cast<tarvo_format_t>(fdp.ConsumeIntegralInRange<int>(0, 7));
  cfg.num_threads =
      mode == 2 ? fdp.ConsumeIntegral<uint32_t>() : fdp.ConsumeIntegralInRange<uint32_t>(0, 4);
  const int custom = fdp.ConsumeIntegralInRange<int>(0, 3);
  uint32_t rotation = 0;
  switch (fdp.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
    case 1:
    case 2:
    case 3:
      rotation = 90 * fdp.ConsumeIntegralInRange<uint32_t>(0, 3);
      break;
    case 4:
      rotation = 360 + 90 * fdp.ConsumeIntegralInRange<uint32_t>(0, 3);
      break;
    case 5:
      rotation = fdp.ConsumeIntegral<uint32_t>();
      break;
    default:
      break;
  }
  const uint32_t stride_extra = fdp.ConsumeIntegralInRange<uint32_t>(0, 300);
  const bool stride_short = fdp.ConsumeIntegralInRange<int>(0, 15) == 0;
  const size_t offset = fdp.ConsumeIntegralInRange<size_t>(0, 127);
  const int out_delta = fdp.ConsumeIntegralInRange<int>(-1, 1);
  Tables tables;
  for (tarvo_white_balance_t& w : tables.wb) {
    w = {fdp.ConsumeIntegral<uint8_t>(), fdp.ConsumeIntegral<uint8_t>(),
         fdp.ConsumeIntegral<uint8_t>(), fdp.ConsumeIntegral<uint8_t>()};
  }
  for (int i = 0; i < 3 * 256; ++i) tables.gamma[i] = static_cast<uint8_t>(i * 7 + 3);
  if ((custom & 1) != 0) cfg.white_balance = tables.wb;
  if ((custom & 2) != 0) cfg.gamma = tables.gamma;
  const std::vector<uint8_t> content = fdp.ConsumeRemainingBytes<uint8_t>();

  // Sizes that would allocate gigabytes are only created where a check refuses them first.
  const bool odd_or_zero = cfg.in_width == 0 || cfg.in_height == 0 || (cfg.in_width & 1) != 0 ||
                           (cfg.in_height & 1) != 0;
  const bool beyond = cfg.in_width > (1u << 30) || cfg.in_height > (1u << 30) ||
                      cfg.out_width > (1u << 30) || cfg.out_height > (1u << 30);
  if (!odd_or_zero && !beyond &&
      static_cast<uint64_t>(cfg.in_width) * cfg.in_height > kMaxCreatePixels) {
    return 0;
  }

  tarvo_converter_t* const sentinel = reinterpret_cast<tarvo_converter_t*>(&tables);
  tarvo_converter_t* handle = sentinel;
  const int32_t created = tarvo_converter_create(&cfg, &handle);
  if (created != TARVO_STATUS_OK) {
    FUZZ_CHECK(handle == sentinel);
    return 0;
  }
  const convert_test::Converter conv(handle);
  const size_t image = tarvo_converter_output_size(handle);
  FUZZ_CHECK(image == 3u * static_cast<size_t>(cfg.out_width) * cfg.out_height);

  const size_t stride = stride_short ? cfg.in_width - 1 : cfg.in_width + size_t{stride_extra};
  const uint64_t frame_bytes = static_cast<uint64_t>(stride) * (cfg.in_height - 1) + cfg.in_width;
  if (frame_bytes > kMaxFrameBytes || image > kMaxFrameBytes) return 0;

  Arena frame_arena(offset + frame_bytes, 0);
  uint8_t* const frame = frame_arena.base() + offset;
  for (size_t i = 0; i < frame_bytes; ++i) {
    frame[i] = content.empty() ? static_cast<uint8_t>(i * 131) : content[i % content.size()];
  }
  frame_arena.allow(offset, frame_bytes);
  frame_arena.seal();
  const size_t out_size = out_delta < 0 && image == 0 ? 0 : image + out_delta;
  Arena out_arena(out_size + 2 * kOutMargin, kOutFill);
  out_arena.allow(kOutMargin, out_size);
  out_arena.seal();
  uint8_t* const out = out_arena.base() + kOutMargin;

  const int32_t ran = tarvo_converter_run(handle, frame, stride, rotation, out, out_size);
  out_arena.unseal();
  frame_arena.unseal();
  const uint8_t* const arena = out_arena.base();
  if (ran != TARVO_STATUS_OK) {
    for (size_t i = 0; i < out_arena.size(); ++i) FUZZ_CHECK(arena[i] == kOutFill);
    return 0;
  }
  FUZZ_CHECK(out_size >= image);
  for (size_t i = 0; i < kOutMargin; ++i) FUZZ_CHECK(arena[i] == kOutFill);
  for (size_t i = kOutMargin + image; i < out_arena.size(); ++i) FUZZ_CHECK(arena[i] == kOutFill);

  if (custom == 0) {
    // The streaming path takes packed rows; it accepts only sizes reachable both ways.
    std::vector<uint8_t> packed(static_cast<size_t>(cfg.in_width) * cfg.in_height);
    for (uint32_t y = 0; y < cfg.in_height; ++y) {
      std::memcpy(packed.data() + static_cast<size_t>(y) * cfg.in_width, frame + y * stride,
                  cfg.in_width);
    }
    const std::vector<uint8_t> streamed =
        convert_test::stream_frame(packed.data(), cfg.in_width, cfg.in_height, cfg.in_format,
                                   cfg.out_width, cfg.out_height, cfg.out_format, rotation % 360);
    if (!streamed.empty()) FUZZ_CHECK(std::memcmp(streamed.data(), out, image) == 0);
    return 0;
  }
  // Custom tables: each byte of the identity output through the formula.
  const std::vector<uint8_t> base = run_identity(cfg, frame, stride, rotation);
  FUZZ_CHECK(base.size() == image);
  Tarvo::white_balance_params_t wb[3];
  Tarvo::gamma_correction_params_t gamma[3];
  tarvo_ref::default_tables(wb, gamma);
  for (int p = 0; p < 3; ++p) {
    if (cfg.white_balance != nullptr) {
      wb[p] = {tables.wb[p].sub, tables.wb[p].add, tables.wb[p].gain, tables.wb[p].shift};
    }
    if (cfg.gamma != nullptr) std::memcpy(gamma[p].lut, tables.gamma + 256 * p, 256);
  }
  const size_t pixels = image / 3;
  for (size_t i = 0; i < image; ++i) {
    const size_t ch = cfg.out_format == TARVO_FORMAT_RGB888 ? i % 3 : i / pixels;
    FUZZ_CHECK(out[i] == tarvo_ref::wb_gamma(base[i], wb[ch], gamma[ch]));
  }
  return 0;
}
