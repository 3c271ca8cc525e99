// SPDX-License-Identifier: Apache-2.0
// Host records and pipeline contracts: layouts as the host sees them and enumerator values.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "composer.h"
#include "line_scaler.h"
#include "post_proc/frame_transforms.h"
#include "post_processor.h"
#include "tarvo_common.h"
#include "tarvo_if_app.h"

// Pins the binary interface between the library and its host: record sizes, field offsets,
// enumerator values and the abstract shape of the pipeline stages. Functions compiled as C return
// two sizes and an offset, and the first test compares them with what C++ computes from the same
// header. Two further tests go through raw bytes at fixed offsets, so they also catch a field that
// moved in both languages alike. The rest checks enumerators and the empty callback record. The
// tests share no state, and the static assertions already stop the build.
extern "C" size_t tarvo_c_sizeof_static_config_from_client(void);
extern "C" size_t tarvo_c_offsetof_perf_votes_bus_bw(void);
extern "C" size_t tarvo_c_sizeof_format(void);

namespace {

TEST(HostRecords, CAndCppAgreeOnLayout) {
  EXPECT_EQ(tarvo_c_sizeof_static_config_from_client(), sizeof(tarvo_static_config_from_client_t));
  EXPECT_EQ(tarvo_c_offsetof_perf_votes_bus_bw(),
            offsetof(tarvo_static_config_from_app_t, perf_votes.bus_bw));
  // An ordinary C enumeration is commonly as wide as int, so the C side is measured too: a format
  // wider than one byte there would push the fields behind it to other offsets.
  EXPECT_EQ(tarvo_c_sizeof_format(), 1u);
}

TEST(HostRecords, FormatValues) {
  struct {
    tarvo_format_t f;
    int v;
  } const cases[] = {{TARVO_FORMAT_BAYER_BGGR, 0},  {TARVO_FORMAT_BAYER_RGGB, 1},
                     {TARVO_FORMAT_BAYER_GRBG, 2},  {TARVO_FORMAT_BAYER_GBRG, 3},
                     {TARVO_FORMAT_RGB8_PLANAR, 4}, {TARVO_FORMAT_RGB888, 5},
                     {TARVO_FORMAT_MAX, 6}};
  for (const auto& c : cases) EXPECT_EQ(static_cast<int>(c.f), c.v);
  static_assert(std::is_same<std::underlying_type<tarvo_format_t>::type, uint8_t>::value,
                "one unsigned byte");
}

// A record filled through raw bytes at the documented offsets reads back field by field, as a
// host built by another compiler would see it.
TEST(HostRecords, StaticConfigFromClientAtByteOffsets) {
  unsigned char raw[48] = {};
  auto put32 = [&](size_t off, uint32_t v) { std::memcpy(raw + off, &v, 4); };
  put32(8, 1920);
  put32(12, 1080);
  put32(16, 224);
  put32(20, 160);
  // The two formats are neighbouring single bytes, hence plain byte writes here instead of put32,
  // which would overwrite both at once.
  raw[28] = TARVO_FORMAT_BAYER_GRBG;
  raw[29] = TARVO_FORMAT_RGB888;
  put32(40, 7);
  tarvo_static_config_from_client_t cfg;
  static_assert(sizeof cfg == sizeof raw, "48 bytes");
  std::memcpy(&cfg, raw, sizeof raw);
  EXPECT_EQ(cfg.in_width, 1920u);
  EXPECT_EQ(cfg.in_height, 1080u);
  EXPECT_EQ(cfg.out_width, 224u);
  EXPECT_EQ(cfg.out_height, 160u);
  EXPECT_EQ(cfg.in_pixel_format, TARVO_FORMAT_BAYER_GRBG);
  EXPECT_EQ(cfg.out_pixel_format, TARVO_FORMAT_RGB888);
  EXPECT_EQ(cfg.overlap_w_left[0], 7u);
}

TEST(HostRecords, AnswerRecordAtByteOffsets) {
  tarvo_static_config_from_app_t out{};
  out.line_stride_bytes = 1024;
  out.line_alignment_boundary_bytes = 256;
  out.numlines_to_process = 2;
  // The votes start at byte 16, not 12, because the 64-bit bus_bw aligns their record to 8; bytes
  // 12 to 15 are a gap. Each value differs from the others, so two swapped fields cannot pass
  // unnoticed.
  out.perf_votes.mips_total = 609;
  out.perf_votes.mips_per_thread = 304;
  out.perf_votes.bus_bw = 307200000ull;
  out.perf_votes.usage_percentage = 100;
  unsigned char raw[40];
  std::memcpy(raw, &out, sizeof raw);
  auto get32 = [&](size_t off) {
    uint32_t v;
    std::memcpy(&v, raw + off, 4);
    return v;
  };
  uint64_t bw;
  // Reads all eight bytes: a bus_bw narrowed to 32 bits would move usage_percentage away from byte
  // 32.
  std::memcpy(&bw, raw + 24, 8);
  EXPECT_EQ(get32(0), 1024u);
  EXPECT_EQ(get32(4), 256u);
  EXPECT_EQ(get32(8), 2u);
  EXPECT_EQ(get32(16), 609u);
  EXPECT_EQ(get32(20), 304u);
  EXPECT_EQ(bw, 307200000ull);
  EXPECT_EQ(get32(32), 100u);
}

TEST(PipelineContracts, EnumeratorValues) {
  using namespace Tarvo;
  EXPECT_EQ(static_cast<int>(ScaleDirection::SCALE_UP), 0);
  EXPECT_EQ(static_cast<int>(ScaleDirection::SCALE_DOWN), 1);
  EXPECT_EQ(static_cast<int>(ScaleDirection::MAX_SCALE_DIRECTION), 2);
  EXPECT_EQ(static_cast<int>(OutBufDoneCaller::TERM_CALLER), 0);
  EXPECT_EQ(static_cast<int>(OutBufDoneCaller::POST_PROCESSOR), 1);
  EXPECT_EQ(static_cast<int>(Rotate::NONE), 0);
  EXPECT_EQ(static_cast<int>(Rotate::CW_90), 1);
  EXPECT_EQ(static_cast<int>(Rotate::CW_180), 2);
  EXPECT_EQ(static_cast<int>(Rotate::CW_270), 3);
  EXPECT_EQ(static_cast<int>(Rotate::MAX), 4);
  static_assert(sizeof(ScaleDirection) == 4 && sizeof(OutBufDoneCaller) == 4 && sizeof(Rotate) == 4,
                "32-bit enumerations");
}

TEST(PipelineContracts, CallbackRecordStartsAndResetsEmpty) {
  // Declared without an initializer on purpose: the empty state has to come from the record
  // itself.
  Tarvo::out_buf_done_clbk_info_t info;
  EXPECT_EQ(info.caller.load(), Tarvo::OutBufDoneCaller::TERM_CALLER);
  EXPECT_EQ(info.clbk_ctx, nullptr);
  EXPECT_EQ(info.clbk, nullptr);
  int ctx = 0;
  // All three members leave their empty values first, so a reset that forgets one of them fails
  // below.
  info.caller.store(Tarvo::OutBufDoneCaller::POST_PROCESSOR);
  info.clbk_ctx = &ctx;
  info.clbk = [](void*, void*) { return 0; };
  info.reset();
  EXPECT_EQ(info.caller.load(), Tarvo::OutBufDoneCaller::TERM_CALLER);
  EXPECT_EQ(info.clbk_ctx, nullptr);
  EXPECT_EQ(info.clbk, nullptr);
}

// The stages are destroyed through their interfaces.
static_assert(std::has_virtual_destructor<Tarvo::LineScaler>::value, "virtual destructor");
static_assert(std::has_virtual_destructor<Tarvo::Composer>::value, "virtual destructor");
static_assert(std::has_virtual_destructor<Tarvo::PostProcessor>::value, "virtual destructor");
// An abstract stage cannot be instantiated by itself, so an object behind one of these pointers is
// of a derived class.
static_assert(std::is_abstract<Tarvo::LineScaler>::value &&
                  std::is_abstract<Tarvo::Composer>::value &&
                  std::is_abstract<Tarvo::PostProcessor>::value,
              "interfaces only");

}  // namespace
