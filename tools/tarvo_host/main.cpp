// SPDX-License-Identifier: Apache-2.0
// tarvo-host: runs the Tarvo library on real frames the way the host camera framework does.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "frame_engine.h"
#include "host_driver.h"
#include "image_io.h"
#include "input_readers.h"
#include "mosaic.h"
#include "options.h"
#include "reachable.h"
#include "report.h"

using namespace tarvo_host;

namespace {

constexpr int kExitBadInput = 2;  // the command line or the input file is wrong
constexpr int kExitFailed = 1;    // the library refused or failed

int fail(int code, const std::string& msg) {
  std::fprintf(stderr, "tarvo-host: %s\n", msg.c_str());
  return code;
}

// Interleaved RGB of an output buffer, for the picture formats.
std::vector<uint8_t> to_interleaved(const std::vector<uint8_t>& buf, uint32_t w, uint32_t h,
                                    tarvo_format_t format) {
  if (format != TARVO_FORMAT_RGB8_PLANAR) return buf;
  std::vector<uint8_t> rgb(buf.size());
  const size_t plane = size_t{w} * h;
  for (size_t i = 0; i < plane; ++i) {
    for (size_t c = 0; c < 3; ++c) rgb[i * 3 + c] = buf[c * plane + i];
  }
  return rgb;
}

bool write_output(const std::string& path, const Options& o, const std::vector<uint8_t>& buf,
                  std::string& err) {
  const std::string ext = file_extension(path);
  if (ext == "npy") {
    const std::vector<uint32_t> shape = o.out_format == TARVO_FORMAT_RGB8_PLANAR
                                            ? std::vector<uint32_t>{3, o.out_height, o.out_width}
                                            : std::vector<uint32_t>{o.out_height, o.out_width, 3};
    return write_npy(path, buf.data(), shape, err);
  }
  const std::vector<uint8_t> rgb = to_interleaved(buf, o.out_width, o.out_height, o.out_format);
  if (ext == "ppm") return write_ppm(path, rgb.data(), o.out_width, o.out_height, err);
  return write_png(path, rgb.data(), o.out_width, o.out_height, 3, err);
}

int run(int argc, char** argv) {
  Options o;
  std::string err;
  if (!parse_options(argc, argv, o, err)) return fail(kExitBadInput, err);
  if (o.help) {
    std::fputs(usage_text(), stdout);
    return 0;
  }
  Mosaic mosaic;
  InputInfo info;
  if (!read_input(o.input, mosaic, info, err)) return fail(kExitBadInput, err);
  if (!o.dump_mosaic.empty() &&
      !write_pgm(o.dump_mosaic, mosaic.samples.data(), mosaic.width, mosaic.height, err)) {
    return fail(kExitFailed, err);
  }
  if (o.mosaic_only) {
    if (o.json) {
      std::printf("{\n  \"input\": %s\n}\n", input_json(info, mosaic).c_str());
    } else if (!o.quiet) {
      std::printf("input    %ux%u %s, %s: %s%s%s%s\n", mosaic.width, mosaic.height,
                  bayer_order_name(mosaic.order), input_kind_name(info.kind), info.source.c_str(),
                  info.note.empty() ? "" : " (", info.note.c_str(), info.note.empty() ? "" : ")");
      if (!o.dump_mosaic.empty()) std::printf("mosaic   -> %s\n", o.dump_mosaic.c_str());
    }
    return 0;
  }

  LoadedLibrary lib;
  if (!load_library(o.lib_path, lib, err)) return fail(kExitFailed, err);
  RunParams p;
  p.mosaic = &mosaic;
  p.out_width = o.out_width;
  p.out_height = o.out_height;
  p.out_format = o.out_format;
  p.rotations = o.rotations;
  p.frames = o.frames;
  p.streams = o.streams;
  p.progress = !o.quiet && !o.json && isatty(STDERR_FILENO);
  const RunResult run = o.frame_engine ? run_frames(lib, p, o.threads) : run_streams(lib, p);
  if (run.refused) {
    return fail(kExitFailed,
                "the library refused the configuration (it did not write its answer record): " +
                    explain_refusal(mosaic.width, mosaic.height, o.out_width, o.out_height));
  }
  if (!run.error.empty()) return fail(kExitFailed, run.error);

  bool agree = true;
  for (const StreamResult& s : run.streams) agree = agree && s.output == run.streams[0].output;
  Report rep;
  rep.opts = &o;
  rep.input = &info;
  rep.mosaic = &mosaic;
  rep.lib = &lib;
  rep.run = &run;
  rep.streams_agree = agree;
  rep.memcpy_ms = memcpy_baseline_ms(mosaic.samples.size());
  // Each delivered frame must be reported once with its buffer, and nothing else reported.
  std::string miscount;
  for (size_t s = 0; s < run.streams.size() && miscount.empty() && !o.frame_engine; ++s) {
    const StreamResult& sr = run.streams[s];
    if (sr.buffer_reports != o.frames || sr.null_reports != 0 || sr.foreign_reports != 0) {
      miscount = (o.streams > 1 ? "stream " + std::to_string(s) + ": " : std::string()) +
                 std::to_string(sr.buffer_reports) + " buffer-done reports for " +
                 std::to_string(o.frames) + " frames, " + std::to_string(sr.null_reports) +
                 " with a null buffer and " + std::to_string(sr.foreign_reports) +
                 " with a buffer the host never gave";
    }
  }
  if (!agree || !miscount.empty()) {
    if (!o.quiet) std::fputs(report_text(rep).c_str(), stderr);
    return fail(kExitFailed,
                !agree ? "the streams gave different outputs for the same frames" : miscount);
  }
  for (const std::string& path : o.outputs) {
    if (!write_output(path, o, run.streams[0].output, err)) return fail(kExitFailed, err);
  }
  if (o.json) {
    std::fputs(report_json(rep).c_str(), stdout);
  } else if (!o.quiet) {
    std::fputs(report_text(rep).c_str(), stdout);
  }
  // Unloading is left to process exit: the library's threads are joined by its exit callback.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return fail(kExitFailed, "out of memory");
  }
}
