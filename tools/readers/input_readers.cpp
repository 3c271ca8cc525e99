// SPDX-License-Identifier: Apache-2.0
#include "input_readers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "builtin_scene.h"
#include "deep_samples.h"
#include "image_io.h"
#include "mosaic.h"
#include "picture_colour.h"

namespace tarvo_host {

namespace {

// Turns a file, a block of bytes or the built-in frame into one Bayer mosaic with 8-bit samples,
// plus an InputInfo that says where it came from. read_input and read_input_bytes first settle the
// kind and check the options in resolve_request, then decode by kind, then apply the crop. PGM
// files are read through their own descriptor, while the other kinds are loaded whole and go
// through the switch in read_uncropped. Colour pictures take one more path: cut to even sizes,
// converted to sensor values unless told otherwise, and mosaiced. mosaic_from_dump and
// mosaic_from_picture skip resolve_request, so their callers answer for the options. Failures
// return false with the reason in `err`.
struct KindName {
  const char* name;
  InputKind kind;
};
// Searched in both directions, by name and by kind. kAuto has no entry, so "auto" cannot be parsed
// as a kind and is only the fallback text of input_kind_name.
constexpr KindName kKinds[] = {
    {"builtin", InputKind::kBuiltin}, {"camera", InputKind::kCameraRaw}, {"dump", InputKind::kDump},
    {"npy", InputKind::kNpy},         {"pgm", InputKind::kPgm},          {"png", InputKind::kPng},
    {"ppm", InputKind::kPpm},
};

// Vendor raw extensions that LibRaw reads.
constexpr const char* kCameraExtensions[] = {
    "dng", "nef", "nrw", "cr2", "cr3", "crw", "arw", "srf", "sr2", "orf", "rw2", "raf", "pef",
    "srw", "raw", "rwl", "3fr", "fff", "iiq", "mos", "mef", "mrw", "erf", "kdc", "dcr", "x3f"};

std::string size_text(uint64_t w, uint64_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

// For files that state their own size, --size is only a cross-check and never resizes. It is
// compared with the size the caller passes, which is the file's size before cropping.
bool check_size(const InputRequest& req, uint32_t w, uint32_t h, std::string& err) {
  if (req.has_size && (req.width != w || req.height != h)) {
    err = "--size " + size_text(req.width, req.height) + " does not match " + req.path + " (" +
          size_text(w, h) + ")";
    return false;
  }
  return true;
}

// The Bayer pattern repeats every 2x2 samples, so an odd side would leave an incomplete cell.
// `what` opens the message and is either an option name or a path.
bool check_even(const std::string& what, uint32_t w, uint32_t h, std::string& err) {
  if (w < 2 || h < 2 || (w & 1u) || (h & 1u)) {
    err = what + " is " + size_text(w, h) +
          ": a Bayer mosaic needs an even width and height of at least 2";
    return false;
  }
  return true;
}

// Bytes of samples in one line, without padding. 1920 samples of 10 bits take 3840 bytes in 16-bit
// containers and 2400 MIPI-packed. Returns 0 when the width does not fill whole MIPI groups, which
// the caller must check.
size_t line_bytes(const InputRequest& req) {
  if (req.packing == DumpPacking::kMipi) return mipi_line_bytes(req.width, req.bits);
  return static_cast<size_t>(req.width) * (req.bits > 8 ? 2 : 1);
}

// A dump has no header, so its layout comes from the request alone and the file's length is the
// one thing it can be checked against. The checks run before the mosaic is allocated, and the size
// limits come before the products built on them.
bool decode_dump(const uint8_t* data, size_t size, const InputRequest& req, Mosaic& m,
                 InputInfo& info, std::string& err) {
  if (!req.has_size) {
    err = "a raw dump needs --size WxH (and --format, --bits, --stride, --packing as they apply)";
    return false;
  }
  if (!check_even("--size", req.width, req.height, err)) return false;
  // The text that check_claimed_size leaves in `err` speaks of a header, so it is replaced by one
  // that names the option.
  if (!check_claimed_size(req.width, req.height, err)) {
    err = "--size " + size_text(req.width, req.height) + " is more than the readers take (" +
          std::to_string(kMaxInputSide) + " per side, 2^28 samples)";
    return false;
  }
  const bool mipi = req.packing == DumpPacking::kMipi;
  if (mipi && req.bits != 10 && req.bits != 12) {
    err = "--packing mipi takes --bits 10 or 12";
    return false;
  }
  const uint64_t row = line_bytes(req);
  // Only RAW10 can end here: the width is already known to be even and at least 2, which is enough
  // for RAW12 groups and for containers.
  if (row == 0) {
    err = "--size " + size_text(req.width, req.height) +
          ": MIPI RAW10 packs groups of 4 samples, so the width must be a multiple of 4";
    return false;
  }
  const uint64_t stride = req.has_stride ? req.stride : row;
  if (stride < row) {
    err = "--stride " + std::to_string(stride) + " is shorter than a line of " +
          std::to_string(req.width) + " " + std::to_string(req.bits) + "-bit samples (" +
          std::to_string(row) + (mipi ? " bytes packed)" : " bytes)");
    return false;
  }
  // The last line may stop after its samples or carry its padding.
  const uint64_t full = stride * req.height;
  // Example: 1920x1080 in 10-bit containers with a stride of 4096 gives full = 4096 * 1080 =
  // 4423680 and tight = 4096 * 1079 + 3840 = 4423424. Without padding the two are equal.
  const uint64_t tight = stride * (req.height - 1) + row;
  // The length must match exactly, because a wrong width, depth or stride would otherwise decode
  // into a skewed picture without any error.
  if (size != full && size != tight) {
    err = req.path + " has " + std::to_string(size) + " bytes, but " +
          size_text(req.width, req.height) + " " + std::to_string(req.bits) + "-bit samples" +
          (mipi ? " MIPI-packed" : "") + " with a stride of " + std::to_string(stride) + " need " +
          std::to_string(full) + (full != tight ? " (or " + std::to_string(tight) + ")" : "");
    return false;
  }
  m.width = req.width;
  m.height = req.height;
  m.order = req.order;
  m.samples.resize(static_cast<size_t>(m.width) * m.height);
  // Largest sample value at this depth, for example 1023 for 10 bits; reduce_16bit takes it as the
  // top of the range.
  const uint32_t max = (1u << req.bits) - 1;
  // One line of unpacked samples, reused for each row; it stays empty for container dumps.
  std::vector<uint16_t> unpacked(mipi ? m.width : 0);
  for (uint32_t y = 0; y < m.height; ++y) {
    // `stride` is 64-bit, so the offset does not wrap. With the tight length, the last row ends
    // exactly at the end of the data.
    const uint8_t* s = data + y * stride;
    uint8_t* d = m.samples.data() + static_cast<size_t>(y) * m.width;
    if (req.bits == 8) {
      std::memcpy(d, s, m.width);
    } else if (mipi) {
      // MIPI lines take two steps: the packed groups become 16-bit samples first, and those are
      // then reduced to 8 bits in the mosaic row.
      unpack_mipi_line(s, m.width, req.bits, unpacked.data());
      reduce_unpacked(unpacked.data(), m.width, req.bits, d);
    } else {
      reduce_16bit(s, m.width, ByteOrder::kLittle, max, d);
    }
  }
  info.file_width = m.width;
  info.file_height = m.height;
  info.bits = req.bits;
  if (mipi) info.note = std::string("MIPI RAW") + std::to_string(req.bits);
  // A stride given by the user is noted even when it equals the packed line; a derived one is not.
  if (req.has_stride) {
    info.note += (info.note.empty() ? "" : ", ") + std::string("stride ") + std::to_string(stride) +
                 " bytes";
  }
  return true;
}

// Where a PGM's samples come from: the whole file in memory, or the open file, read in one
// block (straight into the mosaic when no reduction is needed), so that a large mosaic is not
// read into a buffer and copied again.
struct SampleSource {
  const uint8_t* data = nullptr;  // the file's bytes, or null: read from `fd`
  // Borrowed: read_pgm_file opens and closes it, and this struct never does.
  int fd = -1;
  // Used only for the message of a failed read, so it may stay null when `data` is set.
  const std::string* path = nullptr;

  // `n` bytes at `off`: a pointer into memory, or the bytes read into `into` (when not null)
  // or into `scratch`. Null with `err` on a failed read.
  const uint8_t* get(uint64_t off, size_t n, uint8_t* into, std::unique_ptr<uint8_t[]>& scratch,
                     std::string& err) const {
    // Memory is returned in place and `into` is ignored, so a caller that wanted its own buffer
    // filled must compare the returned pointer with it. The range is not checked here; decode_pgm
    // compares the sample bytes with the file's length before it asks.
    if (data != nullptr) return data + off;
    if (into == nullptr) {
      // Replacing the buffer frees the previous one, so a pointer from an earlier call with the
      // same `scratch` is no longer valid.
      scratch.reset(new uint8_t[n]);  // not zeroed: every byte is read over
      into = scratch.get();
    }
    size_t done = 0;
    while (done < n) {
      // pread may return fewer bytes than asked, so each round goes on from off + done. It takes
      // an explicit offset and leaves the descriptor's position alone.
      const ssize_t got = pread(fd, into + done, n - done, static_cast<off_t>(off + done));
      if (got < 0 && errno == EINTR) continue;
      // Zero means the file ended before the length that fstat reported. errno is meaningful only
      // for a negative result, hence the two messages.
      if (got <= 0) {
        err = "cannot read " + *path + ": " + (got < 0 ? std::strerror(errno) : "file shrank");
        return nullptr;
      }
      done += static_cast<size_t>(got);
    }
    return into;
  }
};

// A PGM whose header is within `head` (the first bytes of a file of `total` bytes).
bool decode_pgm(const uint8_t* head, size_t head_size, uint64_t total, const SampleSource& src,
                const InputRequest& req, Mosaic& m, InputInfo& info, std::string& err) {
  uint32_t w = 0, h = 0, maxval = 0;
  size_t off = 0;
  // Both helpers write messages without a file name, so the path is put in front here. check_size
  // and check_even name the file themselves.
  if (!parse_pnm_header(head, head_size, "P5", w, h, maxval, off, err) ||
      !check_claimed_size(w, h, err)) {
    err = req.path + ": " + err;
    return false;
  }
  if (!check_size(req, w, h, err) || !check_even(req.path, w, h, err)) return false;
  const size_t bps = maxval > 255 ? 2 : 1;
  const uint64_t need = static_cast<uint64_t>(w) * h * bps;
  // Bytes after the samples are accepted and ignored; only too few is an error. A 1920x1080 file
  // with maxval 1023 needs 1920 * 1080 * 2 = 4147200 bytes.
  if (total - off < need) {
    err = req.path + ": PGM " + size_text(w, h) + " needs " + std::to_string(need) +
          " sample bytes, the file has " + std::to_string(total - off);
    return false;
  }
  m.width = w;
  m.height = h;
  m.order = req.order;
  m.samples.resize(static_cast<size_t>(w) * h);
  std::unique_ptr<uint8_t[]> scratch;
  // The bit test is true when maxval is all ones: 1023 & 1024 is 0, while 1000 & 1001 is 1000.
  // Other deep files, and bytes already in memory, take the branch below in one piece.
  if (bps == 2 && src.data == nullptr && (maxval & (maxval + 1)) == 0) {
    // 2^k levels from a file: read in blocks that stay in the second-level cache, each reduced
    // into the mosaic as it arrives, so that no frame-sized buffer of 16-bit samples is filled
    // (for 1080p its fresh pages alone cost about as much as the read). Blocks of 64 KiB to
    // 1 MiB measured alike; 256 KiB fits the smaller caches too.
    constexpr uint64_t kBlock = 256 * 1024;
    // A small file allocates only what it needs. Both values are even, so a block never splits a
    // 2-byte sample and done / 2 below is a whole sample index.
    const size_t block = static_cast<size_t>(std::min(kBlock, need));
    scratch.reset(new uint8_t[block]);  // not zeroed: every byte is read over
    for (uint64_t done = 0; done < need; done += block) {
      // The last block is usually shorter: 4147200 bytes make 15 blocks of 262144 and one of
      // 215040.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(block, need - done));
      // Passing the scratch buffer as `into` makes get() fill it again instead of allocating a new
      // one for each block.
      if (src.get(off + done, n, scratch.get(), scratch, err) == nullptr) {
        m = Mosaic{};  // nothing of a file that shrank under the reader is delivered
        return false;
      }
      reduce_16bit(scratch.get(), n / 2, ByteOrder::kBig, maxval,
                   m.samples.data() + static_cast<size_t>(done / 2));
    }
  } else {
    // Only 8-bit samples over the full range need no scaling and can be read straight into the
    // mosaic.
    const bool as_is = bps == 1 && maxval == 255;
    const uint8_t* s = src.get(off, need, as_is ? m.samples.data() : nullptr, scratch, err);
    if (s == nullptr) return false;
    if (bps == 2) {
      reduce_16bit(s, m.samples.size(), ByteOrder::kBig, maxval, m.samples.data());
    } else if (s != m.samples.data()) {
      // Skipped only when the samples were read directly into the mosaic. Full-range bytes from
      // memory also come through here, since get() returned a pointer into the file's bytes and
      // the mosaic is still to be filled.
      reduce_8bit(s, m.samples.size(), maxval, m.samples.data());
    }
  }
  info.file_width = w;
  info.file_height = h;
  // This is the width of the stored sample, 8 or 16, not the depth that maxval implies. A maxval
  // of 1023 is reported as 16 bits, with the note carrying the real maximum.
  info.bits = bps * 8;
  if (maxval != 255 && maxval != 65535) info.note = "maxval " + std::to_string(maxval);
  return true;
}

// For a file already in memory the head is the whole file, so head size and total are the same and
// the descriptor is never used.
bool decode_pgm(const uint8_t* data, size_t size, const InputRequest& req, Mosaic& m,
                InputInfo& info, std::string& err) {
  SampleSource src;
  src.data = data;
  return decode_pgm(data, size, size, src, req, m, info, err);
}

// A PGM file: its header from the first 64 KiB (comments included), then its samples.
bool read_pgm_file(const InputRequest& req, Mosaic& m, InputInfo& info, std::string& err) {
  const int fd = open(req.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = "cannot open " + req.path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  // st_size gives the length of the content only for a regular file, and the size checks rest on
  // it, so pipes, devices and folders are refused.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) err = "cannot read " + req.path + ": not a regular file";
  SampleSource src;
  src.fd = fd;
  src.path = &req.path;
  if (ok) {
    const uint64_t total = static_cast<uint64_t>(st.st_size);
    // Samples that happen to lie in this head are not taken from it; decode_pgm reads them again
    // by offset.
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(total, 65536)));
    // Used only for an empty file, where head.data() may be null and get() then makes its own
    // buffer. The result is still not null, so the empty file goes on to the header parser.
    std::unique_ptr<uint8_t[]> unused;
    ok = src.get(0, head.size(), head.data(), unused, err) != nullptr &&
         decode_pgm(head.data(), head.size(), total, src, req, m, info, err);
  }
  // Both outcomes meet here, so the descriptor is closed exactly once; do not add an early return
  // after the open.
  close(fd);
  return ok;
}

// The value of one key of a .npy header, a Python dict literal such as
// {'descr': '<u2', 'fortran_order': False, 'shape': (1080, 1920), }: the text between the key's
// colon and the next comma at the dict's level (a tuple keeps its commas).
bool npy_field(const std::string& header, const char* key, std::string& value) {
  // A Python dict literal may use either quote style, so both are tried.
  const std::string quoted[2] = {std::string("'") + key + "'", std::string("\"") + key + "\""};
  size_t at = std::string::npos;
  for (const std::string& q : quoted) {
    at = header.find(q);
    if (at != std::string::npos) {
      at += q.size();
      break;
    }
  }
  if (at == std::string::npos) return false;
  while (at < header.size() && header[at] == ' ') ++at;
  if (at >= header.size() || header[at] != ':') return false;
  ++at;
  while (at < header.size() && header[at] == ' ') ++at;
  size_t end = at;
  // A tuple runs to its closing bracket, so "(1080, 1920)" is returned whole rather than cut at
  // its inner comma.
  if (end < header.size() && header[end] == '(') {
    end = header.find(')', end);
    if (end == std::string::npos) return false;
    ++end;
  } else {
    while (end < header.size() && header[end] != ',' && header[end] != '}') ++end;
  }
  // String values keep their quotes: a descr comes back as '<u2' with the quote marks, and
  // decode_npy compares it in that form.
  value = header.substr(at, end - at);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return true;
}

// "(1080, 1920)" into its numbers; false for anything but a tuple of counts.
bool npy_shape(const std::string& text, std::vector<uint64_t>& dims) {
  // The checked closing bracket also bounds the scan: nothing below steps over a ')', so `pos`
  // cannot pass the end of the text.
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
  dims.clear();
  size_t pos = 1;
  for (;;) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    // Reached after a comma too, so the one-element form "(5,)" is accepted. "()" gives no
    // dimensions and is refused later by the count.
    if (text[pos] == ')') return true;
    if (!std::isdigit(static_cast<unsigned char>(text[pos]))) return false;
    uint64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(text[pos]))) {
      v = v * 10 + static_cast<uint64_t>(text[pos] - '0');
      // Tested after each digit, so `v` cannot overflow 64 bits however long the number is, and a
      // product of two dimensions still fits.
      if (v > 0xFFFFFFFFu) return false;
      ++pos;
    }
    dims.push_back(v);
    while (text[pos] == ' ') ++pos;
    if (text[pos] == ',') {
      ++pos;
    } else if (text[pos] != ')') {
      return false;
    }
  }
}

// A .npy mosaic: a 2-D C-order array of uint8, or of uint16 (either byte order) with --bits.
bool decode_npy(const uint8_t* data, size_t size, const InputRequest& req, Mosaic& m,
                InputInfo& info, std::string& err) {
  static const char kMagic[] = "\x93NUMPY";
  const std::string what = req.path + ": ";
  // Ten bytes cover the magic, two version bytes and the short length field, so data[6] to data[9]
  // may be read below.
  if (size < 10 || std::memcmp(data, kMagic, 6) != 0) {
    err = what + "not a .npy file (no NumPy magic)";
    return false;
  }
  size_t header_len = 0, off = 0;
  // Version 1 stores the header length in 2 little-endian bytes, versions 2 and 3 in 4. Example:
  // length bytes 0x76 0x00 give 118, so the samples start at 10 + 118 = 128.
  if (data[6] == 1) {
    header_len = size_t{data[8]} | size_t{data[9]} << 8;
    off = 10;
  } else if ((data[6] == 2 || data[6] == 3) && size >= 12) {
    header_len =
        size_t{data[8]} | size_t{data[9]} << 8 | size_t{data[10]} << 16 | size_t{data[11]} << 24;
    off = 12;
  } else {
    err = what + ".npy format version " + std::to_string(data[6]) + " is not one of 1, 2, 3";
    return false;
  }
  // Written as a subtraction because `off` is known to be within `size`, while off + header_len
  // could wrap where size_t is 32 bits.
  if (header_len > size - off) {
    err = what + "the .npy header runs past the end of the file";
    return false;
  }
  const std::string header(reinterpret_cast<const char*>(data) + off, header_len);
  off += header_len;
  std::string descr, fortran, shape_text;
  std::vector<uint64_t> dims;
  if (!npy_field(header, "descr", descr) || !npy_field(header, "fortran_order", fortran) ||
      !npy_field(header, "shape", shape_text) || !npy_shape(shape_text, dims)) {
    err = what + "malformed .npy header (it needs descr, fortran_order and shape)";
    return false;
  }
  const std::string kinds = "a mosaic .npy is a 2-D array of uint8, or of uint16 with --bits";
  // Fortran order stores the array column by column, so copying it as rows would scramble the
  // mosaic.
  if (fortran != "False") {
    err = what + "the array is in Fortran order; " + kinds + " in C order";
    return false;
  }
  size_t bps = 0;
  ByteOrder order = ByteOrder::kLittle;
  // Byte order has no meaning for single bytes, so the three spellings are equal.
  if (descr == "'|u1'" || descr == "'<u1'" || descr == "'>u1'") {
    bps = 1;
  } else if (descr == "'<u2'" || descr == "'>u2'") {
    bps = 2;
    // Index 0 is the opening quote, so index 1 is the byte-order mark.
    order = descr[1] == '>' ? ByteOrder::kBig : ByteOrder::kLittle;
  } else {
    err = what + "the array's dtype is " + descr + "; " + kinds;
    return false;
  }
  if (dims.size() != 2) {
    err = what + "the array has " + std::to_string(dims.size()) + " dimensions; " + kinds;
    return false;
  }
  // Shapes list rows first: (1080, 1920) is 1080 high and 1920 wide.
  const uint64_t h = dims[0], w = dims[1];
  // Must come before the products and the narrowing to 32 bits below, which rely on the limited
  // size.
  if (!check_claimed_size(w, h, err)) {
    err = what + err;
    return false;
  }
  // uint16 does not tell how many bits are in use: 1023 is full scale for 10 bits but nearly black
  // for 16. The depth is therefore asked for, not guessed.
  if (bps == 2 && !req.has_bits) {
    err = what + "the array holds uint16 samples: give --bits (10, 12 or 16) for how many bits " +
          "they use";
    return false;
  }
  if (bps == 1 && req.bits != 8) {
    err = what + "the array holds uint8 samples, so --bits " + std::to_string(req.bits) +
          " does not apply";
    return false;
  }
  // Unlike a PGM, the length must match exactly, so trailing bytes are an error too.
  if (size - off != w * h * bps) {
    err = what + size_text(w, h) + (bps == 2 ? " uint16" : " uint8") + " samples need " +
          std::to_string(w * h * bps) + " bytes after the header, the file has " +
          std::to_string(size - off);
    return false;
  }
  const uint32_t w32 = static_cast<uint32_t>(w), h32 = static_cast<uint32_t>(h);
  if (!check_size(req, w32, h32, err) || !check_even(req.path, w32, h32, err)) return false;
  m.width = w32;
  m.height = h32;
  m.order = req.order;
  m.samples.resize(static_cast<size_t>(w * h));
  if (bps == 2) {
    reduce_16bit(data + off, m.samples.size(), order, (1u << req.bits) - 1, m.samples.data());
  } else {
    std::memcpy(m.samples.data(), data + off, m.samples.size());
  }
  info.file_width = w32;
  info.file_height = h32;
  info.bits = bps == 2 ? req.bits : 8;
  return true;
}

// A grey PNG is a mosaic of sensor values, as a PGM is.
bool decode_grey_png(PngPixels& png, const InputRequest& req, Mosaic& m, InputInfo& info,
                     std::string& err) {
  // An odd size is refused rather than cropped as for pictures, since these pixels are already the
  // mosaic.
  if (!check_size(req, png.width, png.height, err) ||
      !check_even(req.path, png.width, png.height, err)) {
    return false;
  }
  m.width = png.width;
  m.height = png.height;
  m.order = req.order;
  // Takes the pixel buffer instead of copying it, which leaves png.pixels unusable for the caller.
  // The width, height and bits read below are not affected by the move.
  m.samples = std::move(png.pixels);
  info.file_width = png.width;
  info.file_height = png.height;
  info.bits = png.bits;
  info.note = "grey PNG: a mosaic of sensor values";
  return true;
}

// Pictures are cropped to even sizes (dropping the last column or row) so that any photo can
// be tried, then mosaiced into the chosen order.
bool decode_picture(const InputRequest& req, RgbImage& img, Mosaic& m, InputInfo& info,
                    std::string& err) {
  // Compared before cropping, so --size must give the stored size: 1921x1081 for such a photo, not
  // 1920x1080.
  if (!check_size(req, img.width, img.height, err)) return false;
  info.file_width = img.width;
  info.file_height = img.height;
  info.bits = img.bits;
  // Clears the lowest bit: 1921 becomes 1920, and 1 becomes 0, which the next check refuses.
  const uint32_t w = img.width & ~1u, h = img.height & ~1u;
  if (w < 2 || h < 2) {
    err = req.path + " is " + size_text(img.width, img.height) +
          ": too small for a Bayer mosaic (at least 2x2)";
    return false;
  }
  // Rows are copied one at a time because their lengths differ: a 1921-wide source advances 5763
  // bytes per row, the cropped one 5760.
  if (w != img.width || h != img.height) {
    RgbImage cropped;
    cropped.width = w;
    cropped.height = h;
    cropped.bits = img.bits;
    cropped.rgb.resize(static_cast<size_t>(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y) {
      std::memcpy(cropped.rgb.data() + static_cast<size_t>(y) * w * 3,
                  img.rgb.data() + static_cast<size_t>(y) * img.width * 3, w * 3);
    }
    img = std::move(cropped);
    info.note = "cropped to " + size_text(w, h) + " for even sizes";
  }
  // Has to run before mosaic_rgb, while each pixel still has its three colours; a mosaic keeps one
  // per position.
  if (!req.picture_as_sensor) picture_to_sensor(img);
  info.picture_to_sensor = !req.picture_as_sensor;
  m = mosaic_rgb(img, req.order);
  return true;
}

// --crop: a window with even offsets keeps the Bayer order.
bool apply_crop(const InputRequest& req, Mosaic& m, InputInfo& info, std::string& err) {
  if (!req.has_crop) return true;
  const std::string text = size_text(req.crop_width, req.crop_height) + "+" +
                           std::to_string(req.crop_x) + "+" + std::to_string(req.crop_y);
  // The OR of the four values has its lowest bit set if any one of them is odd.
  if ((req.crop_x | req.crop_y | req.crop_width | req.crop_height) & 1u || req.crop_width == 0 ||
      req.crop_height == 0) {
    err = "--crop " + text + ": offsets and sizes must be even (and the sizes at least 2)";
    return false;
  }
  // Added in 64 bits: two large 32-bit values could wrap to a small sum and pass the check.
  if (uint64_t{req.crop_x} + req.crop_width > m.width ||
      uint64_t{req.crop_y} + req.crop_height > m.height) {
    err = "--crop " + text + " does not fit in the " + size_text(m.width, m.height) + " mosaic";
    return false;
  }
  Mosaic c;
  c.width = req.crop_width;
  c.height = req.crop_height;
  c.order = m.order;
  c.samples.resize(static_cast<size_t>(c.width) * c.height);
  for (uint32_t y = 0; y < c.height; ++y) {
    std::memcpy(c.samples.data() + static_cast<size_t>(y) * c.width,
                m.samples.data() + static_cast<size_t>(req.crop_y + y) * m.width + req.crop_x,
                c.width);
  }
  // The note quotes the size of the uncropped mosaic, so it must be built before the move below
  // replaces `m`.
  info.note += (info.note.empty() ? "" : ", ") + std::string("crop ") + text + " of " +
               size_text(m.width, m.height);
  m = std::move(c);
  return true;
}

// Declared early because read_input_bytes calls it; the definition further down is in the same
// unnamed namespace.
bool read_uncropped(const uint8_t* data, size_t size, const InputRequest& req, Mosaic& mosaic,
                    InputInfo& info, std::string& err);

}  // namespace

// Names must match exactly, including case. `kind` is left as it was when the name is unknown.
bool parse_input_kind(const std::string& name, InputKind& kind) {
  for (const KindName& k : kKinds) {
    if (name == k.name) {
      kind = k.kind;
      return true;
    }
  }
  return false;
}

const char* input_kind_name(InputKind kind) {
  for (const KindName& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return "auto";
}

// "raw" counts as a camera file here; resolve_request turns it into a dump when a size is given.
// kAuto means the extension says nothing.
InputKind input_kind_from_path(const std::string& path) {
  const std::string ext = file_extension(path);
  if (ext == "png") return InputKind::kPng;
  if (ext == "ppm" || ext == "pnm") return InputKind::kPpm;
  if (ext == "pgm") return InputKind::kPgm;
  if (ext == "npy") return InputKind::kNpy;
  if (ext == "bin" || ext == "dump" || ext == "bayer") return InputKind::kDump;
  for (const char* e : kCameraExtensions) {
    if (ext == e) return InputKind::kCameraRaw;
  }
  return InputKind::kAuto;
}

namespace {

// The kind and the options checked against it; false with `err` when they do not fit.
bool resolve_request(const InputRequest& in, InputRequest& req, std::string& err) {
  // Works on a copy, so the caller's request keeps its kAuto. Resolving a resolved request changes
  // nothing, which matters because read_input passes its result to read_input_bytes, where it is
  // resolved again.
  req = in;
  if (req.kind == InputKind::kAuto) {
    req.kind = req.path.empty() ? InputKind::kBuiltin : input_kind_from_path(req.path);
    // A file of unknown kind, and a ".raw" (a vendor raw extension, but also the usual name
    // of a sensor dump), is a dump when the user says how big it is.
    if (req.has_size && (req.kind == InputKind::kAuto || file_extension(req.path) == "raw")) {
      req.kind = InputKind::kDump;
    }
  }
  if (req.kind == InputKind::kAuto) {
    const std::string ext = file_extension(req.path);
    err = "cannot tell the kind of " + req.path +
          (ext.empty() ? std::string(" (it has no extension)") : " (." + ext + " is not read)") +
          ": inputs are camera raws (.dng, .nef, .cr2, ...), raw dumps (.bin, .raw, any name with "
          "--size), .npy mosaics, .pgm, .png and .ppm; or give --input-kind "
          "camera|dump|npy|pgm|png|ppm";
    return false;
  }
  if (req.kind == InputKind::kBuiltin && !req.path.empty()) {
    err = "--input-kind builtin takes no --input";
    return false;
  }
  if (req.kind != InputKind::kBuiltin && req.path.empty()) {
    err = std::string("--input-kind ") + input_kind_name(req.kind) + " needs --input FILE";
    return false;
  }
  if (req.kind != InputKind::kDump &&
      (req.has_stride || req.has_packing || (req.has_bits && req.kind != InputKind::kNpy))) {
    err = "--bits, --stride and --packing apply to raw dumps only (and --bits to .npy mosaics)";
    return false;
  }
  // Only the kind is known at this point, so a grey PNG passes with the option set;
  // decode_grey_png does not look at it.
  if (req.picture_as_sensor && req.kind != InputKind::kPng && req.kind != InputKind::kPpm) {
    err = "--picture-as-sensor applies to PNG and PPM pictures only";
    return false;
  }
  return true;
}

}  // namespace

bool read_input(const InputRequest& in, Mosaic& mosaic, InputInfo& info, std::string& err) {
  InputRequest req;
  if (!resolve_request(in, req, err)) return false;
  std::vector<uint8_t> data;
  // A dump without a size is refused before its file is read.
  const bool needs_file =
      req.kind != InputKind::kBuiltin && !(req.kind == InputKind::kDump && !req.has_size);
  // PGM files skip read_file and read_input_bytes, so this branch fills in `info` and applies the
  // crop itself.
  if (req.kind == InputKind::kPgm) {
    info = InputInfo();
    info.kind = req.kind;
    info.source = req.path;
    return read_pgm_file(req, mosaic, info, err) && apply_crop(req, mosaic, info, err);
  }
  // When no file is needed, the empty buffer is passed on: the built-in frame ignores it, and
  // decode_dump refuses a missing size before it looks at the data.
  if (needs_file && !read_file(req.path, data, err)) return false;
  return read_input_bytes(data.data(), data.size(), req, mosaic, info, err);
}

// req.path is not opened here, but it still matters: it decides the kind when that is kAuto, and
// it appears in messages and in info.source. An empty path with kAuto selects the built-in frame
// and ignores `data`. `info` is reset only after the request is accepted.
bool read_input_bytes(const uint8_t* data, size_t size, const InputRequest& in, Mosaic& mosaic,
                      InputInfo& info, std::string& err) {
  InputRequest req;
  if (!resolve_request(in, req, err)) return false;
  info = InputInfo();
  info.kind = req.kind;
  info.source = req.path;
  return read_uncropped(data, size, req, mosaic, info, err) && apply_crop(req, mosaic, info, err);
}

// req.kind is ignored and the bytes are taken as a dump. decode_dump still checks the size, stride
// and length.
bool mosaic_from_dump(const uint8_t* data, size_t size, const InputRequest& req, Mosaic& mosaic,
                      InputInfo& info, std::string& err) {
  info = InputInfo();
  info.kind = InputKind::kDump;
  info.source = req.path;
  return decode_dump(data, size, req, mosaic, info, err) && apply_crop(req, mosaic, info, err);
}

// The picture is taken by value because decode_picture changes it in place; pass it with std::move
// to avoid a copy. info.kind is set to PNG wherever the picture came from.
bool mosaic_from_picture(RgbImage picture, const InputRequest& req, Mosaic& mosaic, InputInfo& info,
                         std::string& err) {
  info = InputInfo();
  info.kind = InputKind::kPng;
  info.source = req.path;
  return decode_picture(req, picture, mosaic, info, err) && apply_crop(req, mosaic, info, err);
}

namespace {

bool read_uncropped(const uint8_t* data, size_t size, const InputRequest& req, Mosaic& mosaic,
                    InputInfo& info, std::string& err) {
  switch (req.kind) {
    case InputKind::kBuiltin: {
      // The built-in frame has a fixed size and order, so these options are refused rather than
      // silently ignored.
      if (req.has_size || req.has_order) {
        err = "--size and --format do not apply to the built-in frame (1920x1080 BGGR)";
        return false;
      }
      mosaic = builtin_frame();
      info.source = "built-in scene (colour patches, gradients, fine detail)";
      info.file_width = mosaic.width;
      info.file_height = mosaic.height;
      return true;
    }
    case InputKind::kCameraRaw:
      if (req.has_order || req.has_size) {
        err = "--format and --size do not apply to camera raws: both come from the file";
        return false;
      }
      if (!camera_raw_from_memory(data, size, req.path, mosaic, info, err)) {
        // The hint depends on the wording of the camera reader's message; if "not a readable"
        // changes there, the hint no longer appears.
        if (file_extension(req.path) == "raw" && err.find("not a readable") != std::string::npos) {
          err += "; for a sensor dump give --size WxH";
        }
        return false;
      }
      return true;
    case InputKind::kDump:
      return decode_dump(data, size, req, mosaic, info, err);
    case InputKind::kNpy:
      return decode_npy(data, size, req, mosaic, info, err);
    case InputKind::kPgm:
      return decode_pgm(data, size, req, mosaic, info, err);
    case InputKind::kPng: {
      PngPixels png;
      if (!decode_png(data, size, png, err)) {
        err = req.path + ": " + err;
        return false;
      }
      // The channel count chooses the meaning: one channel is already a mosaic, three are a
      // picture still to be mosaiced.
      if (png.channels == 1) return decode_grey_png(png, req, mosaic, info, err);
      RgbImage img;
      img.width = png.width;
      img.height = png.height;
      img.bits = png.bits;
      img.rgb = std::move(png.pixels);
      return decode_picture(req, img, mosaic, info, err);
    }
    case InputKind::kPpm: {
      RgbImage img;
      if (!read_ppm(data, size, img, err)) {
        err = req.path + ": " + err;
        return false;
      }
      return decode_picture(req, img, mosaic, info, err);
    }
    // resolve_request refuses kAuto before this point; the case ends in the error below instead of
    // leaving the outputs unset with a success.
    case InputKind::kAuto:
      break;
  }
  err = "unknown input kind";
  return false;
}

}  // namespace

// `packing` is left unchanged when the name is unknown.
bool parse_dump_packing(const std::string& name, DumpPacking& packing) {
  if (name == "container") {
    packing = DumpPacking::kContainer;
  } else if (name == "mipi") {
    packing = DumpPacking::kMipi;
  } else {
    return false;
  }
  return true;
}

// RAW10 packs 4 samples into 5 bytes and RAW12 packs 2 into 3, so 1920 samples take 2400 or 2880
// bytes. The result is 0 for other depths and for widths that leave a group incomplete.
size_t mipi_line_bytes(uint32_t width, uint32_t bits) {
  if (bits == 10 && width % 4 == 0) return size_t{width} / 4 * 5;
  if (bits == 12 && width % 2 == 0) return size_t{width} / 2 * 3;
  return 0;
}

// Expects a depth of 10 or 12, since anything other than 10 is unpacked as 12, and a width of
// whole groups, since samples of an incomplete last group are not written. `dst` needs room for
// `width` samples.
void unpack_mipi_line(const uint8_t* src, uint32_t width, uint32_t bits, uint16_t* dst) {
  // Each group holds the high 8 bits of its samples, one byte each, then their low bits,
  // the first sample's in the lowest bits.
  if (bits == 10) {
    for (uint32_t x = 0; x + 4 <= width; x += 4, src += 5) {
      for (uint32_t i = 0; i < 4; ++i) {
        // Example: with src[0] = 0xFF, src[1] = 0x80 and src[4] = 0x09, sample 0 is 1020 + 1 =
        // 1021 and sample 1 is 512 + 2 = 514.
        dst[x + i] = static_cast<uint16_t>(src[i] << 2 | ((src[4] >> (2 * i)) & 3u));
      }
    }
  } else {
    for (uint32_t x = 0; x + 2 <= width; x += 2, src += 3) {
      // Example: the bytes 0xAB 0xCD 0xEF give 0xABF and then 0xCDE; the third byte lends its low
      // half to the first sample and its high half to the second.
      dst[x] = static_cast<uint16_t>(src[0] << 4 | (src[2] & 0xFu));
      dst[x + 1] = static_cast<uint16_t>(src[1] << 4 | src[2] >> 4);
    }
  }
}

}  // namespace tarvo_host
