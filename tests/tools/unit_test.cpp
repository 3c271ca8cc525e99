// SPDX-License-Identifier: Apache-2.0
// The parts of tarvo-host that need no library: option parsing and the file writers, each checked
// against what a reader outside the command expects.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "image_io.h"
#include "options.h"
#include "tool_test_support.h"

using namespace tarvo_host;

TEST(HostOptions, ParsesValuesAndDefaults) {
  Options o;
  std::string err;
  const char* none[] = {"tarvo-host"};
  ASSERT_TRUE(parse_options(1, none, o, err)) << err;
  EXPECT_EQ(o.input.kind, InputKind::kBuiltin);
  EXPECT_EQ(o.outputs, (std::vector<std::string>{"out.png"}));
  EXPECT_EQ(o.out_width, 224u);
  EXPECT_EQ(o.out_format, TARVO_FORMAT_RGB888);

  const char* many[] = {"tarvo-host",
                        "--input=x.bin",
                        "--size",
                        "64x48",
                        "--format",
                        "GRBG",
                        "--bits",
                        "12",
                        "--rotate",
                        "90,0,270",
                        "--out-size",
                        "100X80",
                        "--output",
                        "a.npy",
                        "--output=b.png",
                        "--streams",
                        "3",
                        "--frames",
                        "7"};
  ASSERT_TRUE(parse_options(19, many, o, err)) << err;
  EXPECT_EQ(o.input.path, "x.bin");
  EXPECT_TRUE(o.input.has_size && o.input.width == 64 && o.input.height == 48);
  EXPECT_EQ(o.input.order, TARVO_FORMAT_BAYER_GRBG);
  EXPECT_EQ(o.input.bits, 12u);
  EXPECT_EQ(o.rotations, (std::vector<uint32_t>{90, 0, 270}));
  EXPECT_EQ(o.out_width, 100u);
  EXPECT_EQ(o.out_height, 80u);
  EXPECT_EQ(o.outputs, (std::vector<std::string>{"a.npy", "b.png"}));
  EXPECT_EQ(o.streams, 3u);
  EXPECT_EQ(o.frames, 7u);

  const std::vector<std::vector<const char*>> bad = {
      {"tarvo-host", "--frames", "0"},
      {"tarvo-host", "--streams", "65"},
      {"tarvo-host", "--size", "0x10"},
      {"tarvo-host", "--size", "10x"},
      {"tarvo-host", "--rotate", "360"},
      {"tarvo-host", "--rotate", "90,"},
      {"tarvo-host", "--frames"},
      {"tarvo-host", "--json=1"},
      {"tarvo-host", "--stride", "-4"},
      {"tarvo-host", "--mosaic-only", "--output", "a.png"},
      {"tarvo-host", "--out-format", "rgb"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args[1]);
    EXPECT_FALSE(parse_options(static_cast<int>(args.size()), args.data(), o, err));
    EXPECT_FALSE(err.empty());
  }
}

TEST(HostWriters, NpyAndNetpbmFilesReadBack) {
  tool_test::TempDir dir;
  std::vector<uint8_t> data(2 * 3 * 5);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  std::string err;
  for (const std::vector<uint32_t>& shape :
       {std::vector<uint32_t>{2, 3, 5}, std::vector<uint32_t>{30}}) {
    ASSERT_TRUE(write_npy(dir.file("a.npy"), data.data(), shape, err)) << err;
    std::vector<uint64_t> got_shape;
    std::vector<uint8_t> got;
    ASSERT_TRUE(tool_test::read_npy_u8(dir.file("a.npy"), got_shape, got));
    EXPECT_EQ(got_shape, std::vector<uint64_t>(shape.begin(), shape.end()));
    EXPECT_EQ(got, data);
  }
  ASSERT_TRUE(write_pgm(dir.file("a.pgm"), data.data(), 6, 5, err)) << err;
  std::vector<uint8_t> pgm;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(tool_test::read_pgm8(dir.file("a.pgm"), pgm, w, h));
  EXPECT_EQ(w, 6u);
  EXPECT_EQ(h, 5u);
  EXPECT_EQ(pgm, data);
  ASSERT_TRUE(write_png(dir.file("a.png"), data.data(), 2, 5, 3, err)) << err;
  std::vector<uint8_t> png;
  ASSERT_TRUE(tool_test::read_png_rgb(dir.file("a.png"), png, w, h));
  EXPECT_EQ(png, data);
  // New files get the usual permissions, not the temporary file's 0600.
  struct stat st;
  ASSERT_EQ(stat(dir.file("a.png").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0044, 0u);
}

TEST(HostWriters, FailedWriteLeavesNoFile) {
  tool_test::TempDir dir;
  std::string err;
  write_file_atomically(
      dir.file("keep.bin"), [](FILE* f) { return std::fputs("old", f) >= 0; }, err);
  EXPECT_FALSE(write_file_atomically(
      dir.file("keep.bin"), [](FILE* f) { return std::fputs("partial", f) < 0; }, err));
  EXPECT_FALSE(write_file_atomically(
      dir.file("new.bin"), [](FILE*) { return false; }, err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"keep.bin"}));
  const std::vector<uint8_t> kept = tool_test::read_bytes(dir.file("keep.bin"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
  EXPECT_FALSE(write_npy(dir.file("no/such/dir.npy"), kept.data(), {3}, err));
  EXPECT_NE(err.find("cannot write"), std::string::npos) << err;
}
