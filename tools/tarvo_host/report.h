// SPDX-License-Identifier: Apache-2.0
// The run report: plain text for people, JSON for programs.
#ifndef TARVO_HOST_REPORT_H
#define TARVO_HOST_REPORT_H

#include <string>
#include <vector>

#include "host_driver.h"
#include "input_readers.h"
#include "options.h"

namespace tarvo_host {

struct Timing {
  double median_ms = 0;
  double min_ms = 0;
  double fps = 0;               // frames of all streams per second of wall time
  double input_mpix_per_s = 0;  // Bayer samples delivered per second, in millions
  size_t frames = 0;
};

Timing summarise_timing(const RunResult& run, uint32_t in_width, uint32_t in_height);

struct Report {
  const Options* opts = nullptr;
  const InputInfo* input = nullptr;
  const Mosaic* mosaic = nullptr;
  const LoadedLibrary* lib = nullptr;
  const RunResult* run = nullptr;
  bool streams_agree = true;
  double memcpy_ms = 0;  // memcpy of the input frame's bytes, measured in the same run  // every
                         // stream's last output equal (same rotation sequence)
};

// A JSON string literal of `s`, quotes included.
std::string json_string(const std::string& s);

// The input line of the text report, without its label: size, order, kind, source, notes.
std::string input_text(const InputInfo& info, const Mosaic& mosaic);
// The input object of the JSON report.
std::string input_json(const InputInfo& info, const Mosaic& mosaic);

std::string report_text(const Report& r);
std::string report_json(const Report& r);

}  // namespace tarvo_host

#endif  // TARVO_HOST_REPORT_H
