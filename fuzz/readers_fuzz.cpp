// SPDX-License-Identifier: Apache-2.0
// Fuzz target of the input readers, through read_input_bytes, the entry that tarvo-host and the
// Python binding reach through read_input. The first 16 bytes choose the kind and the options a
// user could give; the rest are the file's bytes.
//
//   byte 0      kind: PGM, NPY, 16-bit container dump, MIPI RAW10, MIPI RAW12, PNG, camera raw,
//               PPM
//   byte 1      flags: 1 --size, 2 --stride, 4 --crop, 8 --picture-as-sensor, 16 --format,
//               32 --bits (NPY, container dumps)
//   bytes 2-5   --size W and H, 16 bits each (little-endian)
//   bytes 6-7   --stride: bytes beyond the packed line
//   bytes 8-11  --crop W, H, X, Y, each twice the byte
//   byte 12     --format (low 2 bits)
//   byte 13     --bits for NPY and container dumps: 8, 10, 12, 16
//   bytes 14-15 unused
//
// Properties beyond memory safety (ASan, UBSan) and the allocation cap:
//   - a read either delivers an even mosaic whose size is what the header and the options say
//     (the crop's, or the file's, cut to even sizes for pictures), or fails with a message;
//   - a delivered mosaic, written as PGM and read back, gives the same bytes;
//   - no allocation above 256 MiB (libFuzzer's -malloc_limit_mb, set here unless given): every
//     header that claims more than its file can hold is refused before anything is allocated.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_memory.h"
#include "image_io.h"
#include "input_readers.h"

using namespace tarvo_host;

namespace {

constexpr size_t kControl = 16;

uint32_t le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

// The PGM that --dump-mosaic writes, in memory.
std::vector<uint8_t> as_pgm(const Mosaic& m) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(encode_netpbm(f, m.samples.data(), m.width, m.height, 1));
  std::fclose(f);
  std::vector<uint8_t> out(buf, buf + len);
  std::free(buf);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The cap on any one allocation, unless the command line sets its own. argv must outlive the
  // run, so the new array is never freed.
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], "-malloc_limit_mb=", 17) == 0) return 0;
  }
  static char cap[] = "-malloc_limit_mb=256";
  char** args = static_cast<char**>(std::calloc(static_cast<size_t>(*argc) + 2, sizeof(char*)));
  FUZZ_CHECK(args != nullptr);
  std::memcpy(args, *argv, sizeof(char*) * static_cast<size_t>(*argc));
  args[*argc] = cap;
  *argv = args;
  *argc += 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kControl) return 0;
  const uint8_t* c = data;
  const uint8_t* file = data + kControl;
  const size_t file_size = size - kControl;

  static const char* const kNames[] = {"f.pgm", "f.npy", "f.bin", "f.bin",
                                       "f.bin", "f.png", "f.dng", "f.ppm"};
  static const InputKind kKinds[] = {InputKind::kPgm,       InputKind::kNpy,  InputKind::kDump,
                                     InputKind::kDump,      InputKind::kDump, InputKind::kPng,
                                     InputKind::kCameraRaw, InputKind::kPpm};
  const unsigned which = c[0] % 8;
  InputRequest req;
  req.path = kNames[which];
  req.kind = kKinds[which];
  const bool dump = req.kind == InputKind::kDump;
  const bool picture = req.kind == InputKind::kPng || req.kind == InputKind::kPpm;
  req.has_size = (c[1] & 1) != 0 || dump;  // a dump without a size is refused at once
  req.width = le16(c + 2);
  req.height = le16(c + 4);
  if (which == 3 || which == 4) {
    req.has_packing = true;
    req.packing = DumpPacking::kMipi;
    req.has_bits = true;
    req.bits = which == 3 ? 10 : 12;
  } else if ((c[1] & 32) != 0) {
    static const uint32_t kBits[] = {8, 10, 12, 16};
    req.has_bits = true;
    req.bits = kBits[c[13] % 4];
  }
  if ((c[1] & 2) != 0) {
    req.has_stride = true;
    const uint64_t line = req.has_packing ? mipi_line_bytes(req.width, req.bits)
                                          : uint64_t{req.width} * (req.bits > 8 ? 2 : 1);
    req.stride = line + le16(c + 6);
  }
  if ((c[1] & 4) != 0) {
    req.has_crop = true;
    req.crop_width = 2u * c[8];
    req.crop_height = 2u * c[9];
    req.crop_x = 2u * c[10];
    req.crop_y = 2u * c[11];
  }
  req.picture_as_sensor = (c[1] & 8) != 0;
  if ((c[1] & 16) != 0) {
    req.has_order = true;
    req.order = static_cast<tarvo_format_t>(c[12] & 3);
  }

  Mosaic m;
  InputInfo info;
  std::string err;
  if (!read_input_bytes(file, file_size, req, m, info, err)) {
    FUZZ_CHECK(!err.empty());
    return 0;
  }
  FUZZ_CHECK(m.width >= 2 && m.height >= 2 && m.width % 2 == 0 && m.height % 2 == 0);
  FUZZ_CHECK(m.samples.size() == size_t{m.width} * m.height);
  FUZZ_CHECK(m.samples.size() <= kMaxInputSamples);
  if (req.has_crop) {
    FUZZ_CHECK(m.width == req.crop_width && m.height == req.crop_height);
  } else if (picture) {
    FUZZ_CHECK(m.width == (info.file_width & ~1u) && m.height == (info.file_height & ~1u));
  } else if (req.kind == InputKind::kCameraRaw) {
    FUZZ_CHECK(m.width <= info.file_width && m.height <= info.file_height);
  } else {
    FUZZ_CHECK(m.width == info.file_width && m.height == info.file_height);
  }
  if (req.has_size && req.kind != InputKind::kCameraRaw) {
    FUZZ_CHECK(info.file_width == req.width && info.file_height == req.height);
  }
  if (req.has_order && req.kind != InputKind::kCameraRaw) FUZZ_CHECK(m.order == req.order);

  // The mosaic as --dump-mosaic writes it reads back as itself.
  const std::vector<uint8_t> pgm = as_pgm(m);
  InputRequest back;
  back.path = "back.pgm";
  back.has_order = true;
  back.order = m.order;
  Mosaic again;
  InputInfo again_info;
  FUZZ_CHECK(read_input_bytes(pgm.data(), pgm.size(), back, again, again_info, err));
  FUZZ_CHECK(again.width == m.width && again.height == m.height && again.order == m.order);
  FUZZ_CHECK(again.samples == m.samples);
  return 0;
}
