// SPDX-License-Identifier: Apache-2.0
// The parts of tarvo-host that need no library: option parsing and the file writers, each checked
// against what a reader outside the command expects.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "image_io.h"
#include "input_readers.h"
#include "options.h"
#include "tool_test_support.h"

using namespace tarvo_host;

// Checks option parsing, the unpacking of packed sensor lines and the file writers by calling
// their functions directly, without starting the command. The option tests hand argument arrays to
// parse_options and inspect the Options it fills. Lines and files make a round trip: one side
// packs or writes, the helpers in tool_test or the code under test do the reverse, and the data
// must come back equal. Each writer test has its own TempDir, so a listing of it shows exactly
// which files a call left behind.
TEST(HostOptions, ParsesValuesAndDefaults) {
  Options o;
  std::string err;
  const char* none[] = {"tarvo-host"};
  ASSERT_TRUE(parse_options(1, none, o, err)) << err;
  EXPECT_EQ(o.input.kind, InputKind::kBuiltin);
  EXPECT_EQ(o.outputs, (std::vector<std::string>{"out.png"}));
  EXPECT_EQ(o.out_width, 224u);
  EXPECT_EQ(o.out_format, TARVO_FORMAT_RGB888);

  // Values may follow as the next argument or after an equals sign, and the size separator may be
  // x or X. The same Options object is used again, so the expected outputs also show that the
  // earlier out.png does not remain in front of the two given here.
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
  // The count includes the program name and must be kept equal to the number of entries in the
  // array.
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

  // Each row breaks one rule: 0 frames and 65 streams are out of range, "90," ends in an empty
  // item, 10x10+2 lacks the second offset, 10x11 has an odd height, --json and --verbose take no
  // value, and {frame} may not stand in the folder part of a path.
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
      {"tarvo-host", "--crop", "10x10+2"},
      {"tarvo-host", "--crop", "10x10+2+-2"},
      {"tarvo-host", "--crop", "10x11+2+2"},
      {"tarvo-host", "--packing", "raw"},
      {"tarvo-host", "--dump-mosaic", "m.txt"},
      {"tarvo-host", "--output", "f{frame}/o.png"},
      {"tarvo-host", "--verbose=1"},
      {"tarvo-host", "in.png"},
  };
  for (const auto& args : bad) {
    // Names the option in a failure message; every row has at least two entries, so index 1
    // exists.
    SCOPED_TRACE(args[1]);
    EXPECT_FALSE(parse_options(static_cast<int>(args.size()), args.data(), o, err));
    EXPECT_FALSE(err.empty());
  }
}

TEST(HostOptions, NewerOptionsAndFramePaths) {
  Options o;
  std::string err;
  const char* args[] = {"tarvo-host",
                        "--crop",
                        "640x480+320+0",
                        "--packing",
                        "mipi",
                        "--bits",
                        "10",
                        "--picture-as-sensor",
                        "--verbose",
                        "--output",
                        "o{frame}.npy",
                        "--stream-output",
                        "rows"};
  ASSERT_TRUE(parse_options(13, args, o, err)) << err;
  EXPECT_EQ(o.stream_output, "rows");
  // 640x480+320+0 reads as width, height, x and y; an offset of 0 is valid.
  EXPECT_TRUE(o.input.has_crop);
  EXPECT_EQ(o.input.crop_width, 640u);
  EXPECT_EQ(o.input.crop_height, 480u);
  EXPECT_EQ(o.input.crop_x, 320u);
  EXPECT_EQ(o.input.crop_y, 0u);
  EXPECT_TRUE(o.input.has_packing && o.input.packing == DumpPacking::kMipi);
  EXPECT_TRUE(o.input.picture_as_sensor);
  EXPECT_TRUE(o.verbose);
  EXPECT_TRUE(has_frame_field(o.outputs[0]));
  // Numbers are padded to the width of the last frame's, so that names sort in frame order.
  EXPECT_EQ(frame_path("o{frame}.npy", 3, 4), "o3.npy");
  // The last argument is the number of frames, counted from 0. Of 12 the last is 11, so frame 3
  // becomes 03; of 1000 the last is 999, so three digits are enough.
  EXPECT_EQ(frame_path("o{frame}.npy", 3, 12), "o03.npy");
  EXPECT_EQ(frame_path("a{frame}-{frame}.png", 7, 1000), "a007-007.png");
  // Without the field the path stays the same for every frame.
  EXPECT_EQ(frame_path("plain.png", 7, 1000), "plain.png");
}

TEST(HostReaders, MipiLinesUnpackToTheirSamples) {
  // A fixed seed gives the same samples on each run.
  std::mt19937_64 rng(7);
  for (uint32_t bits : {10u, 12u}) {
    SCOPED_TRACE(bits);
    const uint32_t w = 64;
    std::vector<uint16_t> v(w);
    // The mask keeps samples within their depth, at most 1023 or 4095; higher bits would be lost
    // in packing and the comparison would fail.
    for (uint16_t& s : v) s = static_cast<uint16_t>(rng() & ((1u << bits) - 1));
    v[0] = static_cast<uint16_t>((1u << bits) - 1);  // every bit set, then none
    v[1] = 0;
    // 80 bytes for 10 bits and 96 for 12. The packing below uses the same length as its stride, so
    // the line has no padding.
    ASSERT_EQ(mipi_line_bytes(w, bits), size_t{w} * bits / 8);
    const std::vector<uint8_t> packed = tool_test::mipi_pack(v, w, 1, bits, w * bits / 8);
    // 0xFFFF is beyond any 12-bit sample, so an entry that the unpacker skips cannot match.
    std::vector<uint16_t> got(w, 0xFFFF);
    unpack_mipi_line(packed.data(), w, bits, got.data());
    EXPECT_EQ(got, v);
  }
  EXPECT_EQ(mipi_line_bytes(62, 10), 0u);  // RAW10 packs groups of 4
  // RAW12 packs pairs into 3 bytes, so 62 samples are 31 pairs and 93 bytes.
  EXPECT_EQ(mipi_line_bytes(62, 12), 93u);
  // The result is also 0 for a depth that has no packing here, so callers must not take 0 as a
  // line length.
  EXPECT_EQ(mipi_line_bytes(64, 8), 0u);
}

TEST(HostWriters, StagedFilesAppearTogetherOrNotAtAll) {
  tool_test::TempDir dir;
  std::string err;
  // Makes a writer callback that returns whether the write succeeded. It captures only the
  // pointer, which is enough for string literals.
  auto text = [](const char* t) { return [t](FILE* f) { return std::fputs(t, f) >= 0; }; };
  {
    // The inner scope ends without a commit, so the destructor has to remove both temporary files.
    StagedFiles files;
    ASSERT_TRUE(files.add(dir.file("a.txt"), text("a"), err)) << err;
    ASSERT_TRUE(files.add(dir.file("b.txt"), text("b"), err)) << err;
    EXPECT_EQ(dir.entries().size(), 2u);  // the temporary files
  }
  EXPECT_TRUE(dir.entries().empty()) << "uncommitted files were left behind";
  StagedFiles files;
  ASSERT_TRUE(files.add(dir.file("a.txt"), text("a"), err)) << err;
  ASSERT_TRUE(files.add(dir.file("b.txt"), text("b"), err)) << err;
  ASSERT_TRUE(files.commit(err)) << err;
  // The exact list shows that the final names are in place and that no temporary file remains
  // beside them.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.txt", "b.txt"}));
  const std::vector<uint8_t> b = tool_test::read_bytes(dir.file("b.txt"));
  EXPECT_EQ(std::string(b.begin(), b.end()), "b");

  EXPECT_TRUE(check_writable(dir.file("new.png"), err)) << err;
  // The file itself may be new, but its folder must already exist.
  EXPECT_FALSE(check_writable(dir.file("no/new.png"), err));
  EXPECT_NE(err.find("does not exist"), std::string::npos) << err;
  EXPECT_FALSE(check_writable(dir.path(), err));
  EXPECT_NE(err.find("is a folder"), std::string::npos) << err;
}

TEST(HostWriters, NpyAndNetpbmFilesReadBack) {
  tool_test::TempDir dir;
  std::vector<uint8_t> data(2 * 3 * 5);
  // The largest value is 29 * 7 = 203, so nothing wraps and all 30 bytes differ; a swapped or
  // shifted sample shows up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  std::string err;
  // The same 30 bytes are written with three dimensions and with one. The second pass replaces the
  // file of the first.
  for (const std::vector<uint32_t>& shape :
       {std::vector<uint32_t>{2, 3, 5}, std::vector<uint32_t>{30}}) {
    ASSERT_TRUE(write_npy(dir.file("a.npy"), data.data(), shape, err)) << err;
    std::vector<uint64_t> got_shape;
    std::vector<uint8_t> got;
    ASSERT_TRUE(tool_test::read_npy_u8(dir.file("a.npy"), got_shape, got));
    EXPECT_EQ(got_shape, std::vector<uint64_t>(shape.begin(), shape.end()));
    EXPECT_EQ(got, data);
  }
  // The same bytes serve as 6 x 5 single samples here and as 2 x 5 pixels of 3 channels in the PNG
  // below.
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
  // 0044 holds the read bits of group and others. One of them is enough, so a umask of 027 passes
  // while 077 would not.
  EXPECT_NE(st.st_mode & 0044, 0u);
}

TEST(HostWriters, FailedWriteLeavesNoFile) {
  tool_test::TempDir dir;
  std::string err;
  // Puts a complete file in place, which the failing write to the same path must leave untouched.
  write_file_atomically(
      dir.file("keep.bin"), [](FILE* f) { return std::fputs("old", f) >= 0; }, err);
  // fputs succeeds, so the comparison makes the callback report failure after its text was
  // written. That text must not reach keep.bin.
  EXPECT_FALSE(write_file_atomically(
      dir.file("keep.bin"), [](FILE* f) { return std::fputs("partial", f) < 0; }, err));
  // Here the target did not exist before, and it must not appear after the failure.
  EXPECT_FALSE(write_file_atomically(
      dir.file("new.bin"), [](FILE*) { return false; }, err));
  EXPECT_FALSE(err.empty());
  // Neither new.bin nor a temporary file may be in the list.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"keep.bin"}));
  const std::vector<uint8_t> kept = tool_test::read_bytes(dir.file("keep.bin"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
  // The shape fits the three bytes of "old", so the missing folder is what makes this call fail.
  EXPECT_FALSE(write_npy(dir.file("no/such/dir.npy"), kept.data(), {3}, err));
  EXPECT_NE(err.find("cannot write"), std::string::npos) << err;
}
