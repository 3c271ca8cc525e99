// SPDX-License-Identifier: Apache-2.0
// Runs the built tarvo-host: bad input, what each reader delivers, camera raws, and the
// outputs of whole runs against a reference host in this process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>

#include "dng_writer.h"
#include "mini_host.h"
#include "test_random.h"
#include "tool_test_support.h"

// The built-in frame, to compare the default run with the library's own output.
#include "builtin_scene.h"
#include "input_readers.h"
#include "picture_colour.h"

using namespace tool_test;

namespace {

// Checks the tarvo-host command by running it in a scratch folder and comparing its exit status,
// messages and written files with expectations computed in this process. The tests build an input
// from known or seeded data, write it to the folder, run the command there and read the result
// back. Reader tests stop at the mosaic dump; whole-run tests compare the output with
// run_library_once on the same mosaic, or with the source colours. The helpers below build raw
// dumps, compare mosaics and filter stderr, and the fixture joins the scratch folder to the
// command runner.
constexpr tarvo_format_t kOrders[] = {TARVO_FORMAT_BAYER_BGGR, TARVO_FORMAT_BAYER_RGGB,
                                      TARVO_FORMAT_BAYER_GRBG, TARVO_FORMAT_BAYER_GBRG};
// The enumerator's numeric value is the index, so the names must stay in the enum's order and a
// value outside 0 to 3 must not be passed.
const char* order_arg(tarvo_format_t o) {
  static const char* names[] = {"bggr", "rggb", "grbg", "gbrg"};
  return names[o];
}

// A raw dump of an 8-bit mosaic at `bits` per sample: the 8-bit value in the top bits and
// random low bits (which the reader must drop), little-endian containers above 8 bits, each
// line padded to `stride` with random bytes.
std::vector<uint8_t> make_dump(const std::vector<uint8_t>& m, uint32_t w, uint32_t h, uint32_t bits,
                               uint32_t stride, std::mt19937_64& rng) {
  // Bytes per sample: 10, 12 and 16 bits all take a two-byte container, 8 bits a single byte.
  const uint32_t bps = bits > 8 ? 2 : 1;
  std::vector<uint8_t> d(size_t{stride} * h);
  // Filled before the samples are written, so whatever lies beyond a line's last sample stays
  // random and a reader that takes padding for picture data gets a visible mismatch.
  fill_random(d.data(), d.size(), rng);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // At 10 bits the mask is 3, at 16 bits 255. For 8-bit samples no random number is drawn
      // here, and there are no low bits to fill.
      const uint32_t low = bits > 8 ? static_cast<uint32_t>(rng()) & ((1u << (bits - 8)) - 1) : 0;
      // Sample 200 at 10 bits becomes 800, or 803 with both low bits set, stored as the bytes 0x23
      // 0x03. Shifting right by two gives 200 again whatever the low bits were.
      const uint32_t v = (uint32_t{m[size_t{y} * w + x]} << (bits - 8)) | low;
      // The stride counts bytes, so it must be at least w * bps; with less, a line would overwrite
      // the end of the one before it and the last line would run past the buffer.
      uint8_t* p = &d[size_t{y} * stride + x * bps];
      p[0] = static_cast<uint8_t>(v);
      if (bps == 2) p[1] = static_cast<uint8_t>(v >> 8);
    }
  }
  return d;
}

// A failed ASSERT leaves just this helper, so the calling test goes on to its next check. The
// sizes are compared before the samples because the comparison below relies on them.
void expect_mosaic(const std::string& pgm, const std::vector<uint8_t>& want, uint32_t w,
                   uint32_t h) {
  std::vector<uint8_t> got;
  uint32_t gw = 0, gh = 0;
  ASSERT_TRUE(read_pgm8(pgm, got, gw, gh)) << pgm;
  ASSERT_EQ(gw, w);
  ASSERT_EQ(gh, h);
  ASSERT_EQ(got.size(), want.size());
  // This form of std::mismatch takes no end for the second range, so it needs the equal sizes
  // asserted above.
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
  // The message is built only when the expectation fails, and then diff.first is not the end, so
  // reading the two samples is valid.
  EXPECT_TRUE(diff.first == got.end())
      << "first difference at sample " << (diff.first - got.begin()) << ": " << int(*diff.first)
      << " against " << int(*diff.second);
}

// The shape comes back through the reference, slowest dimension first. A read failure is recorded
// with EXPECT, since ASSERT cannot be used in a function that returns a value; the caller carries
// on with what was read and its own comparison has to cope with that.
std::vector<uint8_t> npy_data(const std::string& path, std::vector<uint64_t>& shape) {
  std::vector<uint8_t> data;
  EXPECT_TRUE(read_npy_u8(path, shape, data)) << path;
  return data;
}

// stderr without the notes a sanitizer runtime prints about the library's small thread stack.
std::string own_lines(const std::string& err) {
  // Each line is copied with its newline, because callers count newlines to prove that the command
  // printed exactly one line.
  std::string kept;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t end = err.find('\n', pos);
    // end is one past the newline, or the end of the text when the last line has none, so the loop
    // always advances and an unfinished last line is kept.
    end = end == std::string::npos ? err.size() : end + 1;
    // The prefix is 11 characters long, and compare() shortens the range at the end of the text,
    // so a shorter last line is simply unequal. Only a line that starts with the prefix is
    // dropped.
    if (err.compare(pos, 11, "Sanitizer: ") != 0) kept += err.substr(pos, end - pos);
    pos = end;
  }
  return kept;
}

// googletest makes a new fixture object for each test, so tests do not see one another's files.
// Commands are given bare file names and run with the scratch folder passed along; the tests reach
// the same files through dir_.file().
class HostCommand : public ::testing::Test {
 protected:
  TempDir dir_;
  CommandResult run(const std::vector<std::string>& args) { return run_tool(args, dir_.path()); }
};

// --- Bad input: one line on stderr, a non-zero exit, no output file ---------------------------

TEST_F(HostCommand, BadInputGetsOneLineAndNoOutput) {
  // 64 * 48 = 3072 bytes, the count several expected messages quote. The odd-sized dump below has
  // 63 * 48 = 3024, which is right for its stated size, so it is refused for its odd width and not
  // for its length.
  const uint32_t w = 64, h = 48;
  write_bytes(dir_.file("d.bin"), std::vector<uint8_t>(w * h, 100));
  write_bytes(dir_.file("odd.bin"), std::vector<uint8_t>(63 * 48, 100));
  // A complete PGM, header and 63 * 48 samples, so the odd width is the one thing wrong with it.
  std::vector<uint8_t> pgm = {'P', '5', '\n', '6', '3', ' ', '4', '8', '\n', '2', '5', '5', '\n'};
  pgm.resize(pgm.size() + 63 * 48, 7);
  write_bytes(dir_.file("odd.pgm"), pgm);
  write_png_rgb(dir_.file("p.png"), test_picture(w, h, 1), w, h);
  // This is the name f{frame}.png expands to for frame 1, for the row where a later frame's output
  // would land on the input.
  write_png_rgb(dir_.file("f1.png"), test_picture(w, h, 1), w, h);
  // Half of a valid PNG still begins like a PNG, so the failure comes from decoding and not from
  // recognising the file.
  std::vector<uint8_t> cut = read_bytes(dir_.file("p.png"));
  cut.resize(cut.size() / 2);
  write_bytes(dir_.file("cut.png"), cut);
  // A folder with a picture's extension passes the checks on the name, so it can stand for a bad
  // input as well as a bad output.
  ASSERT_EQ(0, mkdir(dir_.file("folder.png").c_str(), 0755));
  // Taken once the inputs are all in place, since the listing after each run must equal this one.
  // A file created later in the setup would make every row fail.
  const std::vector<std::string> inputs = dir_.entries();

  // Exit status 2: the command line, an output path or the input is wrong, found before any
  // work; 1: the library refused or failed. Every row also asks for a mosaic dump and two
  // outputs, none of which may be left behind.
  struct Case {
    // The message is a fragment looked for anywhere in stderr; the line's start and its single
    // newline are checked separately.
    std::vector<std::string> args;
    int exit_status;
    const char* message;
  };
  const Case cases[] = {
      {{"--input", "missing.png"}, 2, "cannot open missing.png: No such file"},
      {{"--input", "folder.png"}, 2, "folder.png: not a regular file"},
      {{"--input", "cut.png"}, 2, "cut.png: PNG decoding failed"},
      {{"--input", "d.bin", "--size", "64x40"}, 2, "d.bin has 3072 bytes, but 64x40"},
      {{"--input", "d.bin", "--size", "40x48", "--bits", "16"},
       2,
       "d.bin has 3072 bytes, but 40x48"},
      {{"--input", "d.bin", "--size", "64x48", "--stride", "60"}, 2, "--stride 60 is shorter"},
      {{"--input", "d.bin"}, 2, "a raw dump needs --size WxH"},
      {{"--input", "p.png", "--size", "64x50"}, 2, "--size 64x50 does not match p.png (64x48)"},
      {{"--input", "d.bin", "--size", "64x48", "--format", "bgrg"},
       2,
       "--format bgrg: is not a Bayer order"},
      {{"--input", "odd.bin", "--size", "63x48"},
       2,
       "--size is 63x48: a Bayer mosaic needs an even"},
      {{"--input", "odd.pgm"}, 2, "odd.pgm is 63x48: a Bayer mosaic needs an even"},
      {{"--input", "d.bin", "--size", "64x48", "--bits", "14"}, 2, "--bits 14: is not one of"},
      {{"--input", "d.bin", "--size", "64x48", "--packing", "mipi"},
       2,
       "--packing mipi takes --bits 10 or 12"},
      {{"--input", "d.bin", "--size", "62x48", "--bits", "10", "--packing", "mipi"},
       2,
       "the width must be a multiple of 4"},
      {{"--input", "d.bin", "--size", "64x48", "--bits", "10", "--packing", "mipi"},
       2,
       "d.bin has 3072 bytes, but 64x48 10-bit samples MIPI-packed with a stride of 80 need 3840"},
      {{"--input", "d.bin", "--size", "64x48", "--packing", "tight"},
       2,
       "--packing tight: is not container or mipi"},
      {{"--input", "p.png", "--packing", "mipi"}, 2, "--packing apply to raw dumps only"},
      {{"--input", "d.bin", "--size", "64x48", "--picture-as-sensor"},
       2,
       "--picture-as-sensor applies to PNG and PPM pictures only"},
      {{"--crop", "100x100"}, 2, "--crop 100x100: is not a window WxH+X+Y"},
      {{"--crop", "100x100+1+0"}, 2, "--crop 100x100+1+0: needs even sizes and offsets"},
      {{"--crop", "1000x100+922+2"}, 2, "--crop 1000x100+922+2 does not fit in the 1920x1080"},
      {{"--rotate", "0,45"}, 2, "'45' is not one of 0, 90, 180, 270"},
      {{"--frames", "10000000"}, 2, "--frames 10000000: is not a count from 1 to 1000000"},
      {{"--output", "x.jpg"}, 2, "--output x.jpg: must end in .png, .ppm or .npy"},
      {{"--output", "a.png", "--output", "nodir/b.png"},
       2,
       "cannot write nodir/b.png: folder nodir does not exist"},
      {{"--output", "a.png", "--output", "folder.png"},
       2,
       "cannot write folder.png: it is a folder"},
      {{"--output", "o{frame}/a.png"}, 2, "may have {frame} in its file name only"},
      {{"--dump-mosaic", "m.jpg"}, 2, "--dump-mosaic m.jpg: must end in .pgm, .png or .npy"},
      {{"--dump-mosaic", "nodir/m.pgm"}, 2, "cannot write nodir/m.pgm: folder nodir does not"},
      {{"--out-size", "224"}, 2, "--out-size 224: is not a size WxH"},
      {{"--frobnicate"}, 2, "unknown option --frobnicate"},
      {{"positional.png"},
       2,
       "unexpected argument positional.png: an input file goes after --input"},
      {{"--input", "p.xyz"}, 2, "cannot tell the kind of p.xyz"},
      {{"--input", "p.jpg"},
       2,
       "p.jpg (.jpg is not read): inputs are camera raws (.dng, .nef, .cr2, ...), raw dumps"},
      // Outputs that name the input, however spelt, would overwrite it.
      {{"--input", "p.png", "--output", "./p.png"}, 2, "cannot write ./p.png: it is the input"},
      {{"--input", "odd.pgm", "--dump-mosaic", "folder.png/../odd.pgm"},
       2,
       "cannot write folder.png/../odd.pgm: it is the input odd.pgm"},
      {{"--input", "f1.png", "--frames", "3", "--output", "f{frame}.png"},
       2,
       "cannot write f1.png: it is the input"},
      // Folders where no file can be created, whatever their modes say.
      {{"--output", "/proc/out.png"}, 2, "cannot write /proc/out.png: no file can be created"},
      {{"--output", "/sys/x.png"}, 2, "cannot write /sys/x.png: no file can be created"},
      {{"--output", "d.bin/out.png"}, 2, "cannot write d.bin/out.png: d.bin is not a folder"},
      {{"--threads", "4"}, 2, "--threads sets the converter's threads, which only --engine frame"},
      {{"--stream-output", "row"}, 2, "--stream-output row: is not one of frame, rows"},
      {{"--threading", "worker", "--stream-output", "rows"},
       1,
       "the library refused the configuration"},
      {{"--quiet", "--verbose"}, 2, "--quiet and --verbose ask for no report and a longer one"},
      {{"--lib", "missing/libtarvo.so"}, 1, "cannot load missing/libtarvo.so"},
      {{"--out-size", "960x540"}, 1, "the library refused the configuration"},
      {{"--out-size", "40000x40000"}, 1, "the library refused the configuration"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    std::vector<std::string> args = c.args;
    // A row that names its own output paths keeps them alone, so that its message is about those;
    // the others get two outputs that must not appear.
    if (std::find(args.begin(), args.end(), "--output") == args.end()) {
      args.insert(args.end(), {"--output", "out.png", "--output", "out.npy"});
    }
    // The last --dump-mosaic counts, so adding m.pgm to a row that already has one would replace
    // the path the row is meant to test.
    if (std::find(args.begin(), args.end(), "--dump-mosaic") == args.end()) {
      args.insert(args.end(), {"--dump-mosaic", "m.pgm"});
    }
    for (bool json : {false, true}) {
      // args is this row's own copy and the plain run comes first, so --json is added once and
      // does not carry over to the next row.
      if (json) args.push_back("--json");
      const CommandResult r = run(args);
      const std::string err = own_lines(r.err);
      EXPECT_EQ(r.exit_code, c.exit_status) << err;
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      // rfind with position 0 can match only at the very start, which makes it a prefix test.
      EXPECT_EQ(err.rfind("tarvo-host: ", 0), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      // This compares names, not contents: it catches a file left behind and also an input that
      // was removed.
      EXPECT_EQ(dir_.entries(), inputs) << "the command left a file behind";
      // With --json, stdout holds one object that carries the same message and status.
      if (json) {
        EXPECT_EQ(r.out.rfind("{\"error\": \"", 0), 0u) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        // The closing brace is part of the searched text, so the status has to be the last field
        // of the object.
        EXPECT_NE(r.out.find("\"exit_status\": " + std::to_string(c.exit_status) + "}"),
                  std::string::npos)
            << r.out;
      } else {
        EXPECT_EQ(r.out, "");
      }
    }
  }
}

// Checks that the refusal is useful as well as correct: the message must name the orientation that
// fails and the sizes that would work, and the suggested size must then be accepted.
TEST_F(HostCommand, RefusedSizeNamesWhatIsReachable) {
  // 1920x1080 reaches widths 960, 480, 240 and heights 540, 270, 135: 960x540 fits as asked,
  // but its quarter turn 540x960 has no height; 540x540 fits both ways.
  CommandResult r = run({"--out-size", "960x540", "--output", "o.png"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("did not write its answer record"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("540x960 has no exact factor"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("widths 960, 480, 240"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("heights 540, 270, 135"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("up to 540x540"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(dir_.file("o.png")));

  // 540x540 is the limit the message gave. Height 540 is exactly 1080 / 2, so this run sits on the
  // boundary of what is accepted.
  r = run({"--out-size", "540x540", "--output", "o.png", "--quiet"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(file_exists(dir_.file("o.png")));
}

// The size rule as the README states it: widths W/2, W/4, W/8 and heights H/2, H/4, H/8 where
// the division is exact; some width and height at or above the request, both ways round.
bool reachable(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h) {
  // For 1000 and a request of 125, the first factor already gives 500 and the answer is true. For
  // 970, 4 and 8 do not divide it and 970 / 2 = 485 is the one candidate, so 486 would fail. An
  // odd dimension has no candidate and returns false even for a request of 1.
  auto reaches = [](uint32_t dim, uint32_t want) {
    for (uint32_t f : {2u, 4u, 8u}) {
      if (dim % f == 0 && dim / f >= want) return true;
    }
    return false;
  };
  // A quarter turn swaps the output's sides, so each input side must reach both output sides,
  // whichever rotation is asked for.
  return reaches(in_w, out_w) && reaches(in_h, out_h) && reaches(in_w, out_h) &&
         reaches(in_h, out_w);
}

// Keeps three things in step: the rule written out above, what the library accepts, and the
// explanation the command gives. A change to the size rule in one of them has to be made in the
// others.
TEST_F(HostCommand, SizeRuleOfTheMessageMatchesWhatTheLibraryAccepts) {
  // For 66x50 the largest reach is 33x25: 25x25 passes, while 26x20, 20x26 and 33x1 fail because
  // one orientation needs a height above 25. For 1000x720 it is 500x360, so 1x251 passes and
  // 361x10 fails.
  struct Case {
    uint32_t in_w, in_h, out_w, out_h;
  };
  // Around the edges of reach: the largest widths and heights, exact and inexact factors,
  // and requests that fit only in one orientation.
  const Case cases[] = {
      {66, 50, 25, 25},     {66, 50, 26, 20},    {66, 50, 20, 26},     {66, 50, 33, 1},
      {1000, 720, 125, 90}, {1000, 720, 1, 251}, {1000, 720, 361, 10}, {1000, 720, 360, 360},
      {970, 720, 360, 360}, {970, 720, 361, 1},  {640, 482, 241, 241}, {640, 482, 240, 241},
  };
  for (const Case& c : cases) {
    const std::string in = std::to_string(c.in_w) + "x" + std::to_string(c.in_h);
    const std::string out = std::to_string(c.out_w) + "x" + std::to_string(c.out_h);
    SCOPED_TRACE(in + " -> " + out);
    // The content does not matter here, just the byte count, so a flat grey mosaic does.
    write_bytes(dir_.file("d.bin"), std::vector<uint8_t>(size_t{c.in_w} * c.in_h, 128));
    const CommandResult r =
        run({"--input", "d.bin", "--size", in, "--out-size", out, "--output", "o.npy", "--quiet"});
    const bool rule = reachable(c.in_w, c.in_h, c.out_w, c.out_h);
    // Compared as an equality, so the test fails both when a reachable size is refused and when an
    // unreachable one is accepted.
    EXPECT_EQ(r.exit_code == 0, rule) << r.err;
    if (!rule) {
      EXPECT_NE(r.err.find("is out of reach"), std::string::npos) << r.err;
    }
  }
}

// --- Readers: the mosaic each input delivers (no library needed) ----------------------------

TEST_F(HostCommand, RawDumpsDeliverTheMosaicAtEveryDepthAndStride) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  const uint32_t w = 96, h = 64;
  // The seed decides both the picture and the random low bits and padding, so replaying it
  // rebuilds the same dumps as long as the loops below keep their order.
  const std::vector<uint8_t> pic = test_picture(w, h, seed);
  for (tarvo_format_t order : kOrders) {
    // One expected mosaic per order serves all depths and strides, because those change how the
    // samples are stored and not their top eight bits.
    const std::vector<uint8_t> want = reference_mosaic(pic, w, h, order);
    for (uint32_t bits : {8u, 10u, 12u, 16u}) {
      for (uint32_t pad : {0u, 10u}) {
        SCOPED_TRACE(std::string(order_arg(order)) + " bits " + std::to_string(bits) + " pad " +
                     std::to_string(pad));
        // With 10-bit samples and 10 bytes of padding a line takes 96 * 2 + 10 = 202 bytes; at 8
        // bits without padding it takes 96.
        const uint32_t stride = w * (bits > 8 ? 2 : 1) + pad;
        std::vector<uint8_t> dump = make_dump(want, w, h, bits, stride, rng);
        // Leaves stride * (h - 1) plus one unpadded line, for example 202 * 64 - 10 = 12918 bytes.
        // The reader must accept this length, although it is not a multiple of the stride.
        if (pad != 0) dump.resize(dump.size() - pad);  // a last line without its padding
        write_bytes(dir_.file("in.bin"), dump);
        const CommandResult r =
            run({"--input", "in.bin", "--size", "96x64", "--format", order_arg(order), "--bits",
                 std::to_string(bits), "--stride", std::to_string(stride), "--mosaic-only",
                 "--dump-mosaic", "m.pgm"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        expect_mosaic(dir_.file("m.pgm"), want, w, h);
      }
    }
  }
}

// Covers two picture formats, four orders and both treatments of the values, and compares each
// dump with a mosaic built here from the cropped picture.
TEST_F(HostCommand, PicturesAreMosaicedIntoTheChosenOrder) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  // 67x49: the picture is cropped to 66x48 before mosaicing.
  const uint32_t w = 67, h = 49;
  const std::vector<uint8_t> pic = test_picture(w, h, seed);
  std::vector<uint8_t> even;
  for (uint32_t y = 0; y < 48; ++y) {
    // A source line is 67 * 3 = 201 bytes, of which the first 198 are kept. The crop drops the
    // last column and the last line, so the pixels left keep their positions.
    even.insert(even.end(), pic.begin() + y * w * 3, pic.begin() + y * w * 3 + 66 * 3);
  }
  write_png_rgb(dir_.file("p.png"), pic, w, h);
  // The same picture as a 16-bit PPM (each value v stored as v * 257).
  std::string head = "P6\n# comment\n67 49\n65535\n";
  std::vector<uint8_t> ppm(head.begin(), head.end());
  for (uint8_t v : pic) {
    // Both bytes of the 16-bit sample are v, which is v * 257: 0x12 becomes 0x1212. The result is
    // the same in either byte order, so this file does not test the order; the 16-bit PGM test
    // does.
    ppm.push_back(v);
    ppm.push_back(v);
  }
  write_bytes(dir_.file("p.ppm"), ppm);
  // By default the display values become sensor values first, channel by channel.
  std::vector<uint8_t> sensor = even;
  // The pixels are interleaved with no padding between lines, so i % 3 is the channel throughout
  // the buffer.
  for (size_t i = 0; i < sensor.size(); ++i) {
    sensor[i] = tarvo_host::sensor_for_display(static_cast<int>(i % 3), sensor[i]);
  }
  for (tarvo_format_t order : kOrders) {
    for (const char* file : {"p.png", "p.ppm"}) {
      for (bool as_sensor : {true, false}) {
        SCOPED_TRACE(std::string(order_arg(order)) + " " + file + (as_sensor ? " as sensor" : ""));
        std::vector<std::string> args = {
            "--input",       file,   "--format", order_arg(order), "--mosaic-only",
            "--dump-mosaic", "m.pgm"};
        if (as_sensor) args.push_back("--picture-as-sensor");
        const CommandResult r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("cropped to 66x48"), std::string::npos) << r.out;
        // file is a char pointer, so it is turned into a string to compare text and not addresses.
        EXPECT_NE(r.out.find(std::string(file) == "p.ppm" ? "16-bit" : "8-bit"), std::string::npos)
            << r.out;
        // The conversion is the tool's own function, so this shows that it is applied by default
        // and left out with --picture-as-sensor. Whether its values are right is settled by the
        // colour tests further down.
        expect_mosaic(dir_.file("m.pgm"),
                      reference_mosaic(as_sensor ? even : sensor, 66, 48, order), 66, 48);
      }
    }
  }
}

// A PGM is already a mosaic, so its samples must come through unchanged and the order given is
// just a label on them. The later runs check how the dump's own format is chosen.
TEST_F(HostCommand, PgmMosaicsAt8And16Bits) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> want(40 * 30);
  fill_random(want.data(), want.size(), rng);
  // 8-bit as is; 16-bit with maxval 1023: v * 4 + 2 reads back as v after scaling to 255.
  std::string h8 = "P5 40 30 255\n", h16 = "P5\n40 30\n1023\n";
  // One header separates its fields with spaces and the other with newlines, so both layouts are
  // read.
  std::vector<uint8_t> p8(h8.begin(), h8.end()), p16(h16.begin(), h16.end());
  p8.insert(p8.end(), want.begin(), want.end());
  for (uint8_t v : want) {
    // The division truncates, so the reader must round to nearest to get v back. 100 is stored as
    // 401, and 401 * 255 / 1023 = 99.96 rounds to 100, where truncation would give 99. The loss is
    // below one step of 1023, about a quarter of a step of 255, so rounding recovers every v.
    const uint32_t s = uint32_t{v} * 1023 / 255;
    p16.push_back(static_cast<uint8_t>(s >> 8));  // big-endian
    p16.push_back(static_cast<uint8_t>(s));
  }
  write_bytes(dir_.file("a.pgm"), p8);
  write_bytes(dir_.file("b.pgm"), p16);
  for (const char* file : {"a.pgm", "b.pgm"}) {
    SCOPED_TRACE(file);
    const CommandResult r =
        run({"--input", file, "--format", "gbrg", "--mosaic-only", "--dump-mosaic", "m.pgm"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The dump has the same samples for any order, so the order can be checked only in the report.
    EXPECT_NE(r.out.find("40x30 GBRG"), std::string::npos) << r.out;
    expect_mosaic(dir_.file("m.pgm"), want, 40, 30);
  }
  // The dump's format follows its extension; the JSON report names the file.
  const CommandResult r = run({"--input", "b.pgm", "--mosaic-only", "--dump-mosaic", "m.png",
                               "--dump-mosaic", "m.npy", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"bits\": 16"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"mosaic_file\": \"m.npy\""), std::string::npos) << r.out;
  EXPECT_FALSE(file_exists(dir_.file("m.png"))) << "the last --dump-mosaic counts";
  std::vector<uint64_t> shape;
  EXPECT_TRUE(npy_data(dir_.file("m.npy"), shape) == want);
  // The array is lines by columns, so the 40x30 mosaic has the shape 30, 40.
  EXPECT_EQ(shape, (std::vector<uint64_t>{30, 40}));
  // The run before wrote no m.png, as checked above, so the PNG dump needs a run of its own.
  ASSERT_EQ(run({"--input", "b.pgm", "--mosaic-only", "--dump-mosaic", "m.png"}).exit_code, 0);
  std::vector<uint8_t> rgb;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(read_png_rgb(dir_.file("m.png"), rgb, w, h));
  ASSERT_EQ(rgb.size(), want.size() * 3);
  // The file is read back as RGB, three bytes per mosaic sample, and the first of each three is
  // compared.
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(rgb[i * 3], want[i]) << "sample " << i;
}

// --- Camera raws -------------------------------------------------------------------------------

// Camera raws are read through LibRaw, which a build may lack.
constexpr const char* kNoLibRaw =
    "tarvo-host was built without LibRaw (install libraw-dev and reconfigure to run this test)";

// Writes a DNG with known levels, pattern and active area, and expects the visible part of the
// sensor back with black subtracted and the range scaled to 8 bits.
TEST_F(HostCommand, DngDeliversItsMosaicWithLevelsApplied) {
  if (!tarvo_host::camera_raw_supported()) GTEST_SKIP() << kNoLibRaw;
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  // Samples are black + 4 v for a known 8-bit v; white - black is 4 * 255, so scaling to 8
  // bits gives v back exactly.
  struct Case {
    const char* name;
    // Colour indices of the 2x2 pattern, row by row: 0 is red, 1 green and 2 blue, as the named
    // orders in the rows show.
    uint8_t cfa[4];
    uint32_t width, height;
    uint32_t active[4];     // top, left, bottom, right
    uint32_t x0, y0, w, h;  // expected mosaic within the sensor area
    const char* order;
  };
  const Case cases[] = {
      {"whole RGGB", {0, 1, 1, 2}, 64, 48, {0, 0, 0, 0}, 0, 0, 64, 48, "RGGB"},
      {"whole GBRG", {1, 2, 0, 1}, 64, 48, {0, 0, 0, 0}, 0, 0, 64, 48, "GBRG"},
      // An odd width: the command drops the last column.
      {"odd width", {2, 1, 1, 0}, 65, 48, {0, 0, 0, 0}, 0, 0, 64, 48, "BGGR"},
      // The pattern starts at the active area (row 2, column 1), RGGB there. The reader moves
      // the left edge to an even column, so the visible area starts one column further in,
      // at a green of a red line: GRBG, 60x48.
      {"active area", {0, 1, 1, 2}, 66, 52, {2, 1, 50, 62}, 2, 2, 60, 48, "GRBG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DngImage img;
    img.width = c.width;
    img.height = c.height;
    std::copy(c.cfa, c.cfa + 4, img.cfa);
    std::copy(c.active, c.active + 4, img.active);
    img.black = 256;
    // White is 1276. A value of 200 is stored as 256 + 800 = 1056 and comes back as 800 * 255 /
    // 1020 = 200, with no rounding involved.
    img.white = 256 + 4 * 255;
    std::vector<uint8_t> v(size_t{c.width} * c.height);
    // The margins outside the active area get random values too, so a reader that shifts the
    // window or includes a margin will not match.
    fill_random(v.data(), v.size(), rng);
    for (uint8_t s : v) img.samples.push_back(static_cast<uint16_t>(img.black + 4 * s));
    write_dng(dir_.file("t.dng"), img);
    std::vector<uint8_t> want;
    for (uint32_t y = 0; y < c.h; ++y) {
      // Rows are taken from the full sensor width, so the stride is c.width and not c.w: in the
      // active-area case the first expected sample is at 2 * 66 + 2 = 134.
      const auto row = v.begin() + (c.y0 + y) * c.width + c.x0;
      want.insert(want.end(), row, row + c.w);
    }
    const CommandResult r = run({"--input", "t.dng", "--mosaic-only", "--dump-mosaic", "m.pgm"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The dump carries samples without their colours, so a wrong order would pass the comparison
    // below and has to be caught here.
    EXPECT_NE(r.out.find(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.order),
              std::string::npos)
        << r.out;
    expect_mosaic(dir_.file("m.pgm"), want, c.w, c.h);
  }
}

// First files that are no raw at all, one binary and one text, then a genuine DNG with its end
// missing. The last one gets past recognition and fails while it is being read.
TEST_F(HostCommand, CameraRawThatIsNotARawIsRefused) {
  if (!tarvo_host::camera_raw_supported()) GTEST_SKIP() << kNoLibRaw;
  write_bytes(dir_.file("bad.dng"), std::vector<uint8_t>(4096, 0x42));
  const std::string text = "not a picture\n";
  write_bytes(dir_.file("text.dng"), std::vector<uint8_t>(text.begin(), text.end()));
  for (const char* file : {"bad.dng", "text.dng"}) {
    SCOPED_TRACE(file);
    const CommandResult r = run({"--input", file, "--output", "o.png"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(std::string(file) +
                         ": not a readable camera raw (LibRaw does not recognise the file"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(file_exists(dir_.file("o.png")));
  }
  // A raw cut short, or with damaged samples: LibRaw's own notes on stderr stay out of the
  // answer, which is one line.
  DngImage img;
  img.width = 64;
  img.height = 48;
  img.samples.assign(64 * 48, 300);
  write_dng(dir_.file("whole.dng"), img);
  std::vector<uint8_t> cut = read_bytes(dir_.file("whole.dng"));
  // Removes 1280 bytes, as much as ten lines of 64 samples at 16 bits.
  cut.resize(cut.size() - 64 * 20);
  write_bytes(dir_.file("cut.dng"), cut);
  const CommandResult r = run({"--input", "cut.dng", "--output", "o.png"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err.rfind("tarvo-host: cut.dng: ", 0), 0u) << r.err;
  // Counted on the unfiltered stderr, so a note printed by LibRaw itself would also fail this.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(file_exists(dir_.file("o.png")));
}

// --- Whole runs through the library ----------------------------------------------------------

TEST_F(HostCommand, DefaultRunWritesTheLibrarysOutputForTheBuiltInFrame) {
  // With no arguments the command uses the built-in 1920x1080 frame, a 224x224 output and the file
  // out.png, and the checks below fix those defaults.
  const CommandResult r = run({});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("out.png"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1920x1080 BGGR"), std::string::npos) << r.out;
  std::vector<uint8_t> png;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(read_png_rgb(dir_.file("out.png"), png, w, h));
  EXPECT_EQ(w, 224u);
  EXPECT_EQ(h, 224u);
  const tarvo_host::Mosaic frame = tarvo_host::builtin_frame();
  std::string err;
  // The same frame goes straight through the library, unrotated. An empty result means that this
  // run failed, and err then holds the reason.
  const std::vector<uint8_t> want =
      run_library_once(frame.samples, frame.width, frame.height, TARVO_FORMAT_BAYER_BGGR, 224, 224,
                       TARVO_FORMAT_RGB888, 0, err);
  ASSERT_FALSE(want.empty()) << err;
  // The vectors are compared inside EXPECT_TRUE so that a difference does not print 224 * 224 * 3
  // = 150528 values.
  EXPECT_TRUE(png == want) << "the PNG differs from the library's output buffer";
}

// Feeds one scene through two readers, as a picture and as a padded 12-bit dump, and requires
// equal output bytes for each order.
TEST_F(HostCommand, RawDumpGivesTheSameOutputAsThePicture) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  const uint32_t w = 320, h = 240;
  const std::vector<uint8_t> pic = test_picture(w, h, seed);
  write_png_rgb(dir_.file("p.png"), pic, w, h);
  for (tarvo_format_t order : kOrders) {
    SCOPED_TRACE(order_arg(order));
    // The dump below holds the picture's values mosaiced as they are, so the picture must skip its
    // conversion to sensor values; without the option the two inputs would differ.
    CommandResult r = run({"--input", "p.png", "--picture-as-sensor", "--format", order_arg(order),
                           "--out-size", "100x80", "--output", "mem.npy", "--quiet"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    write_bytes(dir_.file("d.raw"),
                make_dump(reference_mosaic(pic, w, h, order), w, h, 12, w * 2 + 64, rng));
    r = run({"--input", "d.raw", "--size", "320x240", "--bits", "12", "--stride",
             std::to_string(w * 2 + 64), "--format", order_arg(order), "--out-size", "100x80",
             "--output", "dump.npy", "--quiet"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<uint64_t> s1, s2;
    const std::vector<uint8_t> a = npy_data(dir_.file("mem.npy"), s1);
    const std::vector<uint8_t> b = npy_data(dir_.file("dump.npy"), s2);
    // --out-size is width by height, while the array is lines, columns, channels: 100x80 gives 80,
    // 100, 3.
    EXPECT_EQ(s1, (std::vector<uint64_t>{80, 100, 3}));
    EXPECT_EQ(s1, s2);
    EXPECT_TRUE(a == b) << "the dump's output differs from the picture's";
  }
}

// Writes one picture as interleaved and as planar output, then checks that the arrays differ only
// in layout and that the picture files look the same for both.
TEST_F(HostCommand, OutputFilesHoldTheStatedShapes) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  write_png_rgb(dir_.file("p.png"), test_picture(640, 480, seed), 640, 480);
  CommandResult r = run({"--input", "p.png", "--out-size", "160x96", "--output", "hwc.npy",
                         "--output", "hwc.png", "--output", "hwc.ppm", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A line of 160 pixels is 480 bytes, less than the reported stride of 768, so the files must
  // leave out the rest of each line to have the shapes checked below.
  EXPECT_NE(r.out.find("\"line_stride_bytes\": 768"), std::string::npos) << r.out;
  r = run({"--input", "p.png", "--out-size", "160x96", "--out-format", "planar", "--output",
           "chw.npy", "--output", "chw.png", "--quiet"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<uint64_t> hwc_shape, chw_shape;
  const std::vector<uint8_t> hwc = npy_data(dir_.file("hwc.npy"), hwc_shape);
  const std::vector<uint8_t> chw = npy_data(dir_.file("chw.npy"), chw_shape);
  // Asserted and not just expected, because the loop below computes its indices from these shapes.
  ASSERT_EQ(hwc_shape, (std::vector<uint64_t>{96, 160, 3}));
  ASSERT_EQ(chw_shape, (std::vector<uint64_t>{3, 96, 160}));
  // The two formats carry the same pixels; the picture files show them interleaved.
  size_t mismatches = 0;
  for (size_t c = 0; c < 3; ++c) {
    // Pixel i of channel c is at i * 3 + c in the interleaved array and at c * 15360 + i in the
    // planar one. Differences are counted so that a failure gives one message and not thousands.
    for (size_t i = 0; i < 96 * 160; ++i) mismatches += hwc[i * 3 + c] != chw[c * 96 * 160 + i];
  }
  EXPECT_EQ(mismatches, 0u);
  std::vector<uint8_t> png1, png2;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(read_png_rgb(dir_.file("hwc.png"), png1, w, h));
  ASSERT_TRUE(read_png_rgb(dir_.file("chw.png"), png2, w, h));
  EXPECT_TRUE(png1 == hwc);
  EXPECT_TRUE(png2 == hwc);
  const std::vector<uint8_t> ppm = read_bytes(dir_.file("hwc.ppm"));
  const std::string head = "P6\n160 96\n255\n";
  // The exact size shows that nothing follows the samples, and it keeps the two range comparisons
  // below within the file.
  ASSERT_EQ(ppm.size(), head.size() + hwc.size());
  EXPECT_TRUE(std::equal(head.begin(), head.end(), ppm.begin()));
  EXPECT_TRUE(std::equal(hwc.begin(), hwc.end(), ppm.begin() + head.size()));
}

// The last frame gets the last rotation of the list, so the single output file shows whether the
// list moved on with each frame. The expected image comes from one library run at 270 degrees.
TEST_F(HostCommand, RotationListIsAppliedFrameByFrame) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  write_png_rgb(dir_.file("p.png"), test_picture(640, 480, seed), 640, 480);
  const tarvo_format_t order = TARVO_FORMAT_BAYER_BGGR;
  // test_picture is called again with the same arguments and must give the same picture as the one
  // in the file.
  const std::vector<uint8_t> mosaic =
      reference_mosaic(test_picture(640, 480, seed), 640, 480, order);
  std::string err;
  const std::vector<uint8_t> want =
      run_library_once(mosaic, 640, 480, order, 120, 96, TARVO_FORMAT_RGB888, 270, err);
  ASSERT_FALSE(want.empty()) << err;
  // Three frames rotated 0, 90, 270: the output is the last frame's, i.e. the 270 one, whenever
  // the streams write their output buffers.
  const std::vector<std::string> policies[] = {
      {}, {"--stream-output", "frame"}, {"--threading", "inline", "--stream-output", "rows"}};
  for (const std::vector<std::string>& policy : policies) {
    SCOPED_TRACE(policy.empty() ? "(default)" : policy.back());
    std::vector<std::string> args = {"--input",    "p.png",    "--picture-as-sensor",
                                     "--out-size", "120x96",   "--rotate",
                                     "0,90,270",   "--frames", "3",
                                     "--output",   "o.npy",    "--json"};
    args.insert(args.end(), policy.begin(), policy.end());
    const CommandResult r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Three frames must give three reports that carry a buffer and none without one, whichever
    // policy is in use.
    EXPECT_NE(r.out.find("\"buffer\": 3, \"null\": 0"), std::string::npos) << r.out;
    std::vector<uint64_t> shape;
    const std::vector<uint8_t> got = npy_data(dir_.file("o.npy"), shape);
    EXPECT_TRUE(got == want);
  }
}

}  // namespace

// --- Colour of pictures --------------------------------------------------------------------

// The tool keeps its own copy of the library's white balance and gamma: flat frames of every
// sensor value must come out exactly as that copy says.
TEST(HostColour, BuiltInColourConstantsMatchTheLibrary) {
  // A flat frame stays flat through demosaicing and resizing, so each channel has a single
  // expected value and the conversion of all 256 sensor values can be tested exactly.
  for (int s = 0; s < 256; ++s) {
    SCOPED_TRACE("sensor value " + std::to_string(s));
    std::string err;
    const std::vector<uint8_t> out =
        run_library_once(std::vector<uint8_t>(64 * 32, static_cast<uint8_t>(s)), 64, 32,
                         TARVO_FORMAT_BAYER_RGGB, 16, 16, TARVO_FORMAT_RGB888, 0, err);
    // A failed library run gives an empty vector; asserting the size stops the test there, where
    // the loop below would otherwise pass without comparing anything.
    ASSERT_EQ(out.size(), 16u * 16 * 3) << err;
    for (size_t i = 0; i < out.size(); ++i) {
      const int c = static_cast<int>(i % 3);
      // Stops at the first difference, since a wrong constant would otherwise be reported for
      // hundreds of samples at each sensor value.
      ASSERT_EQ(out[i], tarvo_host::builtin_colour(c, static_cast<uint8_t>(s))) << "channel " << c;
    }
  }
}

// The levels the built-in path can reach are 8-bit sensor values through gains above 1 and a
// square-root gamma, so near black they lie far apart (0, 16, 23, ...): within 2 levels from
// display value 50 up, within 8 below.
int colour_tolerance(int display) { return display >= 50 ? 2 : 8; }

// Checks the default treatment of pictures end to end: converting to sensor values and then
// applying the library's white balance and gamma should give back the original colours. Flat
// colours test it pixel by pixel, a noisy scene by its channel means.
TEST_F(HostCommand, PicturesComeBackInTheirOwnColours) {
  struct Case {
    uint8_t rgb[3];
  };
  // The pure colours put two channels at 0 and one at 255, the ends of the range, and the dark
  // grey falls where the coarser tolerance applies.
  const Case flats[] = {{{128, 128, 128}}, {{255, 0, 0}},    {{0, 255, 0}},  {{0, 0, 255}},
                        {{70, 130, 220}},  {{200, 120, 60}}, {{20, 20, 20}}, {{255, 255, 255}}};
  for (const Case& c : flats) {
    SCOPED_TRACE(std::to_string(c.rgb[0]) + "," + std::to_string(c.rgb[1]) + "," +
                 std::to_string(c.rgb[2]));
    std::vector<uint8_t> pic(64 * 48 * 3);
    for (size_t i = 0; i < pic.size(); ++i) pic[i] = c.rgb[i % 3];
    write_png_rgb(dir_.file("flat.png"), pic, 64, 48);
    for (bool as_sensor : {false, true}) {
      std::vector<std::string> args = {"--input",  "flat.png", "--out-size", "16x16",
                                       "--output", "o.npy",    "--quiet"};
      if (as_sensor) args.push_back("--picture-as-sensor");
      const CommandResult r = run(args);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      std::vector<uint64_t> shape;
      const std::vector<uint8_t> out = npy_data(dir_.file("o.npy"), shape);
      ASSERT_EQ(out.size(), 16u * 16 * 3);
      for (size_t i = 0; i < out.size(); ++i) {
        const int ch = static_cast<int>(i % 3);
        if (as_sensor) {
          // Mosaiced as it is, the picture gets the built-in white balance and gamma.
          ASSERT_EQ(out[i], tarvo_host::builtin_colour(ch, c.rgb[ch])) << "channel " << ch;
        } else {
          // The way there and back passes through whole 8-bit sensor values, so some loss is
          // expected: a channel at 128 may be off by 2, one at 20 by 8.
          ASSERT_LE(std::abs(out[i] - c.rgb[ch]), colour_tolerance(c.rgb[ch]))
              << "channel " << ch << " came out as " << int(out[i]);
        }
      }
    }
  }

  // A scene like a photograph: sky over ground, a few objects with hard edges, sensor noise.
  // Its mean colour survives demosaicing, decimation and the resize within 3 levels; not
  // exactly, because the library averages sensor values (light), not display values, so
  // edges and noise come out a little brighter than their display mean.
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  // The standard does not fix the algorithm of this distribution, so a seed repeats the same noise
  // only with the same standard library.
  std::uniform_int_distribution<int> noise(-6, 6);
  const uint32_t w = 640, h = 480;
  std::vector<uint8_t> pic(size_t{w} * h * 3);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const int sky[3] = {90 + static_cast<int>(y / 6), 140 + static_cast<int>(y / 8), 230};
      const int ground[3] = {110 - static_cast<int>((y - 240) / 5), 120, 50};
      const int* base = y < 240 ? sky : ground;
      int px[3] = {base[0], base[1], base[2]};
      // x and y are converted to int before subtracting, so that distances to the left of or above
      // the centre come out negative and their squares are right.
      const int dx = static_cast<int>(x) - 420, dy = static_cast<int>(y) - 260;
      // The ball covers columns 331 to 509 and the wall 81 to 219, so they do not overlap and the
      // order of the two tests does not matter.
      if (dx * dx + dy * dy < 90 * 90) {  // a red ball
        px[0] = 200;
        px[1] = 40;
        px[2] = 35;
      } else if (x > 80 && x < 220 && y > 180 && y < 400) {  // a white wall
        px[0] = px[1] = px[2] = 225;
      }
      for (int c = 0; c < 3; ++c) {
        // With these colours the sums stay between 29 and 236, so the clamp changes nothing and
        // does not shift the mean; brighter or darker colours could.
        pic[(size_t{y} * w + x) * 3 + c] =
            static_cast<uint8_t>(std::clamp(px[c] + noise(rng), 0, 255));
      }
    }
  }
  write_png_rgb(dir_.file("p.png"), pic, w, h);
  const CommandResult r =
      run({"--input", "p.png", "--out-size", "160x120", "--output", "o.npy", "--quiet"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<uint64_t> shape;
  const std::vector<uint8_t> out = npy_data(dir_.file("o.npy"), shape);
  ASSERT_EQ(out.size(), 160u * 120 * 3);
  for (size_t ch = 0; ch < 3; ++ch) {
    double want = 0, got = 0;
    for (size_t i = ch; i < pic.size(); i += 3) want += pic[i];
    for (size_t i = ch; i < out.size(); i += 3) got += out[i];
    // Both sizes are multiples of 3, so the integer division gives the exact number of pixels:
    // 307200 in the picture and 19200 in the output.
    want /= pic.size() / 3;
    got /= out.size() / 3;
    EXPECT_NEAR(got, want, 3.0) << "channel " << ch;
  }
}

// --- Per-frame outputs, MIPI dumps, crops --------------------------------------------------

TEST_F(HostCommand, FrameFieldWritesEveryFramesOutput) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  const uint32_t w = 320, h = 240;
  std::vector<uint8_t> mosaic(size_t{w} * h);
  fill_random(mosaic.data(), mosaic.size(), rng);
  write_bytes(dir_.file("d.bin"), mosaic);
  // Both engines: the line-pair stream and the whole-frame converter.
  for (const char* engine : {"stream", "frame"}) {
    SCOPED_TRACE(engine);
    for (const std::string& f : dir_.entries()) {
      // Removes the files of the previous engine, so that the listing below proves that this
      // engine wrote each of them. The input has to stay.
      if (f != "d.bin") std::remove(dir_.file(f).c_str());
    }
    // The output is square, so quarter turns and half turns have the same shape and one size
    // serves all four frames.
    const CommandResult r = run({"--input", "d.bin", "--size", "320x240", "--out-size", "120x120",
                                 "--rotate", "0,90,180,270", "--frames", "4", "--engine", engine,
                                 "--output", "f{frame}.npy", "--output", "last.npy", "--quiet"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"d.bin", "f0.npy", "f1.npy", "f2.npy",
                                                        "f3.npy", "last.npy"}));
    std::vector<uint64_t> shape;
    const std::vector<uint8_t> last = npy_data(dir_.file("last.npy"), shape);
    for (uint32_t f = 0; f < 4; ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      std::string err;
      // f * 90 walks through the same angles as the --rotate list. Both engines are held to this
      // one result, so they must also agree with each other.
      const std::vector<uint8_t> want = run_library_once(mosaic, w, h, TARVO_FORMAT_BAYER_BGGR, 120,
                                                         120, TARVO_FORMAT_RGB888, f * 90, err);
      ASSERT_FALSE(want.empty()) << err;
      const std::vector<uint8_t> got = npy_data(dir_.file("f" + std::to_string(f) + ".npy"), shape);
      EXPECT_TRUE(got == want);
      if (f == 3) {
        EXPECT_TRUE(last == want) << "without {frame} the last frame is written";
      }
    }
  }
}

// Writes the same samples packed and in plain 16-bit containers, and compares each dump with the
// expected mosaic and not merely with the other, so an error common to both readers would show.
TEST_F(HostCommand, MipiDumpsDeliverWhatTheirSixteenBitContainersDo) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  const uint32_t w = 96, h = 64;
  for (uint32_t bits : {10u, 12u}) {
    std::vector<uint16_t> v(size_t{w} * h);
    // Keeps the low 10 or 12 bits, so every sample fits its depth and the bits the reader drops
    // are random as well.
    for (uint16_t& s : v) s = static_cast<uint16_t>(rng() & ((1u << bits) - 1));
    std::vector<uint8_t> container(size_t{w} * h * 2), want(size_t{w} * h);
    for (size_t i = 0; i < v.size(); ++i) {
      container[2 * i] = static_cast<uint8_t>(v[i]);
      container[2 * i + 1] = static_cast<uint8_t>(v[i] >> 8);
      // The top eight bits without rounding: the 10-bit value 803 gives 803 >> 2 = 200.
      want[i] = static_cast<uint8_t>(v[i] >> (bits - 8));
    }
    write_bytes(dir_.file("c.bin"), container);
    // 96 samples take 120 bytes at 10 bits and 144 at 12; the width is a multiple of 4, so the
    // division is exact at both depths.
    const uint32_t packed = w * bits / 8;
    for (uint32_t pad : {0u, 16u}) {
      SCOPED_TRACE("bits " + std::to_string(bits) + " pad " + std::to_string(pad));
      write_bytes(dir_.file("m.bin"), mipi_pack(v, w, h, bits, packed + pad));
      CommandResult r = run({"--input", "c.bin", "--size", "96x64", "--bits", std::to_string(bits),
                             "--mosaic-only", "--dump-mosaic", "c.pgm"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      std::vector<std::string> args = {
          "--input",   "m.bin", "--size",        "96x64",         "--bits", std::to_string(bits),
          "--packing", "mipi",  "--mosaic-only", "--dump-mosaic", "m.pgm"};
      // Without padding no stride is passed, so the command has to work out the packed line length
      // itself.
      if (pad != 0) args.insert(args.end(), {"--stride", std::to_string(packed + pad)});
      r = run(args);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_NE(r.out.find("MIPI RAW" + std::to_string(bits)), std::string::npos) << r.out;
      expect_mosaic(dir_.file("c.pgm"), want, w, h);
      expect_mosaic(dir_.file("m.pgm"), want, w, h);
    }
  }
}

// Checks the window first as a mosaic and then as input to a conversion, where samples outside it
// must have no effect.
TEST_F(HostCommand, CropDeliversItsWindowOfTheMosaic) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  const uint32_t w = 320, h = 180;  // 16:9
  std::vector<uint8_t> mosaic(size_t{w} * h);
  fill_random(mosaic.data(), mosaic.size(), rng);
  write_bytes(dir_.file("d.bin"), mosaic);
  // A square from the middle, at even offsets so that the order stays GRBG.
  const uint32_t x0 = 70, y0 = 0, side = 180;
  std::vector<uint8_t> window;
  for (uint32_t y = 0; y < side; ++y) {
    // The window starts at (320 - 180) / 2 = 70 and takes columns 70 to 249 over the full height,
    // so each piece stays within its source line.
    const auto row = mosaic.begin() + (y0 + y) * w + x0;
    window.insert(window.end(), row, row + side);
  }
  CommandResult r = run({"--input", "d.bin", "--size", "320x180", "--format", "grbg", "--crop",
                         "180x180+70+0", "--mosaic-only", "--dump-mosaic", "m.pgm"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("180x180 GRBG"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("crop 180x180+70+0 of 320x180"), std::string::npos) << r.out;
  expect_mosaic(dir_.file("m.pgm"), window, side, side);

  // 90 is half of 180, the largest output the cropped mosaic can reach; the size rule must work
  // from the window and not from the 320x180 input.
  r = run({"--input", "d.bin", "--size", "320x180", "--format", "grbg", "--crop", "180x180+70+0",
           "--out-size", "90x90", "--output", "o.npy", "--quiet"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string err;
  // The library sees the window alone here. If the command converted the whole mosaic and cropped
  // afterwards, pixels at the window's border could mix in neighbours from outside and differ.
  const std::vector<uint8_t> want = run_library_once(window, side, side, TARVO_FORMAT_BAYER_GRBG,
                                                     90, 90, TARVO_FORMAT_RGB888, 0, err);
  ASSERT_FALSE(want.empty()) << err;
  std::vector<uint64_t> shape;
  EXPECT_TRUE(npy_data(dir_.file("o.npy"), shape) == want);
}
