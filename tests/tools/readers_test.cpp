// SPDX-License-Identifier: Apache-2.0
// The readers' table: what every kind of input file delivers through the built tarvo-host
// (--mosaic-only, the mosaic dumped as PGM), the files each refuses and why, and mosaics that
// the command dumps reading back as themselves.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>

#include "test_random.h"
#include "tool_test_support.h"

using namespace tool_test;

namespace {

// Builds small input files, runs the command on them in a temporary directory, and checks either
// the mosaic it dumps or the reason it gives for refusing. The builders write headers
// independently of the data, so a test can claim a shape, type or size that the bytes do not back
// up. In the fixture, delivered() adds the dump options and reads the PGM back, and expect_same()
// compares that with values the test computed itself.
std::vector<uint8_t> bytes_of(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

void append_be16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void append_le16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// A netpbm file: header, then the samples in 1 byte (maxval < 256) or 2 big-endian bytes.
std::vector<uint8_t> netpbm(const char* magic, uint32_t w, uint32_t h, uint32_t maxval,
                            const std::vector<uint32_t>& samples) {
  // A single newline ends the header, and the samples start on the very next byte.
  std::vector<uint8_t> f = bytes_of(std::string(magic) + "\n" + std::to_string(w) + " " +
                                    std::to_string(h) + "\n" + std::to_string(maxval) + "\n");
  for (uint32_t v : samples) {
    if (maxval > 255) {
      append_be16(f, v);
    } else {
      f.push_back(static_cast<uint8_t>(v));
    }
  }
  return f;
}

// A version 1.0 .npy file with the given header dict and data bytes.
std::vector<uint8_t> npy(const std::string& dict, const std::vector<uint8_t>& data) {
  std::string header = dict;
  // Pads so that the 10 bytes of magic, version and length, plus the dict and its newline, fill a
  // multiple of 64. A 61-character dict gets 63 - 71 % 64 = 56 spaces, and 10 + 61 + 56 + 1 = 128.
  header.append(63 - (10 + header.size()) % 64, ' ');
  header += '\n';
  std::vector<uint8_t> f = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0};
  append_le16(f, static_cast<uint32_t>(header.size()));
  f.insert(f.end(), header.begin(), header.end());
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// The shape is passed as text so that rows can give one or three dimensions. It lists rows first:
// "(32, 48)" is 48 wide and 32 high.
std::string npy_dict(const char* descr, const std::string& shape, bool fortran = false) {
  return std::string("{'descr': '") + descr +
         "', 'fortran_order': " + (fortran ? "True" : "False") + ", 'shape': " + shape + ", }";
}

// The signature and an IHDR chunk claiming w x h 8-bit RGB, then an empty IDAT and IEND: a
// small file whose header asks for as much as it likes.
std::vector<uint8_t> png_claiming(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // PNG's length field counts the body only, while the CRC covers the type and the body. Keeping
  // both correct leaves the claimed size as the thing to refuse, not a damaged chunk.
  auto chunk = [&f](const char* type, const std::vector<uint8_t>& body) {
    const uint32_t n = static_cast<uint32_t>(body.size());
    for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(n >> s));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    f.insert(f.end(), typed.begin(), typed.end());
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size())));
    for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(crc >> s));
  };
  std::vector<uint8_t> ihdr;
  for (uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<uint8_t>(v >> s));
  }
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  chunk("IEND", {});
  return f;
}

// Each test gets its own fixture and so its own directory. Commands run inside it, which lets the
// arguments use bare file names.
class Readers : public ::testing::Test {
 protected:
  TempDir dir_;
  CommandResult run(const std::vector<std::string>& args) { return run_tool(args, dir_.path()); }

  // The mosaic that `args` deliver, through --mosaic-only and a PGM dump.
  std::vector<uint8_t> delivered(std::vector<std::string> args, uint32_t w, uint32_t h) {
    args.insert(args.end(), {"--mosaic-only", "--dump-mosaic", "got.pgm"});
    const CommandResult r = run(args);
    // A function that returns a value cannot use ASSERT, so a failure is recorded here and an
    // empty vector returned, which then fails the caller's size check too.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<uint8_t> got;
    uint32_t gw = 0, gh = 0;
    if (r.exit_code != 0 || !read_pgm8(dir_.file("got.pgm"), got, gw, gh)) return {};
    EXPECT_EQ(gw, w);
    EXPECT_EQ(gh, h);
    return got;
  }
};

void expect_same(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  // Has to stop here on a mismatch, since the loop indexes both vectors by the length of the
  // first.
  ASSERT_EQ(got.size(), want.size());
  size_t differ = 0, first = got.size();
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == want[i]) continue;
    // The post-increment makes this true for the first difference only; the rest are just counted,
    // giving one summary in place of a failure per sample.
    if (differ++ == 0) first = i;
  }
  EXPECT_EQ(differ, 0u) << "of " << got.size() << " samples; the first at " << first << ": "
                        << (first < got.size() ? int(got[first]) : -1) << " against "
                        << (first < got.size() ? int(want[first]) : -1);
}

// Every deep input keeps the top 8 bits of a sample of 2^k levels; only a maxval that is not
// 2^k - 1 is scaled. Grey PNGs, PGMs and .npy arrays are mosaics as they are; colour PNGs and
// PPMs are pictures, read as stored whatever their depth.
TEST_F(Readers, EachKindDeliversItsMosaic) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  const uint32_t w = 48, h = 32, n = w * h;
  auto random_values = [&](uint32_t count, uint32_t max) {
    std::vector<uint32_t> v(count);
    // The modulus is formed in 64 bits, so max + 1 cannot wrap to zero. At least two values are
    // needed, because the first two are overwritten with the extremes.
    for (uint32_t& s : v) s = static_cast<uint32_t>(rng() % (uint64_t{max} + 1));
    v[0] = max;  // every bit set, and none
    v[1] = 0;
    return v;
  };
  auto top_bits = [](const std::vector<uint32_t>& v, uint32_t bits) {
    std::vector<uint8_t> out;
    // Truncates and does not round: at 10 bits the shift is 2, so 1023 gives 255 and 7 gives 1. It
    // needs bits to be at least 8.
    for (uint32_t s : v) out.push_back(static_cast<uint8_t>(s >> (bits - 8)));
    return out;
  };
  auto scaled = [](const std::vector<uint32_t>& v, uint32_t max) {
    std::vector<uint8_t> out;
    // Adding half of max rounds to nearest: 500 of 1000 gives (127500 + 500) / 1000 = 128, where
    // plain division would give 127.
    for (uint32_t s : v) out.push_back(static_cast<uint8_t>((s * 255 + max / 2) / max));
    return out;
  };

  // An empty file means that the bytes are filled in later or that a PNG writer puts the file on
  // disk; the loop at the end then skips writing it.
  struct Row {
    std::string name;
    std::vector<uint8_t> file;
    std::vector<std::string> args;
    std::vector<uint8_t> want;
  };
  std::vector<Row> rows;
  // The same samples go into four containers, and all must deliver the same bytes. The PGM carries
  // its depth in maxval, the arrays need --bits, and the raw dump needs its size as well.
  for (uint32_t bits : {10u, 12u, 16u}) {
    const std::vector<uint32_t> v = random_values(n, (1u << bits) - 1);
    const std::string b = std::to_string(bits);
    rows.push_back(
        {"p" + b + ".pgm", netpbm("P5", w, h, (1u << bits) - 1, v), {}, top_bits(v, bits)});
    std::vector<uint8_t> le, be;
    for (uint32_t s : v) {
      append_le16(le, s);
      append_be16(be, s);
    }
    rows.push_back({"le" + b + ".npy",
                    npy(npy_dict("<u2", "(32, 48)"), le),
                    {"--bits", b},
                    top_bits(v, bits)});
    rows.push_back({"be" + b + ".npy",
                    npy(npy_dict(">u2", "(32, 48)"), be),
                    {"--bits", b},
                    top_bits(v, bits)});
    rows.push_back({"d" + b + ".bin", le, {"--size", "48x32", "--bits", b}, top_bits(v, bits)});
  }
  {
    // Maxvals that are not 2^k - 1 are scaled, the 8-bit one among them.
    const std::vector<uint32_t> v1000 = random_values(n, 1000), v100 = random_values(n, 100);
    rows.push_back({"p1000.pgm", netpbm("P5", w, h, 1000, v1000), {}, scaled(v1000, 1000)});
    rows.push_back({"p100.pgm", netpbm("P5", w, h, 100, v100), {}, scaled(v100, 100)});
    // Stray bits above a 10-bit container's maximum count as the maximum.
    std::vector<uint8_t> stray;
    // Odd indices set bit 15, far above 1023, and must come out as 255. Even ones stay in range:
    // 514 gives 514 >> 2 = 128, and 1026 wraps to 2 and gives 0.
    for (uint32_t i = 0; i < n; ++i) append_le16(stray, i % 2 ? 0x8000u | i : i & 1023u);
    std::vector<uint8_t> want;
    for (uint32_t i = 0; i < n; ++i)
      want.push_back(i % 2 ? 255 : static_cast<uint8_t>((i & 1023u) >> 2));
    rows.push_back({"stray.npy", npy(npy_dict("<u2", "(32, 48)"), stray), {"--bits", "10"}, want});
  }
  const std::vector<uint32_t> m8 = random_values(n, 255);
  const std::vector<uint8_t> mosaic(m8.begin(), m8.end());
  rows.push_back({"u8.npy", npy(npy_dict("|u1", "(32, 48)"), mosaic), {}, mosaic});
  // PNGs are written by libpng below; their rows name files that exist by then.
  rows.push_back({"grey8.png", {}, {}, mosaic});
  rows.push_back({"grey16.png", {}, {}, mosaic});
  rows.push_back({"rgb16.png", {}, {"--picture-as-sensor", "--format", "grbg"}, {}});
  rows.push_back({"rgb12.ppm", {}, {"--picture-as-sensor", "--format", "grbg"}, {}});

  std::vector<uint16_t> grey16;
  // Random low bytes under a known top byte: 200 becomes something from 51200 to 51455, and each
  // of those must be read as 200. That is why the 8-bit mosaic serves as the expected result for
  // both grey PNGs.
  for (uint32_t s : m8) grey16.push_back(static_cast<uint16_t>(s << 8 | (rng() & 0xFF)));
  write_png_grey(dir_.file("grey8.png"), mosaic, w, h);
  write_png16(dir_.file("grey16.png"), grey16, w, h, 1);
  const std::vector<uint8_t> pic = test_picture(w, h, seed);
  std::vector<uint16_t> pic16;
  std::vector<uint32_t> pic12;
  for (uint8_t v : pic) {
    pic16.push_back(static_cast<uint16_t>(v << 8 | (rng() & 0xFF)));
    pic12.push_back(static_cast<uint32_t>(v << 4 | (rng() & 0xF)));
  }
  write_png16(dir_.file("rgb16.png"), pic16, w, h, 3);
  // Computed from the 8-bit picture alone, so the random low bits of the 12- and 16-bit copies
  // must have no effect on the result.
  const std::vector<uint8_t> pic_mosaic = reference_mosaic(pic, w, h, TARVO_FORMAT_BAYER_GRBG);
  for (Row& r : rows) {
    if (r.name == "rgb16.png") r.want = pic_mosaic;
    if (r.name == "rgb12.ppm") {
      r.file = netpbm("P6", w, h, 4095, pic12);
      r.want = pic_mosaic;
    }
  }

  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (!r.file.empty()) write_bytes(dir_.file(r.name), r.file);
    std::vector<std::string> args = {"--input", r.name};
    args.insert(args.end(), r.args.begin(), r.args.end());
    expect_same(delivered(args, w, h), r.want);
  }

  // Display values are turned into sensor values the same way at 16 bits as at 8.
  write_png_rgb(dir_.file("rgb8.png"), pic, w, h);
  // Without --picture-as-sensor there is no computed reference here, so the two depths are checked
  // against each other.
  expect_same(delivered({"--input", "rgb16.png"}, w, h), delivered({"--input", "rgb8.png"}, w, h));
}

TEST_F(Readers, BadFilesAreRefusedWithAReason) {
  // These 1536 bytes fill 48x32, and also 16x32x3 and a flat 1536, so the rows with the wrong
  // number of dimensions are refused for their shape and not for a short file.
  const std::vector<uint8_t> u8(48 * 32, 9);
  const std::vector<uint8_t> u16(48 * 32 * 2, 9);
  std::vector<uint8_t> pgm_huge = bytes_of("P5\n100000 100000\n255\n");
  pgm_huge.resize(100, 0);
  std::vector<uint8_t> npy_huge = npy(npy_dict("|u1", "(100000, 100000)"), {});
  // Taking the larger size keeps the resize from cutting into the header.
  npy_huge.resize(std::max<size_t>(npy_huge.size(), 100), 0);
  struct Row {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<std::string> args;
    const char* message;
  };
  // Each message is searched for as a substring, so a row quotes just the part that tells its
  // refusal apart. The two claiming PNGs differ in this: 60000x60000 is over the readers' limit,
  // while 8000x8000 is refused because 65 bytes of file cannot hold 192 million bytes of pixels.
  const Row rows[] = {
      {"f.npy",
       npy(npy_dict("|u1", "(32, 48)", true), u8),
       {},
       "f.npy: the array is in Fortran order"},
      {"float.npy", npy(npy_dict("<f4", "(32, 12)"), u16), {}, "the array's dtype is '<f4'"},
      {"rgb.npy", npy(npy_dict("|u1", "(16, 32, 3)"), u8), {}, "the array has 3 dimensions"},
      {"one.npy", npy(npy_dict("|u1", "(1536,)"), u8), {}, "the array has 1 dimensions"},
      {"u16.npy", npy(npy_dict("<u2", "(32, 48)"), u16), {}, "holds uint16 samples: give --bits"},
      {"u8bits.npy",
       npy(npy_dict("|u1", "(32, 48)"), u8),
       {"--bits", "10"},
       "--bits 10 does not apply"},
      {"short.npy",
       npy(npy_dict("|u1", "(32, 48)"), std::vector<uint8_t>(100)),
       {},
       "need 1536 bytes"},
      {"odd.npy",
       npy(npy_dict("|u1", "(32, 47)"), std::vector<uint8_t>(32 * 47)),
       {},
       "needs an even width"},
      {"size.npy",
       npy(npy_dict("|u1", "(32, 48)"), u8),
       {"--size", "64x32"},
       "--size 64x32 does not match"},
      {"text.npy", bytes_of("not numpy at all"), {}, "text.npy: not a .npy file"},
      {"nodict.npy", npy("{'descr': '|u1'}", u8), {}, "malformed .npy header"},
      {"stride.npy",
       npy(npy_dict("|u1", "(32, 48)"), u8),
       {"--stride", "64"},
       "--stride and --packing apply to raw dumps only"},
      {"huge.npy",
       npy_huge,
       {},
       "huge.npy: its header claims 100000x100000, more than the readers take"},
      {"huge.pgm",
       pgm_huge,
       {},
       "huge.pgm: its header claims 100000x100000, more than the readers take"},
      {"wide.png",
       png_claiming(60000, 60000),
       {},
       "wide.png: its header claims 60000x60000, more than the readers take"},
      {"thin.png", png_claiming(8000, 8000), {}, "bytes can hold"},
      {"huge.bin",
       u8,
       {"--size", "1048576x1048576"},
       "--size 1048576x1048576 is more than the readers take"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    write_bytes(dir_.file(r.name), r.file);
    std::vector<std::string> args = {"--input", r.name, "--mosaic-only", "--dump-mosaic", "m.pgm"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    const CommandResult res = run(args);
    EXPECT_EQ(res.exit_code, 2) << res.err;
    EXPECT_NE(res.err.find(r.message), std::string::npos) << res.err;
    // A refused input must leave no dump. The rows share one directory and one dump name, so a
    // file left by one row would also fail the rows after it.
    EXPECT_FALSE(file_exists(dir_.file("m.pgm")));
  }
  // Kept out of the table because libpng writes this file. A width of 7 would cut the 2x2 colour
  // pattern in half at the right edge.
  write_png_grey(dir_.file("odd.png"), std::vector<uint8_t>(7 * 4, 1), 7, 4);
  const CommandResult res = run({"--input", "odd.png", "--mosaic-only"});
  EXPECT_EQ(res.exit_code, 2);
  EXPECT_NE(res.err.find("odd.png is 7x4: a Bayer mosaic needs an even"), std::string::npos)
      << res.err;
}

// What --dump-mosaic writes, in each of its formats, is read back as the same mosaic.
TEST_F(Readers, DumpedMosaicsReadBackAsThemselves) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> m(64 * 40);
  fill_random(m.data(), m.size(), rng);
  // A raw file with no header, so the first run takes the size from the command line; 64 x 40 is
  // its 2560 bytes at one byte per sample.
  write_bytes(dir_.file("d.bin"), m);
  for (const char* dump : {"m.pgm", "m.png", "m.npy"}) {
    SCOPED_TRACE(dump);
    CommandResult r =
        run({"--input", "d.bin", "--size", "64x40", "--mosaic-only", "--dump-mosaic", dump});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // delivered() dumps to got.pgm, so the file being read back is not overwritten, even when it
    // is a PGM itself.
    expect_same(delivered({"--input", dump, "--format", "rggb"}, 64, 40), m);
    // A further run without a dump checks the size and colour order that the command prints.
    EXPECT_NE(run({"--input", dump, "--format", "rggb", "--mosaic-only"}).out.find("64x40 RGGB"),
              std::string::npos);
  }
}

}  // namespace
