// SPDX-License-Identifier: Apache-2.0
#include "dng_writer.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace tool_test {

namespace {

// TIFF field types.
constexpr uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kSRational = 10;

// Builds a little-endian TIFF/DNG file in memory and then writes it to disk in one call. The
// helpers serialize each tag's value to bytes up front, so the writer picks inline or out-of-line
// storage from the byte length alone. write_dng gathers the entries, sorts them, works out where
// the pixels will start and patches that into the strip offset. Then it appends header, directory,
// out-of-line values and pixels, and that order has to agree with the offsets computed earlier.
struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::vector<uint8_t> value;  // little-endian bytes
};

void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

Entry shorts(uint16_t tag, std::vector<uint32_t> v) {
  Entry e{tag, kShort, static_cast<uint32_t>(v.size()), {}};
  for (uint32_t x : v) put16(e.value, x);
  return e;
}
Entry longs(uint16_t tag, std::vector<uint32_t> v) {
  Entry e{tag, kLong, static_cast<uint32_t>(v.size()), {}};
  for (uint32_t x : v) put32(e.value, x);
  return e;
}
Entry bytes(uint16_t tag, std::vector<uint8_t> v) {
  return Entry{tag, kByte, static_cast<uint32_t>(v.size()), v};
}
// TIFF counts the terminating NUL, so "Tarvo" is stored with count 6.
Entry ascii(uint16_t tag, const std::string& s) {
  std::vector<uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return Entry{tag, kAscii, static_cast<uint32_t>(v.size()), v};
}
// The count is in num/den pairs, not 32-bit words: the nine matrix elements give count 9 and 72
// bytes. A negative numerator keeps its two's complement bits through the cast.
Entry srationals(uint16_t tag, std::vector<int32_t> num, int32_t den) {
  Entry e{tag, kSRational, static_cast<uint32_t>(num.size()), {}};
  for (int32_t n : num) {
    put32(e.value, static_cast<uint32_t>(n));
    put32(e.value, static_cast<uint32_t>(den));
  }
  return e;
}

}  // namespace

void write_dng(const std::string& path, const DngImage& img) {
  // Widening before the multiplication keeps a large width x height from wrapping at 32 bits and
  // matching a short sample vector.
  if (img.samples.size() != size_t{img.width} * img.height) {
    throw std::invalid_argument("sample count does not match the size");
  }
  std::vector<uint8_t> pixels;
  for (uint16_t s : img.samples) put16(pixels, s);

  std::vector<Entry> entries = {
      longs(254, {0}),  // NewSubfileType: main image
      longs(256, {img.width}),
      longs(257, {img.height}),
      shorts(258, {16}),     // BitsPerSample
      shorts(259, {1}),      // Compression: none
      shorts(262, {32803}),  // PhotometricInterpretation: CFA
      ascii(271, "Tarvo"),
      ascii(272, "Test mosaic"),
      longs(273, {0}),  // StripOffsets, set below
      shorts(274, {1}),
      shorts(277, {1}),  // SamplesPerPixel
      longs(278, {img.height}),
      longs(279, {static_cast<uint32_t>(pixels.size())}),
      shorts(284, {1}),       // PlanarConfiguration
      shorts(33421, {2, 2}),  // CFARepeatPatternDim
      bytes(33422, {img.cfa[0], img.cfa[1], img.cfa[2], img.cfa[3]}),
      bytes(50706, {1, 4, 0, 0}),  // DNGVersion
      bytes(50707, {1, 1, 0, 0}),  // DNGBackwardVersion
      ascii(50708, "Tarvo Test mosaic"),
      bytes(50710, {0, 1, 2}),                                            // CFAPlaneColor
      shorts(50711, {1}),                                                 // CFALayout: rectangular
      longs(50714, {img.black}),                                          // BlackLevel
      longs(50717, {img.white}),                                          // WhiteLevel
      srationals(50721, {10000, 0, 0, 0, 10000, 0, 0, 0, 10000}, 10000),  // ColorMatrix1
      shorts(50778, {21}),  // CalibrationIlluminant1: D65
  };
  // The bottom edge decides: at zero the area would be empty, so the tag is left out.
  if (img.active[2] != 0) {
    entries.push_back(longs(50829, {img.active[0], img.active[1], img.active[2], img.active[3]}));
  }
  // TIFF wants directory entries in ascending tag order; sorting after the optional entry is added
  // means the list above may be in any order.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.tag < b.tag; });

  // Layout: header (8), IFD (2 + 12n + 4), out-of-line values, pixels.
  const uint32_t ifd_size = 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
  // Sized before anything is emitted, because the strip offset must be known first. Without an
  // active area there are 25 entries: the directory takes 2 + 300 + 4 = 306 bytes and values start
  // at 314. The strings and the matrix add 6 + 12 + 18 + 72 = 108, so the pixels start at 422.
  uint32_t extra = 8 + ifd_size;
  std::vector<uint8_t> out_of_line;
  for (const Entry& e : entries)
    extra += e.value.size() > 4 ? (e.value.size() + 1) & ~size_t{1} : 0;
  const uint32_t pixel_offset = extra;
  for (Entry& e : entries) {
    // The patched value is four bytes like its placeholder, so it stays inline and the offsets
    // just computed still hold.
    if (e.tag == 273) {
      e.value.clear();
      put32(e.value, pixel_offset);
    }
  }
  std::vector<uint8_t> file = {'I', 'I', 42, 0};
  put32(file, 8);
  put16(file, static_cast<uint32_t>(entries.size()));
  uint32_t next_value = 8 + ifd_size;
  for (const Entry& e : entries) {
    put16(file, e.tag);
    put16(file, e.type);
    put32(file, e.count);
    // Values of up to four bytes sit in the offset field itself, left-justified and zero-filled: a
    // single short 1 becomes 01 00 00 00.
    if (e.value.size() <= 4) {
      std::vector<uint8_t> v = e.value;
      v.resize(4, 0);
      file.insert(file.end(), v.begin(), v.end());
    } else {
      put32(file, next_value);
      out_of_line.insert(out_of_line.end(), e.value.begin(), e.value.end());
      if (e.value.size() & 1) out_of_line.push_back(0);
      // Must round odd lengths up exactly as the sizing pass did, or later offsets would point one
      // byte off.
      next_value += static_cast<uint32_t>((e.value.size() + 1) & ~size_t{1});
    }
  }
  put32(file, 0);  // no next IFD
  file.insert(file.end(), out_of_line.begin(), out_of_line.end());
  // Checked before the pixels go in, when the length so far must equal the offset already stored
  // in the directory.
  if (file.size() != pixel_offset) throw std::logic_error("DNG layout");
  file.insert(file.end(), pixels.begin(), pixels.end());
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

}  // namespace tool_test
