// SPDX-License-Identifier: Apache-2.0
#include "tool_test_support.h"

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

// Runs the built command as a child process and gives the tests file readers, file writers and
// reference computations of their own to compare its results with. A test typically creates a
// TempDir, passes its path to run_tool as the working folder, and then reads back the files left
// there. Apart from the file system the helpers share no state. Failures surface in different
// ways: TempDir and the PNG writers throw, the image and array readers return false, and run_tool
// reports through its CommandResult.
extern char** environ;

namespace tool_test {

TempDir::TempDir() {
  // mkdtemp overwrites the six trailing X characters in place, so the template must be a writable
  // string that ends in them, and path_ is taken only afterwards.
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/tarvo-host-test-XXXXXX";
  if (mkdtemp(&tmpl[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path_)) {
    names.push_back(e.path().filename().string());
  }
  // directory_iterator gives no particular order; sorting lets a test compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

CommandResult run_tool(const std::vector<std::string>& args, const std::string& cwd) {
  // Output goes to files instead of pipes, so the parent can simply wait: a child with much output
  // never blocks on a full pipe.
  const std::string out_path = cwd + "/.stdout", err_path = cwd + "/.stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // File actions run in the order they were added, so the folder changes before the opens. cwd
  // therefore has to be absolute: a relative "t" would make the first open look for t/t/.stdout.
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all{TARVO_HOST_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of all, which must stay unchanged until the spawn.
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  CommandResult r;
  const int rc = posix_spawn(&pid, TARVO_HOST_PATH, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns its error number directly. exit_code keeps its initial -1 here, and err
  // carries the reason.
  if (rc != 0) {
    r.err = std::string("posix_spawn: ") + std::strerror(rc);
    return r;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which no normal exit status can be.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::vector<uint8_t> o = read_bytes(out_path), e = read_bytes(err_path);
  r.out.assign(o.begin(), o.end());
  r.err.assign(e.begin(), e.end());
  // Both capture files are removed so that TempDir::entries() lists only what the command made.
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return r;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector, the same as an empty file.
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

namespace {

void write_png_simplified(const std::string& path, const void* samples, uint32_t w, uint32_t h,
                          png_uint_32 format) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = format;
  // The first 0 keeps 16-bit samples at 16 bits; the second is the row stride and means rows
  // without padding.
  if (!png_image_write_to_file(&img, path.c_str(), 0, samples, 0, nullptr)) {
    throw std::runtime_error("png write failed");
  }
}

}  // namespace

void write_png_rgb(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t w,
                   uint32_t h) {
  write_png_simplified(path, rgb.data(), w, h, PNG_FORMAT_RGB);
}

void write_png16(const std::string& path, const std::vector<uint16_t>& samples, uint32_t w,
                 uint32_t h, int channels) {
  // The linear formats make libpng take uint16_t samples. Any channel count other than 1 is
  // handled as RGB.
  write_png_simplified(path, samples.data(), w, h,
                       channels == 1 ? PNG_FORMAT_LINEAR_Y : PNG_FORMAT_LINEAR_RGB);
}

void write_png_grey(const std::string& path, const std::vector<uint8_t>& grey, uint32_t w,
                    uint32_t h) {
  write_png_simplified(path, grey.data(), w, h, PNG_FORMAT_GRAY);
}

bool read_png_rgb(const std::string& path, std::vector<uint8_t>& rgb, uint32_t& w, uint32_t& h) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  // This belongs between the two libpng calls: the first fills in the file's own format, and the
  // second converts to the one set here. PNG_IMAGE_SIZE depends on it too.
  img.format = PNG_FORMAT_RGB;
  rgb.resize(PNG_IMAGE_SIZE(img));
  w = img.width;
  h = img.height;
  return png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr) != 0;
}

bool read_pgm8(const std::string& path, std::vector<uint8_t>& samples, uint32_t& w, uint32_t& h) {
  const std::vector<uint8_t> d = read_bytes(path);
  const std::string text(d.begin(), d.end());
  std::istringstream in(text);
  std::string magic;
  unsigned maxval = 0;
  in >> magic >> w >> h >> maxval;
  if (!in || magic != "P5" || maxval != 255) return false;
  // Exactly one whitespace byte ends the header, since the first sample may itself look like
  // whitespace. For "P5\n6 5\n255\n" tellg gives 10, so samples start at 11 and the file must hold
  // 41 bytes.
  const size_t off = static_cast<size_t>(in.tellg()) + 1;
  if (d.size() != off + size_t{w} * h) return false;
  samples.assign(d.begin() + static_cast<std::ptrdiff_t>(off), d.end());
  return true;
}

bool read_npy_u8(const std::string& path, std::vector<uint64_t>& shape,
                 std::vector<uint8_t>& data) {
  const std::vector<uint8_t> d = read_bytes(path);
  if (d.size() < 10 || std::memcmp(d.data(), "\x93NUMPY\x01\x00", 8) != 0) return false;
  // The header length is little-endian in bytes 8 and 9. With the 10 bytes before it, the header
  // must fill a multiple of 64: a length of 118 gives 128.
  const size_t hlen = d[8] | (size_t{d[9]} << 8);
  if ((10 + hlen) % 64 != 0 || d.size() < 10 + hlen) return false;
  const std::string header(d.begin() + 10, d.begin() + 10 + static_cast<std::ptrdiff_t>(hlen));
  if (header.find("'descr': '|u1'") == std::string::npos ||
      header.find("'fortran_order': False") == std::string::npos || header.back() != '\n') {
    return false;
  }
  const size_t open = header.find("'shape': (");
  if (open == std::string::npos) return false;
  const size_t close = header.find(')', open);
  // 10 is the length of the text searched for. With commas turned into spaces, "30," yields one
  // dimension and "2, 3, 5" three.
  std::string dims = header.substr(open + 10, close - open - 10);
  std::replace(dims.begin(), dims.end(), ',', ' ');
  std::istringstream in(dims);
  shape.clear();
  uint64_t v = 0, count = 1;
  while (in >> v) {
    shape.push_back(v);
    count *= v;
  }
  data.assign(d.begin() + 10 + static_cast<std::ptrdiff_t>(hlen), d.end());
  return data.size() == count;
}

std::vector<uint8_t> reference_mosaic(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h,
                                      tarvo_format_t order) {
  // Colours of the 2x2 block, row 0 then row 1, as the order's name spells them.
  const char* names[] = {"BGGR", "RGGB", "GRBG", "GBRG"};
  // The enum value is used as the index, so names must follow the numbering of the Bayer formats
  // from 0.
  const char* name = names[order];
  std::vector<uint8_t> m(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // For GRBG at x = 3, y = 2 the index is 0 * 2 + 1, which is 'R', so channel 0 of that pixel
      // is taken.
      const char c = name[(y % 2) * 2 + x % 2];
      const int ch = c == 'R' ? 0 : c == 'G' ? 1 : 2;
      m[size_t{y} * w + x] = rgb[(size_t{y} * w + x) * 3 + ch];
    }
  }
  return m;
}

std::vector<uint8_t> mipi_pack(const std::vector<uint16_t>& v, uint32_t w, uint32_t h,
                               uint32_t bits, uint32_t stride) {
  // Bytes past the packed samples keep 0xEE, so a reader that strays into the padding gets nonzero
  // data.
  std::vector<uint8_t> d(size_t{stride} * h, 0xEE);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* p = &d[size_t{y} * stride];
    const uint16_t* s = &v[size_t{y} * w];
    if (bits == 10) {
      // Whole groups of 4 are read, so w must be a multiple of 4 here, and of 2 in the other
      // branch. Samples 1023, 0, 1, 2 become FF 00 00 00 and 93.
      for (uint32_t x = 0; x < w; x += 4, p += 5) {
        p[4] = 0;
        for (uint32_t i = 0; i < 4; ++i) {
          p[i] = static_cast<uint8_t>(s[x + i] >> 2);
          p[4] = static_cast<uint8_t>(p[4] | (s[x + i] & 3) << (2 * i));
        }
      }
    } else {
      for (uint32_t x = 0; x < w; x += 2, p += 3) {
        p[0] = static_cast<uint8_t>(s[x] >> 4);
        p[1] = static_cast<uint8_t>(s[x + 1] >> 4);
        // Samples ABC and 123 (hex) become AB 12 3C.
        p[2] = static_cast<uint8_t>((s[x] & 15) | (s[x + 1] & 15) << 4);
      }
    }
  }
  return d;
}

std::vector<uint8_t> test_picture(uint32_t w, uint32_t h, uint64_t seed) {
  // The engine's sequence is fixed by the standard but the distribution's is not, so a seed
  // repeats a picture only with the same standard library.
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> noise(-12, 12);
  std::vector<uint8_t> rgb(size_t{w} * h * 3);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Red rises from left to right, green from top to bottom, and blue is a checkerboard of
      // 16-pixel squares.
      const int base[3] = {static_cast<int>(x * 255 / w), static_cast<int>(y * 255 / h),
                           ((x / 16 + y / 16) % 2) ? 200 : 40};
      for (int c = 0; c < 3; ++c) {
        rgb[(size_t{y} * w + x) * 3 + c] =
            static_cast<uint8_t>(std::clamp(base[c] + noise(rng), 0, 255));
      }
    }
  }
  return rgb;
}

}  // namespace tool_test
