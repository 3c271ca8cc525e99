// SPDX-License-Identifier: Apache-2.0
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "image_io.h"
#include "mosaic.h"

namespace tarvo_host {

namespace {

// Accepts plain decimal digits only. strtoull by itself would skip leading spaces and take a sign,
// turning "-1" into a huge positive number, so the first character must already be a digit.
// `value` is written only on success, so a caller's default survives a bad text.
bool parse_u64(const std::string& text, uint64_t max, uint64_t& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  // strtoull sets errno on overflow but never clears it, so an old error left there would make a
  // good number look bad.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // Three separate failures: a number too big for 64 bits (errno), text after the digits (for
  // "12px" `end` stops at the p), and a number above the caller's limit. "0x10" fails as well,
  // since base 10 stops at the x.
  if (errno != 0 || *end != '\0' || v > max) return false;
  value = v;
  return true;
}

// Both ends of the range are inclusive. Because `max` is itself 32 bits wide, whatever parse_u64
// lets through fits, and the cast below loses nothing.
bool parse_u32(const std::string& text, uint32_t min, uint32_t max, uint32_t& value) {
  uint64_t v = 0;
  if (!parse_u64(text, max, v) || v < min) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// Splits at the first x, in either case: "1920x1080" gives 1920 and 1080. A second x ends up in
// the height text and fails there, as does an empty side. Each side runs from 1 to 1048576. The
// width is stored before the height is checked, so after a false return `width` may already have
// changed.
bool parse_size(const std::string& text, uint32_t& width, uint32_t& height) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  return parse_u32(text.substr(0, x), 1, 1u << 20, width) &&
         parse_u32(text.substr(x + 1), 1, 1u << 20, height);
}

// Works through WxH+X+Y by its plus signs. For "640x480+16+8" they are at 7 and 10: the text
// before 7 goes to parse_size, the two characters from 8 give x = 16, and the rest gives y = 8.
// Offsets may be 0, sizes may not. A third plus falls into the y text and is refused there.
// Evenness is left to the caller, and the outputs may be partly written when this returns false.
bool parse_crop(const std::string& text, uint32_t& x, uint32_t& y, uint32_t& width,
                uint32_t& height) {
  const size_t plus = text.find('+');
  if (plus == std::string::npos || !parse_size(text.substr(0, plus), width, height)) return false;
  const size_t plus2 = text.find('+', plus + 1);
  if (plus2 == std::string::npos) return false;
  return parse_u32(text.substr(plus + 1, plus2 - plus - 1), 0, 1u << 20, x) &&
         parse_u32(text.substr(plus2 + 1), 0, 1u << 20, y);
}

// Matches the literal text, so "{Frame}" or "{ frame }" counts as an ordinary part of the name.
bool has_frame_field(const std::string& path) { return path.find("{frame}") != std::string::npos; }

// Builds the name for one frame, counted from 0. A path without the field comes back unchanged,
// which lets main() call this for every output, not only the per-frame ones.
std::string frame_path(const std::string& path, uint32_t frame, uint32_t frames) {
  // Numbers padded to the width of the last one, so that the files sort in frame order.
  std::string num = std::to_string(frame);
  // The last frame is number frames - 1: with 12 frames that is 11, two digits, so frame 3 becomes
  // "03"; with 10 frames it is 9 and nothing is padded. The test for 0 keeps the unsigned
  // subtraction from wrapping round.
  const size_t width = std::to_string(frames > 0 ? frames - 1 : 0).size();
  if (num.size() < width) num.insert(0, width - num.size(), '0');
  std::string out = path;
  // Replaces every occurrence, not just the first. 7 is the length of "{frame}", and the search
  // resumes after the digits just put in. Frame 3 of 12 turns "out_{frame}.png" into "out_03.png".
  for (size_t at = out.find("{frame}"); at != std::string::npos; at = out.find("{frame}", at)) {
    out.replace(at, 7, num);
    at += num.size();
  }
  return out;
}

// One string literal, joined by the compiler from the pieces, so callers must not free it. The
// limits, defaults and accepted words quoted here are not derived from parse_options; a change to
// either has to be made in both.
const char* usage_text() {
  return "usage: tarvo-host [options]\n"
         "Plays the host camera framework: loads libtarvo.so, configures it, delivers each\n"
         "frame two lines per call and collects the buffer-done reports.\n"
         "With no options it runs a built-in 1920x1080 BGGR scene to a 224x224 out.png.\n"
         "\n"
         "input:\n"
         "  --input FILE         camera raw (.dng, .nef, .cr2, ...), raw dump, .npy, .pgm, .png,\n"
         "                       .ppm\n"
         "  --input-kind KIND    camera|dump|npy|pgm|png|ppm|builtin (default: from the\n"
         "                       extension)\n"
         "  --size WxH           size of a raw dump\n"
         "  --format ORDER       bggr|rggb|grbg|gbrg: order of a mosaic (dump, PGM, .npy, grey\n"
         "                       PNG), or the order a picture is mosaiced into (default bggr)\n"
         "  --bits N             8|10|12|16 bits per sample of a dump or of a uint16 .npy\n"
         "  --packing P          container|mipi: above 8 bits, one 16-bit LE container per\n"
         "                       sample (default), or MIPI CSI-2 RAW10/RAW12 packing\n"
         "  --stride BYTES       bytes from one dump line to the next (packed bytes for mipi)\n"
         "  --picture-as-sensor  mosaic a colour PNG/PPM as it is; by default its display\n"
         "                       values are first turned into the sensor values that the\n"
         "                       library's built-in white balance and gamma map back to them\n"
         "  --crop WxH+X+Y       deliver this window of the mosaic (even sizes and offsets),\n"
         "                       e.g. to keep the aspect ratio of a square output\n"
         "  Mosaics of sensor values, delivered as they are: raw dumps, PGMs, .npy arrays (2-D,\n"
         "  C order, uint8, or uint16 with --bits) and one-channel (grey) PNGs. Pictures,\n"
         "  mosaiced: colour PNGs and PPMs, read as stored at any depth. Camera raws: their\n"
         "  sensor mosaic, black and white levels applied.\n"
         "  Samples deeper than 8 bits keep their top 8 bits when they have 2^k levels (10-,\n"
         "  12-, 16-bit samples; PGM/PPM maxval 1023, 4095, 65535); only another maxval is\n"
         "  scaled to 0..255 with rounding.\n"
         "  No input may claim more than 65536 samples a side or 2^28 samples in all, nor more\n"
         "  than its file can hold; LibRaw may use at most 1024 MiB for a camera raw.\n"
         "output:\n"
         "  --out-size WxH       output size (default 224x224)\n"
         "  --out-format F       rgb888|planar (default rgb888)\n"
         "  --output FILE        .png, .ppm or .npy (HWC for rgb888, CHW for planar); repeatable;\n"
         "                       default out.png. It gets the last frame's output; {frame} in\n"
         "                       the file name writes every frame to its own file (0, 1, ...).\n"
         "                       No output may be the input file\n"
         "  --dump-mosaic FILE   write the delivered 8-bit mosaic: .pgm, .png (grey) or .npy\n"
         "  --mosaic-only        read the input (and dump it), do not run the library\n"
         "run:\n"
         "  --rotate DEG[,DEG..] 0|90|180|270, a list is applied frame by frame\n"
         "  --frames N           deliver the frame N times per stream (default 1, at most\n"
         "                       1000000)\n"
         "  --streams N          N contexts, each on its own host thread (default 1)\n"
         "  --engine E           stream|frame: deliver line pairs (default), or run whole frames\n"
         "                       through the converter (the timing line is then its time per "
         "frame)\n"
         "  --threads N          with --engine frame: the converter's threads, 0 for one per\n"
         "                       processor (default 0)\n"
         "  --threading P        inline|worker: who runs each stream's vertical pass and\n"
         "                       post-processing (sets TARVO_STREAM_THREADING for the streams;\n"
         "                       default: the variable as it is, else inline). inline: the\n"
         "                       stream's own thread, inside its calls; worker: the library's\n"
         "                       worker thread of each stream\n"
         "  --stream-output W    frame|rows: when each stream's output buffer is written (sets\n"
         "                       TARVO_STREAM_OUTPUT for the streams; default: the variable as\n"
         "                       it is, else frame). frame: the whole frame in its last call,\n"
         "                       the buffer untouched by every other call and by damaged\n"
         "                       frames; rows: each row as soon as it is final, in the call\n"
         "                       that finished it (inline threading only)\n"
         "  --lib PATH           the library to load (default: libtarvo.so beside tarvo-host)\n"
         "report:\n"
         "  --json               machine-readable report on stdout (an error, too)\n"
         "  --verbose            also the library's load address and its answer's\n"
         "                       performance votes\n"
         "  --quiet              no report (not with --verbose)\n"
         "  --help\n"
         "  --version\n"
         "Outputs are checked before the run and written together at its end: a run that\n"
         "fails leaves none of them (a folder is tried by creating a file in it).\n"
         "Exit status: 0 done, 2 bad command line, output path or input, 1 the library\n"
         "refused or failed, memory ran out or a write failed.\n";
}

// Reads the arguments from left to right and stops at the first bad one, with the reason in `err`
// and `opts` possibly half filled. A repeated option overrides its earlier value, except --output,
// which collects. Rules that involve two options wait until after the loop, so the order on the
// command line does not matter to them. --help and --version only set a flag here, so a mistake
// elsewhere on the line is still reported instead.
bool parse_options(int argc, const char* const* argv, Options& opts, std::string& err) {
  opts = Options();
  bool any_output = false;
  // Needed because 0 is a valid value for --threads: the stored number alone cannot show whether
  // the option was given.
  bool any_threads = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    const size_t eq = arg.find('=');
    // Allows "--size=640x480" beside "--size 640x480". The split is at the first equals sign, so a
    // value may contain more of them. An argument without the two dashes stays whole, and a stray
    // "a=b.png" is named in full in the error.
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    // For options that are on when present: "--json=1" is refused rather than having its value
    // ignored.
    auto flag = [&](bool& target) {
      if (has_value) {
        err = arg + " takes no value";
        return false;
      }
      target = true;
      return true;
    };
    // Uses the text after the equals sign if there was one, otherwise consumes the next argument
    // and moves `i` past it. It tests has_value, not an empty `value`, so "--lib=" means an empty
    // value and does not swallow the argument that follows. The next argument is taken whatever it
    // looks like, leading dashes included.
    auto take = [&]() {
      if (has_value) return true;
      if (i + 1 >= argc) {
        err = arg + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    // Always returns false, so that a branch can report and leave in one statement. It reads
    // `value` as take() left it, giving for instance "--bits 9: is not one of 8, 10, 12, 16".
    auto bad = [&](const char* what) {
      err = arg + " " + value + ": " + what;
      return false;
    };

    if (arg == "--help" || arg == "-h") {
      if (!flag(opts.help)) return false;
    } else if (arg == "--version") {
      if (!flag(opts.version)) return false;
    } else if (arg == "--json") {
      if (!flag(opts.json)) return false;
    } else if (arg == "--verbose") {
      if (!flag(opts.verbose)) return false;
    } else if (arg == "--quiet") {
      if (!flag(opts.quiet)) return false;
    } else if (arg == "--mosaic-only") {
      if (!flag(opts.mosaic_only)) return false;
    } else if (arg == "--lib") {
      if (!take()) return false;
      opts.lib_path = value;
    } else if (arg == "--input") {
      if (!take()) return false;
      // An empty path stands for the built-in frame in InputRequest, so an empty name given by
      // hand must not pass as one.
      if (value.empty()) return bad("needs a file name");
      opts.input.path = value;
    } else if (arg == "--input-kind") {
      if (!take()) return false;
      if (!parse_input_kind(value, opts.input.kind)) {
        return bad("is not one of camera, dump, npy, pgm, png, ppm, builtin");
      }
    } else if (arg == "--size") {
      if (!take()) return false;
      if (!parse_size(value, opts.input.width, opts.input.height)) {
        return bad("is not a size WxH");
      }
      opts.input.has_size = true;
    } else if (arg == "--format") {
      if (!take()) return false;
      if (!parse_bayer_order(value, opts.input.order)) {
        return bad("is not a Bayer order (bggr, rggb, grbg, gbrg)");
      }
      // "bggr" given by hand equals the default order, so only this flag records that the user
      // chose it. The other has_ fields serve the same purpose, and each is set only once its
      // value has been accepted.
      opts.input.has_order = true;
    } else if (arg == "--bits") {
      if (!take()) return false;
      uint32_t b = 0;
      if (!parse_u32(value, 8, 16, b) || (b != 8 && b != 10 && b != 12 && b != 16)) {
        return bad("is not one of 8, 10, 12, 16");
      }
      opts.input.bits = b;
      opts.input.has_bits = true;
    } else if (arg == "--packing") {
      if (!take()) return false;
      if (!parse_dump_packing(value, opts.input.packing)) return bad("is not container or mipi");
      opts.input.has_packing = true;
    } else if (arg == "--picture-as-sensor") {
      if (!flag(opts.input.picture_as_sensor)) return false;
    } else if (arg == "--crop") {
      if (!take()) return false;
      InputRequest& in = opts.input;
      if (!parse_crop(value, in.crop_x, in.crop_y, in.crop_width, in.crop_height)) {
        return bad("is not a window WxH+X+Y");
      }
      // The lowest bit of the combined value is set when at least one of the four is odd:
      // 640x480+16+9 fails because of the 9. An odd offset would start the window on a different
      // colour of the pattern, and an odd size would cut a block in half.
      if ((in.crop_x | in.crop_y | in.crop_width | in.crop_height) & 1u) {
        return bad("needs even sizes and offsets (a Bayer block is 2x2)");
      }
      in.has_crop = true;
    } else if (arg == "--stride") {
      if (!take()) return false;
      uint64_t s = 0;
      // The limit is 2^32 inclusive, one more than 32 bits can hold, hence the 64-bit parser. That
      // parser has no lower limit, so zero is refused separately.
      if (!parse_u64(value, uint64_t{1} << 32, s) || s == 0) return bad("is not a byte count");
      opts.input.stride = s;
      opts.input.has_stride = true;
    } else if (arg == "--out-size") {
      if (!take()) return false;
      if (!parse_size(value, opts.out_width, opts.out_height)) {
        return bad("is not a size WxH");
      }
    } else if (arg == "--out-format") {
      if (!take()) return false;
      if (value == "rgb888") {
        opts.out_format = TARVO_FORMAT_RGB888;
      } else if (value == "planar") {
        opts.out_format = TARVO_FORMAT_RGB8_PLANAR;
      } else {
        return bad("is not rgb888 or planar");
      }
    } else if (arg == "--rotate") {
      if (!take()) return false;
      // A list replaces the default rotation and any earlier --rotate instead of adding to them.
      opts.rotations.clear();
      size_t start = 0;
      for (;;) {
        const size_t comma = value.find(',', start);
        // For "0,90" the first item is one character long and the next starts at 2. At the last
        // item `comma` is npos, and substr cuts the oversized count to what is left. An empty
        // item, as in "90," or an empty value, is refused by parse_u32, so an accepted list has at
        // least one angle.
        const std::string item = value.substr(start, comma - start);
        uint32_t deg = 0;
        if (!parse_u32(item, 0, 270, deg) || deg % 90 != 0) {
          err = "--rotate " + value + ": '" + item + "' is not one of 0, 90, 180, 270";
          return false;
        }
        opts.rotations.push_back(deg);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (arg == "--frames") {
      if (!take()) return false;
      if (!parse_u32(value, 1, 1000000, opts.frames))
        return bad("is not a count from 1 to 1000000");
    } else if (arg == "--streams") {
      if (!take()) return false;
      if (!parse_u32(value, 1, 64, opts.streams)) return bad("is not a count from 1 to 64");
    } else if (arg == "--engine") {
      if (!take()) return false;
      if (value != "stream" && value != "frame") return bad("is not one of stream, frame");
      opts.frame_engine = value == "frame";
    } else if (arg == "--threads") {
      if (!take()) return false;
      if (!parse_u32(value, 0, 256, opts.threads)) return bad("is not a count from 0 to 256");
      any_threads = true;
    } else if (arg == "--threading") {
      if (!take()) return false;
      if (value != "inline" && value != "worker") return bad("is not one of inline, worker");
      // Only the two words get through, so "--threading=" is an error and an empty string keeps
      // its meaning in RunParams: leave the environment variable as it is. --stream-output follows
      // the same rule.
      opts.threading = value;
    } else if (arg == "--stream-output") {
      if (!take()) return false;
      if (value != "frame" && value != "rows") return bad("is not one of frame, rows");
      opts.stream_output = value;
    } else if (arg == "--output") {
      if (!take()) return false;
      const std::string ext = file_extension(value);
      // main() picks the encoder by extension and writes PNG for whatever is not npy or ppm, so
      // another extension has to be stopped here. --dump-mosaic needs the same guard, as its
      // fallback there is the PGM encoder.
      if (ext != "png" && ext != "ppm" && ext != "npy") {
        return bad("must end in .png, .ppm or .npy");
      }
      const size_t slash = value.find_last_of('/');
      // check_outputs in main() tries the folder only once, with the name of frame 0. That covers
      // the other frames because they can differ in the file name alone.
      if (slash != std::string::npos && has_frame_field(value.substr(0, slash))) {
        return bad("may have {frame} in its file name only, not in a folder");
      }
      opts.outputs.push_back(value);
      any_output = true;
    } else if (arg == "--dump-mosaic") {
      if (!take()) return false;
      const std::string ext = file_extension(value);
      if (ext != "pgm" && ext != "png" && ext != "npy") {
        return bad("must end in .pgm, .png or .npy");
      }
      opts.dump_mosaic = value;
    } else if (arg.compare(0, 1, "-") != 0) {
      // Reached by arguments that do not begin with a dash, an empty one included; a lone "-" goes
      // to the unknown option message instead.
      err = "unexpected argument " + arg + ": an input file goes after --input (see --help)";
      return false;
    } else {
      err = "unknown option " + arg + " (see --help)";
      return false;
    }
  }
  if (opts.mosaic_only && any_output) {
    err = "--mosaic-only runs no library, so it writes no --output (use --dump-mosaic)";
    return false;
  }
  if (any_threads && !opts.frame_engine) {
    err = "--threads sets the converter's threads, which only --engine frame uses";
    return false;
  }
  if (opts.quiet && opts.verbose) {
    err = "--quiet and --verbose ask for no report and a longer one: give one of them";
    return false;
  }
  // The default file is added only now, when it is certain that no --output came. Placed in the
  // list beforehand, it would be written in addition to the user's own files.
  if (!opts.mosaic_only && !any_output) opts.outputs.push_back("out.png");
  // With neither a path nor a kind there is nothing to detect a kind from, so the built-in frame
  // is chosen. A path with kAuto, or a kind named by hand, is passed on as it stands.
  if (opts.input.kind == InputKind::kAuto && opts.input.path.empty()) {
    opts.input.kind = InputKind::kBuiltin;
  }
  return true;
}

}  // namespace tarvo_host
