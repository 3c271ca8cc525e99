// SPDX-License-Identifier: Apache-2.0
#include "image_io.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "deep_samples.h"

namespace tarvo_host {

// Returns the lower-case text after the last dot, without the dot. A dot that comes before the
// last slash belongs to a folder name and does not count: "a/b.PNG" gives "png", while
// "dir.d/file" gives an empty string.
std::string file_extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  // std::tolower is undefined for negative arguments, and bytes above 127 are negative where char
  // is signed, hence the cast to unsigned char.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Sizes the buffer from fstat and then fills it. An empty file succeeds with empty `data`; after a
// failed read `data` keeps its full size, so callers must look at the result first.
bool read_file(const std::string& path, std::vector<uint8_t>& data, std::string& err) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  // Only a regular file has an st_size that tells how many bytes will follow; a pipe or device
  // would break the sizing below.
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
    // Zero bytes before the buffer is full means that the file became shorter after fstat. It
    // counts as an error, so a partly filled buffer is never reported as success.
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

// Removes the temporary files that are still listed. A successful commit() empties the list, so
// this cleans up after a failed commit or a set that was never committed.
StagedFiles::~StagedFiles() {
  for (const Entry& e : staged_) unlink(e.tmp.c_str());
}

// Writes the content to a temporary file beside the target and lists it for commit(); the target
// itself stays untouched. `fill` reports success by its result and should leave the cause of a
// failure in errno.
bool StagedFiles::add(const std::string& path, const std::function<bool(FILE*)>& fill,
                      std::string& err) {
  std::string tmp = path + ".tmp-XXXXXX";
  // mkstemp replaces the X characters in place, so `tmp` holds the real name from here on. Sharing
  // the target's folder keeps both names on one file system, which rename() needs.
  const int fd = mkstemp(&tmp[0]);
  if (fd < 0) {
    err = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    err = "cannot write " + path + ": " + std::strerror(errno);
    // The stream was not created, so the descriptor still has to be closed here; once fdopen
    // succeeds, fclose does that.
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  bool ok = fill(f);
  // The call stands to the left of && so that the flush runs even when `fill` failed; the same
  // order below makes sure that the stream is closed on either outcome.
  ok = (std::fflush(f) == 0) && ok;
  // Taken before fclose can change errno. If it is zero, the message falls back to EIO.
  const int saved = errno;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    err = "cannot write " + path + ": " + std::strerror(saved != 0 ? saved : EIO);
    unlink(tmp.c_str());
    return false;
  }
  // mkstemp creates the file 0600; give it the usual mode of a new file.
  const mode_t mask = umask(0);
  // umask has no form that only reads, so the call above sets it to 0 to learn the old mask and
  // this one puts it back.
  umask(mask);
  // With a mask of 022 the file gets 0666 & ~022 = 0644.
  chmod(tmp.c_str(), 0666 & ~mask);
  staged_.push_back({path, tmp});
  return true;
}

// Renames each temporary file over its target, in the order of the add() calls.
bool StagedFiles::commit(std::string& err) {
  for (size_t i = 0; i < staged_.size(); ++i) {
    if (rename(staged_[i].tmp.c_str(), staged_[i].path.c_str()) != 0) {
      err = "cannot write " + staged_[i].path + ": " + std::strerror(errno);
      // Targets already put in place are removed, so that a failed commit does not leave part of
      // the set behind. The list is kept, and the destructor deletes the temporary files that
      // remain.
      for (size_t j = 0; j < i; ++j) unlink(staged_[j].path.c_str());
      return false;
    }
  }
  staged_.clear();
  return true;
}

// A staged set of one file. If add() fails, commit() is skipped.
bool write_file_atomically(const std::string& path, const std::function<bool(FILE*)>& fill,
                           std::string& err) {
  StagedFiles files;
  return files.add(path, fill, err) && files.commit(err);
}

// Lets a caller find out that an output cannot be written before it does the work. The folder is
// "." for "out.png", "/" for "/out.png" and "a/b" for "a/b/out.png".
bool check_writable(const std::string& path, std::string& err) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    err = "cannot write " + path + ": folder " + dir + " does not exist";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    err = "cannot write " + path + ": " + dir + " is not a folder";
    return false;
  }
  // The first test catches a path that ends in a slash. Without any slash, npos + 1 wraps to 0, so
  // it then matches only an empty path.
  if (slash + 1 == path.size() || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    err = "cannot write " + path + ": it is a folder";
    return false;
  }
  // Permissions do not tell everything (root passes access(), and /proc or /sys refuse new
  // files whatever their modes say): create the temporary file that a write would, and remove
  // it again.
  std::string probe = path + ".tmp-XXXXXX";
  const int fd = mkstemp(&probe[0]);
  if (fd < 0) {
    err = "cannot write " + path + ": no file can be created in folder " + dir + " (" +
          std::strerror(errno) + ")";
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
}

// Compares device and inode, so two spellings, symbolic links or hard links of one file count as
// the same. If either path cannot be examined, the answer is false.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Reads width, height and maxval in that order and sets `offset` to the first sample byte. The
// outputs are written only after all three numbers have been parsed, but before their range is
// checked.
bool parse_pnm_header(const uint8_t* data, size_t size, const char* magic, uint32_t& width,
                      uint32_t& height, uint32_t& maxval, size_t& offset, std::string& err) {
  if (size < 2 || data[0] != magic[0] || data[1] != magic[1]) {
    err = std::string("not a binary netpbm file (expected magic ") + magic + ")";
    return false;
  }
  size_t pos = 2;
  uint64_t values[3] = {0, 0, 0};
  for (uint64_t& v : values) {
    // Whitespace and comments up to the next number.
    for (;;) {
      if (pos >= size) {
        err = "truncated netpbm header";
        return false;
      }
      if (data[pos] == '#') {
        while (pos < size && data[pos] != '\n') ++pos;
      } else if (std::isspace(data[pos])) {
        ++pos;
      } else {
        break;
      }
    }
    // The loop above ends only with pos < size, so this access stays inside the buffer.
    if (!std::isdigit(data[pos])) {
      err = "malformed netpbm header";
      return false;
    }
    while (pos < size && std::isdigit(data[pos])) {
      v = v * 10 + (data[pos] - '0');
      // Testing after every digit keeps v within 32 bits before the next multiplication, so the
      // 64-bit value cannot overflow and the casts below lose nothing.
      if (v > 0xFFFFFFFFu) {
        err = "netpbm header value out of range";
        return false;
      }
      ++pos;
    }
  }
  // Exactly one whitespace byte separates the header from the samples.
  if (pos >= size || !std::isspace(data[pos])) {
    err = "malformed netpbm header";
    return false;
  }
  width = static_cast<uint32_t>(values[0]);
  height = static_cast<uint32_t>(values[1]);
  maxval = static_cast<uint32_t>(values[2]);
  // This can equal `size` when no sample follows; callers must compare the remaining bytes with
  // what they need.
  offset = pos + 1;
  if (width == 0 || height == 0 || maxval == 0 || maxval > 65535) {
    err = "netpbm header has a zero size or a maxval outside 1..65535";
    return false;
  }
  return true;
}

// The sides are tested first, so the product is at most 2^32 when it is computed. 65536x4096 is
// exactly 2^28 and passes; 65536x4097 is refused. The message has no path, so that the caller can
// put one in front.
bool check_claimed_size(uint64_t width, uint64_t height, std::string& err) {
  if (width > kMaxInputSide || height > kMaxInputSide || width * height > kMaxInputSamples) {
    err = "its header claims " + std::to_string(width) + "x" + std::to_string(height) +
          ", more than the readers take (" + std::to_string(kMaxInputSide) + " per side, 2^28 " +
          "samples)";
    return false;
  }
  return true;
}

namespace {

// libpng reports errors by longjmp; everything that crosses it is plain data.
struct PngJob {
  const uint8_t* data;
  size_t size;
  size_t pos;
  char message[200];
  bool decoding;  // past the header: errors are "decoding failed"
};

void png_read_memory(png_structp png, png_bytep out, png_size_t n) {
  PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
  // `pos` never exceeds `size`, so the subtraction cannot wrap. png_error does not return, so the
  // copy below runs only when enough bytes are left.
  if (n > job->size - job->pos) png_error(png, "the file ends early");
  std::memcpy(out, job->data + job->pos, n);
  job->pos += n;
}

// libpng requires that an error handler does not return. The text is copied, cut to 199 characters
// if need be, before the jump back to the setjmp in png_decode_steps.
void png_on_error(png_structp png, png_const_charp msg) {
  PngJob* job = static_cast<PngJob*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", msg);
  png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints warnings to stderr.
void png_on_warning(png_structp, png_const_charp) {}

// The steps between png_read_info and the last row. Objects with destructors live in the
// caller, so that libpng's longjmp skips none of them.
bool png_decode_steps(png_structp png, png_infop info, PngJob* job, PngPixels* out,
                      std::vector<png_bytep>* rows, std::string* err) {
  // setjmp returns 0 at first; a later libpng error arrives here with 1. `err` is then still
  // empty, which tells decode_png to use the job's message.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, job, png_read_memory);
  // libpng's own limits are raised to the format's, so that the bound below gives the sentence.
  png_set_user_limits(png, 0x7fffffffu, 0x7fffffffu);
  png_read_info(png, info);
  const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (!check_claimed_size(w, h, *err)) return false;
  // Deflate packs at most 1032 bytes into one, so a file of this size cannot hold more rows.
  const uint64_t raw = uint64_t{h} * (uint64_t{w} * png_get_channels(png, info) * depth / 8 + 2);
  // The 2 extra bytes per row cover the filter byte and a partly filled last byte. A 1000x1000 RGB
  // image of 8 bits needs 1000 * 3002 = 3002000 bytes, so a file below 2905 bytes is refused.
  if (raw > 1032 * uint64_t{job->size} + 4096) {
    *err = "its header claims " + std::to_string(w) + "x" + std::to_string(h) +
           " pixels, more than its " + std::to_string(job->size) + " bytes can hold";
    return false;
  }
  // Records the depth in the file, since the rows come out with 8 bits in any case; depths 1, 2
  // and 4 are reported as 8.
  out->bits = depth == 16 ? 16 : 8;
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (depth == 16) png_set_strip_16(png);  // the top 8 bits
  if (type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  png_set_interlace_handling(png);
  // Applies the transformations to `info`, so the queries after it describe the decoded rows and
  // not the file.
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  // A palette with transparency comes out with alpha; drop it in the rows' layout as well.
  if (channels == 4 || channels == 2) {
    png_set_strip_alpha(png);
    png_read_update_info(png, info);
  }
  out->channels = png_get_channels(png, info);
  // The buffer and row pointers below assume one byte per sample and no padding; any other layout
  // would make libpng write outside its row.
  if ((out->channels != 1 && out->channels != 3) || png_get_bit_depth(png, info) != 8 ||
      png_get_rowbytes(png, info) != size_t{w} * out->channels) {
    *err = "an unexpected PNG layout after decoding";
    return false;
  }
  out->width = w;
  out->height = h;
  job->decoding = true;
  out->pixels.resize(size_t{w} * h * out->channels);
  rows->resize(h);
  // The pointers lead into out->pixels, which must not be resized until png_read_image has
  // finished.
  for (uint32_t y = 0; y < h; ++y) (*rows)[y] = out->pixels.data() + size_t{y} * w * out->channels;
  png_read_image(png, rows->data());
  return true;
}

}  // namespace

// Creates and destroys the libpng objects around png_decode_steps. On failure the pixels are
// cleared, but the other fields of `out` may already be set.
bool decode_png(const uint8_t* data, size_t size, PngPixels& out, std::string& err) {
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    err = "not a readable PNG (no PNG signature)";
    return false;
  }
  PngJob job{data, size, 0, {0}, false};
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, png_on_error, png_on_warning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    // Accepts a null `png`, so this covers the failure of either create call.
    png_destroy_read_struct(&png, nullptr, nullptr);
    err = "out of memory for the PNG reader";
    return false;
  }
  std::vector<png_bytep> rows;
  std::string why;
  const bool ok = png_decode_steps(png, info, &job, &out, &rows, &why);
  png_destroy_read_struct(&png, &info, nullptr);
  if (ok) return true;
  out.pixels.clear();
  // `why` is set by the size and layout checks; if it is empty, libpng raised the error and its
  // text is in job.message.
  if (!why.empty()) {
    err = why;
  } else {
    err = std::string(job.decoding ? "PNG decoding failed (" : "not a readable PNG (") +
          job.message + ")";
  }
  return false;
}

bool read_ppm(const uint8_t* data, size_t size, RgbImage& image, std::string& err) {
  uint32_t w = 0, h = 0, maxval = 0;
  size_t off = 0;
  if (!parse_pnm_header(data, size, "P6", w, h, maxval, off, err)) return false;
  if (!check_claimed_size(w, h, err)) return false;
  const size_t bps = maxval > 255 ? 2 : 1;
  const uint64_t need = static_cast<uint64_t>(w) * h * 3 * bps;
  // The parser leaves `off` at most equal to `size`, so the subtraction cannot wrap. 640x480 with
  // maxval 1023 needs 640 * 480 * 3 * 2 = 1843200 bytes; surplus bytes are ignored.
  if (size - off < need) {
    err = "PPM " + std::to_string(w) + "x" + std::to_string(h) + " needs " + std::to_string(need) +
          " sample bytes, the file has " + std::to_string(size - off);
    return false;
  }
  image.width = w;
  image.height = h;
  image.bits = static_cast<uint32_t>(bps * 8);
  image.rgb.resize(static_cast<size_t>(need / bps));
  if (bps == 2) {
    // Netpbm stores two-byte samples with the high byte first.
    reduce_16bit(data + off, image.rgb.size(), ByteOrder::kBig, maxval, image.rgb.data());
  } else {
    reduce_8bit(data + off, image.rgb.size(), maxval, image.rgb.data());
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
  // libpng's result carries no errno, yet StagedFiles::add builds its message from it.
  if (!ok) errno = EIO;
  png_image_free(&png);
  return ok;
}

// Three channels give a P6 colour file; any other count gets the P5 grey header, so callers should
// pass 1 or 3.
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
  // Leaves room for the newline: a 70-character header makes 80 bytes with the prefix, 80 % 64 is
  // 16, so 47 spaces and the newline bring the total to 128.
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

// The lambda captures by reference, which works because write_file_atomically runs it before
// returning.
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
