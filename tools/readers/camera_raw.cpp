// SPDX-License-Identifier: Apache-2.0
// Camera raws through LibRaw: the sensor mosaic of the visible area, its Bayer order from the
// file's colour filter pattern, black and white level applied and scaled to 8 bits.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "image_io.h"
#include "input_readers.h"
#include "mosaic.h"

#ifdef TARVO_READERS_HAVE_LIBRAW
#include <libraw/libraw.h>
#endif

namespace tarvo_host {

#ifndef TARVO_READERS_HAVE_LIBRAW

bool camera_raw_supported() { return false; }

bool camera_raw_from_memory(const uint8_t*, size_t, const std::string& path, Mosaic&, InputInfo&,
                            std::string& err) {
  err = path +
        ": this tarvo-host was built without LibRaw, so it cannot read camera raws "
        "(install libraw-dev and rebuild)";
  return false;
}

#else

bool camera_raw_supported() { return true; }

namespace {

// Channel (0 red, 1 green, 2 blue) of visible position (row, col), -1 for a colour that is not
// one of the three.
int raw_channel(LibRaw& raw, int row, int col) {
  const int idx = raw.COLOR(row, col);
  if (idx < 0 || idx > 3) return -1;
  switch (raw.imgdata.idata.cdesc[idx]) {
    case 'R':
      return 0;
    case 'G':
      return 1;
    case 'B':
      return 2;
    default:
      return -1;
  }
}

// LibRaw reports damaged sample data on stderr by default ("unknown file: data corrupted at
// N") and decodes on; here the damage is noted, and the file is refused with one sentence.
struct DataError {
  bool seen = false;
  int offset = 0;
};

void note_data_error(void* data, const char*, const int offset) {
  DataError* e = static_cast<DataError*>(data);
  if (!e->seen) e->offset = offset;
  e->seen = true;
}

}  // namespace

bool camera_raw_from_memory(const uint8_t* data, size_t size, const std::string& path, Mosaic& m,
                            InputInfo& info, std::string& err) {
  std::unique_ptr<LibRaw> raw(new (std::nothrow) LibRaw(0));
  if (!raw) {
    err = "out of memory for the camera raw reader";
    return false;
  }
  raw->imgdata.params.max_raw_memory_mb = kCameraRawMemoryMiB;
  DataError damage;
  raw->set_dataerror_handler(note_data_error, &damage);
  // LibRaw answers a file it does not recognise with whatever its parser tripped over
  // ("Input/output error" for a text file); say what that means.
  // LibRaw 0.20 takes a non-const pointer but only reads through it.
  int rc = raw->open_buffer(const_cast<uint8_t*>(data), size);
  if (rc != LIBRAW_SUCCESS) {
    err = path + ": not a readable camera raw (LibRaw does not recognise the file as one)";
    return false;
  }
  // The size comes from the file. Compressed raws hold a few samples per byte; 64 per byte is
  // far beyond any real one, and keeps a hostile header from making LibRaw allocate gigabytes.
  const libraw_image_sizes_t& claimed = raw->imgdata.sizes;
  if (!check_claimed_size(claimed.raw_width, claimed.raw_height, err)) {
    err = path + ": " + err;
    return false;
  }
  if (uint64_t{claimed.raw_width} * claimed.raw_height > 64 * uint64_t{size} + 65536) {
    err = path + ": its header claims " + std::to_string(claimed.raw_width) + "x" +
          std::to_string(claimed.raw_height) + " samples, more than its " + std::to_string(size) +
          " bytes can hold";
    return false;
  }
  rc = raw->unpack();
  if (rc == LIBRAW_SUCCESS && damage.seen) {
    err = path + ": its sample data is damaged (" +
          (damage.offset < 0
               ? std::string("the file ends before its samples do")
               : "LibRaw finds it corrupted at offset " + std::to_string(damage.offset)) +
          ")";
    return false;
  }
  if (rc != LIBRAW_SUCCESS) {
    err = path +
          ": not a readable camera raw (LibRaw cannot decode its samples: " + libraw_strerror(rc) +
          ")";
    return false;
  }
  const libraw_image_sizes_t& sz = raw->imgdata.sizes;
  const unsigned filters = raw->imgdata.idata.filters;
  if (raw->imgdata.rawdata.raw_image == nullptr || filters == 0) {
    err = path + ": not a colour filter mosaic (the file holds full-colour pixels)";
    return false;
  }
  if (filters < 1000) {
    err = path + ": its colour filter pattern is not a 2x2 Bayer pattern";
    return false;
  }
  // The first of the four start positions where the 2x2 block is a Bayer order; the pattern
  // must repeat every two rows and columns from there.
  int oy = -1, ox = -1;
  tarvo_format_t order = TARVO_FORMAT_BAYER_BGGR;
  for (int s = 0; s < 4 && oy < 0; ++s) {
    const int y = s >> 1, x = s & 1;
    if (bayer_order_from_block(raw_channel(*raw, y, x), raw_channel(*raw, y, x + 1),
                               raw_channel(*raw, y + 1, x), raw_channel(*raw, y + 1, x + 1),
                               order)) {
      oy = y;
      ox = x;
    }
  }
  bool periodic = oy >= 0;
  for (int r = 0; periodic && r < 16; ++r) {
    for (int c = 0; periodic && c < 16; ++c) {
      periodic = raw_channel(*raw, oy + r, ox + c) == bayer_channel(order, c, r);
    }
  }
  if (!periodic) {
    err = path + ": its colour filter pattern is not one of BGGR, RGGB, GRBG, GBRG";
    return false;
  }
  const uint32_t w = (sz.width - ox) & ~1u;
  const uint32_t h = (sz.height - oy) & ~1u;
  if (sz.width < 2 + ox || sz.height < 2 + oy || w < 2 || h < 2) {
    err = path + ": the visible area is too small for a Bayer mosaic";
    return false;
  }

  const libraw_colordata_t& col = raw->imgdata.color;
  const unsigned pat_rows = col.cblack[4], pat_cols = col.cblack[5];
  const bool has_pattern = pat_rows > 0 && pat_cols > 0 && pat_rows * pat_cols <= 4096 - 6;
  const unsigned white = col.maximum;
  m.width = w;
  m.height = h;
  m.order = order;
  m.samples.resize(static_cast<size_t>(w) * h);
  unsigned black_min = ~0u, black_max = 0;
  const size_t pitch = sz.raw_pitch / 2;  // in samples
  for (uint32_t y = 0; y < h; ++y) {
    const int vy = static_cast<int>(y) + oy;
    const uint16_t* src =
        raw->imgdata.rawdata.raw_image + (sz.top_margin + vy) * pitch + sz.left_margin + ox;
    uint8_t* dst = m.samples.data() + static_cast<size_t>(y) * w;
    for (uint32_t x = 0; x < w; ++x) {
      const int vx = static_cast<int>(x) + ox;
      unsigned black = col.black + col.cblack[raw->COLOR(vy, vx) & 3];
      if (has_pattern) black += col.cblack[6 + (vy % pat_rows) * pat_cols + vx % pat_cols];
      if (black < black_min) black_min = black;
      if (black > black_max) black_max = black;
      if (white <= black) {
        err = path + ": white level " + std::to_string(white) + " is not above black level " +
              std::to_string(black);
        return false;
      }
      const unsigned range = white - black;
      const unsigned v = src[x] <= black ? 0 : src[x] - black;
      dst[x] = v >= range ? 255 : static_cast<uint8_t>((v * 255u + range / 2) / range);
    }
  }
  info.file_width = sz.width;
  info.file_height = sz.height;
  unsigned bits = 0;
  while (bits < 16 && (1u << bits) <= white) ++bits;
  info.bits = bits;
  const libraw_iparams_t& ip = raw->imgdata.idata;
  info.note = std::string(ip.make) + " " + ip.model + ", black " + std::to_string(black_min) +
              (black_max != black_min ? ".." + std::to_string(black_max) : "") + ", white " +
              std::to_string(white);
  if (ox != 0 || oy != 0 || w != sz.width || h != sz.height) {
    info.note += ", visible " + std::to_string(sz.width) + "x" + std::to_string(sz.height) +
                 " cropped to " + std::to_string(w) + "x" + std::to_string(h) +
                 (ox || oy ? " from (" + std::to_string(ox) + "," + std::to_string(oy) + ")" : "");
  }
  return true;
}

#endif

bool read_camera_raw(const std::string& path, Mosaic& m, InputInfo& info, std::string& err) {
  std::vector<uint8_t> data;
  return read_file(path, data, err) &&
         camera_raw_from_memory(data.data(), data.size(), path, m, info, err);
}

}  // namespace tarvo_host
