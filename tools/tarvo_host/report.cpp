// SPDX-License-Identifier: Apache-2.0
#include "report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "mosaic.h"

namespace tarvo_host {

namespace {

// `f` must hold exactly one conversion, and it must take a double. Text beyond 63 characters is
// cut off, still terminated.
std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// Any value other than the planar format reads as "rgb888".
const char* format_name(tarvo_format_t f) {
  return f == TARVO_FORMAT_RGB8_PLANAR ? "planar" : "rgb888";
}

// The separator goes before each entry but the first, so the same loop serves the text report with
// "," and the JSON array with ", ". An empty list gives an empty string.
std::string rotations_text(const std::vector<uint32_t>& rot, const char* sep) {
  std::string s;
  for (size_t i = 0; i < rot.size(); ++i) s += (i ? sep : "") + std::to_string(rot[i]);
  return s;
}

struct Counts {
  uint64_t buffers = 0, nulls = 0, foreign = 0;
};

// Sums the buffer-done reports of all streams, so the text and JSON reports show the same totals.
Counts count_reports(const RunResult& run) {
  Counts c;
  for (const StreamResult& s : run.streams) {
    c.buffers += s.buffer_reports;
    c.nulls += s.null_reports;
    c.foreign += s.foreign_reports;
  }
  return c;
}

}  // namespace

std::string json_string(const std::string& s) {
  std::string o = "\"";
  // The unsigned type matters: as a signed char, a byte of 0x80 or more would be negative and fall
  // into the control-character branch. Such bytes pass through unchanged, so UTF-8 input stays
  // UTF-8.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      o += buf;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o + "\"";
}

// Pools the frame times of all streams before sorting, so median and minimum describe single
// frames, while the rate comes from the shared wall time. Two streams with 4, 6 and 8, 10 ms give
// a median of (6 + 8) / 2 = 7 ms; if the run took 0.02 s, that is 4 / 0.02 = 200 frames/s.
Timing summarise_timing(const RunResult& run, uint32_t in_width, uint32_t in_height) {
  Timing t;
  std::vector<double> all;
  for (const StreamResult& s : run.streams)
    all.insert(all.end(), s.frame_ms.begin(), s.frame_ms.end());
  t.frames = all.size();
  // Without frames all figures stay 0; going on would read the front of an empty vector.
  if (all.empty()) return t;
  std::sort(all.begin(), all.end());
  const size_t n = all.size();
  t.median_ms = n % 2 ? all[n / 2] : (all[n / 2 - 1] + all[n / 2]) / 2;
  t.min_ms = all.front();
  if (run.wall_seconds > 0) {
    t.fps = static_cast<double>(n) / run.wall_seconds;
    // Starting the product with the double `fps` keeps width times height out of 32-bit integer
    // arithmetic. At 200 frames/s, 1920x1080 gives 414.72.
    t.input_mpix_per_s = t.fps * in_width * in_height / 1e6;
  }
  return t;
}

// Needs `opts`, `input`, `mosaic`, `lib` and `run` set and at least one stream in the run, since
// the pointers are dereferenced and the first stream is read without a check. The answer line
// shows the first stream's answer only.
std::string report_text(const Report& r) {
  const Options& o = *r.opts;
  const Mosaic& m = *r.mosaic;
  const RunResult& run = *r.run;
  const tarvo_static_config_from_app_t& a = run.streams.front().answer;
  std::string s;
  s += "input    " + input_text(*r.input, m) + "\n";
  if (o.verbose) {
    char img[160];
    std::snprintf(img, sizeof img, "image at 0x%" PRIx64 ", %" PRIu64 " bytes",
                  r.lib->image_address, r.lib->image_size);
    // The parenthesis opened here is closed by whichever branch follows, so both endings must keep
    // their ")".
    s += "library  " + r.lib->path + " (" + img +
         (r.lib->preframe_info.dl_size == 0 ? "; above 32 bits, so the pre-frame record gets 0, 0)"
                                            : ")") +
         "\n";
  } else {
    s += "library  " + r.lib->path + "\n";
  }
  s += "answer   line stride " + std::to_string(a.line_stride_bytes) + " bytes, alignment " +
       std::to_string(a.line_alignment_boundary_bytes) + ", " +
       std::to_string(a.numlines_to_process) + " lines per call";
  if (o.verbose) {
    s += "; votes: " + std::to_string(a.perf_votes.mips_total) + " MIPS total, " +
         std::to_string(a.perf_votes.mips_per_thread) + " per thread, bus " +
         std::to_string(a.perf_votes.bus_bw) + " B/s, usage " +
         std::to_string(a.perf_votes.usage_percentage) + "%";
  }
  s += "\n";
  s += "output   " + std::to_string(o.out_width) + "x" + std::to_string(o.out_height) + " " +
       format_name(o.out_format) + ", rotation " + rotations_text(o.rotations, ",") + " ->";
  for (const std::string& f : o.outputs) s += " " + f;
  s += "\n";
  const Counts c = count_reports(run);
  s += "frames   " + std::to_string(o.frames) + " x " + std::to_string(o.streams) +
       (o.streams == 1 ? " stream" : " streams") + "; buffer-done reports " +
       std::to_string(c.buffers) + " with the output buffer, " + std::to_string(c.nulls) + " null";
  // Reports that name another buffer are mentioned only when there are some; the JSON report
  // always has the count.
  if (c.foreign) s += ", " + std::to_string(c.foreign) + " with another buffer";
  // With one stream there is nothing to compare, so the verdict is left out.
  if (o.streams > 1)
    s += r.streams_agree ? "; every stream gave the same output" : "; STREAMS DIFFER";
  s += "\n";
  const Timing t = summarise_timing(run, m.width, m.height);
  s += "timing   " + fmt("%.3f", t.median_ms) + " ms median, " + fmt("%.3f", t.min_ms) +
       " ms min per frame (first line to report); " + fmt("%.1f", t.fps) + " frames/s, " +
       fmt("%.1f", t.input_mpix_per_s) + " input Mpixel/s over all streams\n";
  // The test also guards the division below; a baseline of 0 drops the whole line. A 6 ms median
  // against a 0.5 ms copy prints 12.0.
  if (r.memcpy_ms > 0) {
    s += "baseline memcpy of the " + std::to_string(size_t{m.width} * m.height) + " input bytes " +
         fmt("%.3f", r.memcpy_ms) +
         " ms; median frame / memcpy = " + fmt("%.1f", t.median_ms / r.memcpy_ms) + "\n";
  }
  return s;
}

std::string input_text(const InputInfo& info, const Mosaic& m) {
  std::string s = std::to_string(m.width) + "x" + std::to_string(m.height) + " " +
                  bayer_order_name(m.order) + ", " + input_kind_name(info.kind) + ": " +
                  info.source;
  std::vector<std::string> notes;
  // The bit depth is noted only for inputs other than the built-in one.
  if (info.kind != InputKind::kBuiltin) notes.push_back(std::to_string(info.bits) + "-bit");
  if (info.picture_to_sensor) notes.push_back("display values turned to sensor values");
  if (!info.note.empty()) notes.push_back(info.note);
  // The first note opens the parenthesis and later ones follow a comma, as in " (10-bit, display
  // values turned to sensor values)". The return closes it only if there was a note to open it.
  for (size_t i = 0; i < notes.size(); ++i) s += (i ? ", " : " (") + notes[i];
  return notes.empty() ? s : s + ")";
}

// Returns one object on a single line with no trailing newline, so report_json can embed it as a
// value. The mosaic's size and the file's size are separate members, and strings pass through
// json_string for quoting and escaping.
std::string input_json(const InputInfo& info, const Mosaic& m) {
  return "{\"kind\": " + json_string(input_kind_name(info.kind)) +
         ", \"source\": " + json_string(info.source) + ", \"width\": " + std::to_string(m.width) +
         ", \"height\": " + std::to_string(m.height) +
         ", \"order\": " + json_string(bayer_order_name(m.order)) +
         ", \"file_width\": " + std::to_string(info.file_width) +
         ", \"file_height\": " + std::to_string(info.file_height) +
         ", \"bits\": " + std::to_string(info.bits) +
         ", \"picture_to_sensor\": " + (info.picture_to_sensor ? "true" : "false") +
         ", \"note\": " + json_string(info.note) + "}";
}

// Has the same preconditions as report_text. The JSON is assembled by hand, so each section writes
// its own trailing comma, and a section added after "timing" has to move that comma along.
std::string report_json(const Report& r) {
  const Options& o = *r.opts;
  const Mosaic& m = *r.mosaic;
  const RunResult& run = *r.run;
  const tarvo_static_config_from_app_t& a = run.streams.front().answer;
  const Counts c = count_reports(run);
  const Timing t = summarise_timing(run, m.width, m.height);
  std::string s = "{\n";
  s += "  \"input\": " + input_json(*r.input, m) + ",\n";
  s += "  \"library\": {\"path\": " + json_string(r.lib->path) +
       ", \"image_address\": " + std::to_string(r.lib->image_address) +
       ", \"image_size\": " + std::to_string(r.lib->image_size) +
       ", \"dl_vaddr\": " + std::to_string(r.lib->preframe_info.dl_vaddr) +
       ", \"dl_size\": " + std::to_string(r.lib->preframe_info.dl_size) + "},\n";
  s += "  \"answer\": {\"line_stride_bytes\": " + std::to_string(a.line_stride_bytes) +
       ", \"line_alignment_boundary_bytes\": " + std::to_string(a.line_alignment_boundary_bytes) +
       ", \"numlines_to_process\": " + std::to_string(a.numlines_to_process) +
       ", \"perf_votes\": {\"mips_total\": " + std::to_string(a.perf_votes.mips_total) +
       ", \"mips_per_thread\": " + std::to_string(a.perf_votes.mips_per_thread) +
       ", \"bus_bw\": " + std::to_string(a.perf_votes.bus_bw) +
       ", \"usage_percentage\": " + std::to_string(a.perf_votes.usage_percentage) + "}},\n";
  s += "  \"output\": {\"width\": " + std::to_string(o.out_width) +
       ", \"height\": " + std::to_string(o.out_height) +
       ", \"format\": " + json_string(format_name(o.out_format)) + ", \"rotations\": [" +
       rotations_text(o.rotations, ", ") + "], \"files\": [";
  for (size_t i = 0; i < o.outputs.size(); ++i) s += (i ? ", " : "") + json_string(o.outputs[i]);
  s += "]},\n";
  // Unlike the text report, this states the agreement for a single stream too.
  s += "  \"frames\": " + std::to_string(o.frames) +
       ",\n  \"streams\": " + std::to_string(o.streams) +
       ",\n  \"streams_agree\": " + (r.streams_agree ? "true" : "false") + ",\n";
  s += "  \"reports\": {\"buffer\": " + std::to_string(c.buffers) +
       ", \"null\": " + std::to_string(c.nulls) + ", \"other\": " + std::to_string(c.foreign) +
       ", \"per_stream\": [";
  for (size_t i = 0; i < run.streams.size(); ++i) {
    const StreamResult& sr = run.streams[i];
    // The std::string wrapper is needed because the next operand is a literal, and two character
    // pointers cannot be added. The frame count is the number of times recorded for that stream,
    // not the number requested.
    s += std::string(i ? ", " : "") + "{\"buffer\": " + std::to_string(sr.buffer_reports) +
         ", \"null\": " + std::to_string(sr.null_reports) +
         ", \"frames\": " + std::to_string(sr.frame_ms.size()) + "}";
  }
  s += "]},\n";
  // These members are written in every case: timing figures are 0 when no frame was timed, and the
  // baseline is written even when it is 0, where the text report omits its line.
  s += "  \"timing\": {\"median_ms\": " + fmt("%.6f", t.median_ms) +
       ", \"min_ms\": " + fmt("%.6f", t.min_ms) + ", \"fps\": " + fmt("%.3f", t.fps) +
       ", \"input_mpix_per_s\": " + fmt("%.3f", t.input_mpix_per_s) +
       ", \"memcpy_baseline_ms\": " + fmt("%.6f", r.memcpy_ms) + "}\n";
  s += "}\n";
  return s;
}

}  // namespace tarvo_host
