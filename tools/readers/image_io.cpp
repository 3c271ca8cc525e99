// SPDX-License-Identifier: Apache-2.0
#include "image_io.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace tarvo_host {

std::string file_extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool read_file(const std::string& path, std::vector<uint8_t>& data, std::string& err) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = "cannot read " + path + ": not a regular file";
    close(fd);
    return false;
  }
  data.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = "cannot read " + path + ": " + (n < 0 ? std::strerror(errno) : "file shrank");
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return true;
}

StagedFiles::~StagedFiles() {
  for (const Entry& e : staged_) unlink(e.tmp.c_str());
}

bool StagedFiles::add(const std::string& path, const std::function<bool(FILE*)>& fill,
                      std::string& err) {
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = mkstemp(&tmp[0]);
  if (fd < 0) {
    err = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    err = "cannot write " + path + ": " + std::strerror(errno);
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  bool ok = fill(f);
  ok = (std::fflush(f) == 0) && ok;
  const int saved = errno;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    err = "cannot write " + path + ": " + std::strerror(saved != 0 ? saved : EIO);
    unlink(tmp.c_str());
    return false;
  }
  // mkstemp creates the file 0600; give it the usual mode of a new file.
  const mode_t mask = umask(0);
  umask(mask);
  chmod(tmp.c_str(), 0666 & ~mask);
  staged_.push_back({path, tmp});
  return true;
}

bool StagedFiles::commit(std::string& err) {
  for (size_t i = 0; i < staged_.size(); ++i) {
    if (rename(staged_[i].tmp.c_str(), staged_[i].path.c_str()) != 0) {
      err = "cannot write " + staged_[i].path + ": " + std::strerror(errno);
      for (size_t j = 0; j < i; ++j) unlink(staged_[j].path.c_str());
      return false;
    }
  }
  staged_.clear();
  return true;
}

bool write_file_atomically(const std::string& path, const std::function<bool(FILE*)>& fill,
                           std::string& err) {
  StagedFiles files;
  return files.add(path, fill, err) && files.commit(err);
}

bool check_writable(const std::string& path, std::string& err) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    err = "cannot write " + path + ": folder " + dir + " does not exist";
    return false;
  }
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    err = "cannot write " + path + ": folder " + dir + " is not writable";
    return false;
  }
  if (slash + 1 == path.size() || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    err = "cannot write " + path + ": it is a folder";
    return false;
  }
  return true;
}

bool parse_pnm_header(const std::vector<uint8_t>& data, const char* magic, uint32_t& width,
                      uint32_t& height, uint32_t& maxval, size_t& offset, std::string& err) {
  if (data.size() < 2 || data[0] != magic[0] || data[1] != magic[1]) {
    err = std::string("not a binary netpbm file (expected magic ") + magic + ")";
    return false;
  }
  size_t pos = 2;
  uint64_t values[3] = {0, 0, 0};
  for (uint64_t& v : values) {
    // Whitespace and comments up to the next number.
    for (;;) {
      if (pos >= data.size()) {
        err = "truncated netpbm header";
        return false;
      }
      if (data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else if (std::isspace(data[pos])) {
        ++pos;
      } else {
        break;
      }
    }
    if (!std::isdigit(data[pos])) {
      err = "malformed netpbm header";
      return false;
    }
    while (pos < data.size() && std::isdigit(data[pos])) {
      v = v * 10 + (data[pos] - '0');
      if (v > 0xFFFFFFFFu) {
        err = "netpbm header value out of range";
        return false;
      }
      ++pos;
    }
  }
  // Exactly one whitespace byte separates the header from the samples.
  if (pos >= data.size() || !std::isspace(data[pos])) {
    err = "malformed netpbm header";
    return false;
  }
  width = static_cast<uint32_t>(values[0]);
  height = static_cast<uint32_t>(values[1]);
  maxval = static_cast<uint32_t>(values[2]);
  offset = pos + 1;
  if (width == 0 || height == 0 || maxval == 0 || maxval > 65535) {
    err = "netpbm header has a zero size or a maxval outside 1..65535";
    return false;
  }
  return true;
}

bool read_png(const std::string& path, RgbImage& image, std::string& err) {
  std::vector<uint8_t> data;
  if (!read_file(path, data, err)) return false;
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) {
    err = path + ": not a readable PNG (" + png.message + ")";
    return false;
  }
  // The size comes from the file: refuse what no camera delivers before allocating for it.
  if (png.width > 65536 || png.height > 65536 || uint64_t{png.width} * png.height > (1u << 28)) {
    err = path + ": " + std::to_string(png.width) + "x" + std::to_string(png.height) +
          " is larger than this host takes (65536 per side, 2^28 pixels)";
    png_image_free(&png);
    return false;
  }
  image.bits = (png.format & PNG_FORMAT_FLAG_LINEAR) ? 16 : 8;
  png.format = PNG_FORMAT_RGB;
  image.width = png.width;
  image.height = png.height;
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
    err = path + ": PNG decoding failed (" + png.message + ")";
    png_image_free(&png);
    return false;
  }
  return true;
}

bool read_ppm(const std::vector<uint8_t>& data, RgbImage& image, std::string& err) {
  uint32_t w = 0, h = 0, maxval = 0;
  size_t off = 0;
  if (!parse_pnm_header(data, "P6", w, h, maxval, off, err)) return false;
  const size_t bps = maxval > 255 ? 2 : 1;
  const uint64_t need = static_cast<uint64_t>(w) * h * 3 * bps;
  if (data.size() - off < need) {
    err = "PPM " + std::to_string(w) + "x" + std::to_string(h) + " needs " + std::to_string(need) +
          " sample bytes, the file has " + std::to_string(data.size() - off);
    return false;
  }
  image.width = w;
  image.height = h;
  image.bits = static_cast<uint32_t>(bps * 8);
  image.rgb.resize(static_cast<size_t>(need / bps));
  const uint8_t* s = data.data() + off;
  for (size_t i = 0; i < image.rgb.size(); ++i) {
    const uint32_t v = bps == 2 ? (uint32_t{s[2 * i]} << 8 | s[2 * i + 1]) : s[i];
    const uint32_t c = v > maxval ? maxval : v;
    image.rgb[i] = static_cast<uint8_t>((c * 255u + maxval / 2) / maxval);
  }
  return true;
}

bool encode_png(FILE* f, const uint8_t* pixels, uint32_t width, uint32_t height, int channels) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = width;
  png.height = height;
  png.format = channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  const bool ok = png_image_write_to_stdio(&png, f, 0, pixels, 0, nullptr) != 0;
  if (!ok) errno = EIO;
  png_image_free(&png);
  return ok;
}

bool encode_netpbm(FILE* f, const uint8_t* pixels, uint32_t width, uint32_t height, int channels) {
  const size_t n = static_cast<size_t>(width) * height * channels;
  return std::fprintf(f, "%s\n%u %u\n255\n", channels == 3 ? "P6" : "P5", width, height) > 0 &&
         std::fwrite(pixels, 1, n, f) == n;
}

bool encode_npy(FILE* f, const uint8_t* data, const std::vector<uint32_t>& shape) {
  std::string dims;
  size_t count = 1;
  for (uint32_t d : shape) {
    dims += std::to_string(d) + ", ";
    count *= d;
  }
  if (shape.size() > 1) dims.erase(dims.size() - 1);  // "(3, 4)" but "(3,)"
  std::string header = "{'descr': '|u1', 'fortran_order': False, 'shape': (" + dims + "), }";
  // Version 1.0: magic, version, 16-bit header length; the whole prefix is padded with spaces
  // to a multiple of 64 bytes and ends with a newline.
  const size_t prefix = 10;
  header.append(63 - (prefix + header.size()) % 64, ' ');
  header += '\n';
  const unsigned char head[10] = {0x93,
                                  'N',
                                  'U',
                                  'M',
                                  'P',
                                  'Y',
                                  1,
                                  0,
                                  static_cast<unsigned char>(header.size() & 0xFF),
                                  static_cast<unsigned char>(header.size() >> 8)};
  return std::fwrite(head, 1, sizeof head, f) == sizeof head &&
         std::fwrite(header.data(), 1, header.size(), f) == header.size() &&
         std::fwrite(data, 1, count, f) == count;
}

bool write_png(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
               int channels, std::string& err) {
  return write_file_atomically(
      path, [&](FILE* f) { return encode_png(f, pixels, width, height, channels); }, err);
}

bool write_ppm(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height,
               std::string& err) {
  return write_file_atomically(
      path, [&](FILE* f) { return encode_netpbm(f, rgb, width, height, 3); }, err);
}

bool write_pgm(const std::string& path, const uint8_t* grey, uint32_t width, uint32_t height,
               std::string& err) {
  return write_file_atomically(
      path, [&](FILE* f) { return encode_netpbm(f, grey, width, height, 1); }, err);
}

bool write_npy(const std::string& path, const uint8_t* data, const std::vector<uint32_t>& shape,
               std::string& err) {
  return write_file_atomically(
      path, [&](FILE* f) { return encode_npy(f, data, shape); }, err);
}

}  // namespace tarvo_host
