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
#include "library_tables.h"
#include "mosaic.h"
#include "options.h"
#include "report.h"
#include "tarvo_version.h"

using namespace tarvo_host;

namespace {

constexpr int kExitBadInput = 2;  // the command line, an output path or the input is wrong
constexpr int kExitFailed = 1;    // the library refused or failed, or a write failed

// One line on stderr; with --json also one JSON object on stdout, so that a program reading
// stdout always gets an answer.
bool g_json = false;

int fail(int code, const std::string& msg) {
  std::fprintf(stderr, "tarvo-host: %s\n", msg.c_str());
  if (g_json) {
    std::printf("{\"error\": %s, \"exit_status\": %d}\n", json_string(msg).c_str(), code);
  }
  return code;
}

// Interleaved RGB of an output buffer, for the picture formats.
std::vector<uint8_t> to_interleaved(const uint8_t* buf, uint32_t w, uint32_t h,
                                    tarvo_format_t format) {
  const size_t plane = size_t{w} * h;
  if (format != TARVO_FORMAT_RGB8_PLANAR) return std::vector<uint8_t>(buf, buf + plane * 3);
  std::vector<uint8_t> rgb(plane * 3);
  for (size_t i = 0; i < plane; ++i) {
    for (size_t c = 0; c < 3; ++c) rgb[i * 3 + c] = buf[c * plane + i];
  }
  return rgb;
}

bool stage_output(StagedFiles& files, const std::string& path, const Options& o, const uint8_t* buf,
                  std::string& err) {
  const std::string ext = file_extension(path);
  if (ext == "npy") {
    const std::vector<uint32_t> shape = o.out_format == TARVO_FORMAT_RGB8_PLANAR
                                            ? std::vector<uint32_t>{3, o.out_height, o.out_width}
                                            : std::vector<uint32_t>{o.out_height, o.out_width, 3};
    return files.add(
        path, [&](FILE* f) { return encode_npy(f, buf, shape); }, err);
  }
  const std::vector<uint8_t> rgb = to_interleaved(buf, o.out_width, o.out_height, o.out_format);
  return files.add(
      path,
      [&](FILE* f) {
        return ext == "ppm" ? encode_netpbm(f, rgb.data(), o.out_width, o.out_height, 3)
                            : encode_png(f, rgb.data(), o.out_width, o.out_height, 3);
      },
      err);
}

bool stage_mosaic(StagedFiles& files, const std::string& path, const Mosaic& m, std::string& err) {
  const std::string ext = file_extension(path);
  const uint8_t* s = m.samples.data();
  return files.add(
      path,
      [&](FILE* f) {
        if (ext == "npy") return encode_npy(f, s, {m.height, m.width});
        if (ext == "png") return encode_png(f, s, m.width, m.height, 1);
        return encode_netpbm(f, s, m.width, m.height, 1);
      },
      err);
}

// Every file the run will write, checked before any work: its folder takes a new file (tried
// once per output: the frames of a {frame} name share their folder), and it is not the input
// under any spelling of its path.
bool check_outputs(const Options& o, std::string& err) {
  auto not_input = [&](const std::string& path) {
    if (o.input.path.empty() || !same_file(path, o.input.path)) return true;
    err = "cannot write " + path + ": it is the input " + o.input.path +
          ", which the run would overwrite";
    return false;
  };
  for (const std::string& path : o.outputs) {
    const uint32_t files = has_frame_field(path) ? o.frames : 1;
    for (uint32_t f = 0; f < files; ++f) {
      if (!not_input(frame_path(path, f, o.frames))) return false;
    }
    if (!check_writable(frame_path(path, 0, o.frames), err)) return false;
  }
  return o.dump_mosaic.empty() || (not_input(o.dump_mosaic) && check_writable(o.dump_mosaic, err));
}

// --mosaic-only: the dump (if any) and a short report; nothing runs.
int finish_mosaic_only(const Options& o, const InputInfo& info, const Mosaic& mosaic,
                       StagedFiles& files) {
  std::string err;
  if (!files.commit(err)) return fail(kExitFailed, err);
  if (o.json) {
    std::printf("{\n  \"input\": %s,\n  \"mosaic_file\": %s\n}\n", input_json(info, mosaic).c_str(),
                o.dump_mosaic.empty() ? "null" : json_string(o.dump_mosaic).c_str());
  } else if (!o.quiet) {
    std::printf("input    %s\n", input_text(info, mosaic).c_str());
    if (!o.dump_mosaic.empty()) std::printf("mosaic   -> %s\n", o.dump_mosaic.c_str());
  }
  return 0;
}

// The run through the library, by the engine the options choose.
RunResult run_library(const Options& o, const LoadedLibrary& lib, const Mosaic& mosaic) {
  RunParams p;
  p.mosaic = &mosaic;
  p.out_width = o.out_width;
  p.out_height = o.out_height;
  p.out_format = o.out_format;
  p.rotations = o.rotations;
  p.frames = o.frames;
  p.streams = o.streams;
  p.threading = o.threading;
  p.stream_output = o.stream_output;
  p.progress = !o.quiet && !o.json && isatty(STDERR_FILENO);
  for (const std::string& path : o.outputs) p.keep_every_frame |= has_frame_field(path);
  return o.frame_engine ? run_frames(lib, p, o.threads) : run_streams(lib, p);
}

bool streams_agree(const RunResult& run) {
  for (const StreamResult& s : run.streams) {
    if (s.output != run.streams[0].output) return false;
  }
  return true;
}

// On the streaming path each delivered frame must be reported once with its buffer, and
// nothing else reported: what was not, "" when all was.
std::string miscount(const Options& o, const RunResult& run) {
  for (size_t s = 0; s < run.streams.size() && !o.frame_engine; ++s) {
    const StreamResult& sr = run.streams[s];
    if (sr.buffer_reports != o.frames || sr.null_reports != 0 || sr.foreign_reports != 0) {
      return (o.streams > 1 ? "stream " + std::to_string(s) + ": " : std::string()) +
             std::to_string(sr.buffer_reports) + " buffer-done reports for " +
             std::to_string(o.frames) + " frames, " + std::to_string(sr.null_reports) +
             " with a null buffer and " + std::to_string(sr.foreign_reports) +
             " with a buffer the host never gave";
    }
  }
  return "";
}

// Stages every --output: the last frame's buffer, or each frame's for a {frame} name.
bool stage_outputs(const Options& o, const StreamResult& first, StagedFiles& files,
                   std::string& err) {
  const size_t out_bytes = output_bytes(o.out_width, o.out_height);
  for (const std::string& path : o.outputs) {
    if (!has_frame_field(path)) {
      if (!stage_output(files, path, o, first.output.data(), err)) return false;
      continue;
    }
    if (first.frame_outputs.size() != size_t{o.frames} * out_bytes) {
      err = "the run kept " + std::to_string(first.frame_outputs.size() / out_bytes) +
            " frame outputs for " + std::to_string(o.frames) + " frames";
      return false;
    }
    for (uint32_t f = 0; f < o.frames; ++f) {
      if (!stage_output(files, frame_path(path, f, o.frames), o,
                        first.frame_outputs.data() + size_t{f} * out_bytes, err)) {
        return false;
      }
    }
  }
  return true;
}

int run(int argc, char** argv) {
  Options o;
  std::string err;
  if (!parse_options(argc, argv, o, err)) {
    for (int i = 1; i < argc; ++i) g_json = g_json || std::strcmp(argv[i], "--json") == 0;
    return fail(kExitBadInput, err);
  }
  g_json = o.json;
  if (o.help) {
    std::fputs(usage_text(), stdout);
    return 0;
  }
  if (o.version) {
    std::printf("tarvo-host %s\n", TARVO_VERSION_STRING);
    return 0;
  }
  if (!check_outputs(o, err)) return fail(kExitBadInput, err);
  // Before the input: the picture readers take the library's colour tables.
  LoadedLibrary lib;
  if (!load_library(o.lib_path, lib, err) || !use_library_tables(lib.handle, err)) {
    return fail(kExitFailed, err);
  }
  Mosaic mosaic;
  InputInfo info;
  if (!read_input(o.input, mosaic, info, err)) return fail(kExitBadInput, err);
  // Whatever fails from here on, no file of this run is left behind.
  StagedFiles files;
  if (!o.dump_mosaic.empty() && !stage_mosaic(files, o.dump_mosaic, mosaic, err)) {
    return fail(kExitFailed, err);
  }
  if (o.mosaic_only) return finish_mosaic_only(o, info, mosaic, files);

  const RunResult run = run_library(o, lib, mosaic);
  if (run.refused) {
    return fail(
        kExitFailed,
        "the library refused the configuration (it did not write its answer record): " + run.error);
  }
  if (!run.error.empty()) return fail(kExitFailed, run.error);

  const bool agree = streams_agree(run);
  const std::string wrong_reports = miscount(o, run);
  Report rep;
  rep.opts = &o;
  rep.input = &info;
  rep.mosaic = &mosaic;
  rep.lib = &lib;
  rep.run = &run;
  rep.streams_agree = agree;
  rep.memcpy_ms = memcpy_baseline_ms(mosaic.samples.size());
  if (!agree || !wrong_reports.empty()) {
    if (!o.quiet) std::fputs(report_text(rep).c_str(), stderr);
    return fail(kExitFailed,
                !agree ? "the streams gave different outputs for the same frames" : wrong_reports);
  }
  if (!stage_outputs(o, run.streams[0], files, err) || !files.commit(err)) {
    return fail(kExitFailed, err);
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
