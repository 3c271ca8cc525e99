// SPDX-License-Identifier: Apache-2.0
#include "reachable.h"

namespace tarvo_host {

namespace {

// The list may be in any order, and an empty one gives false even for a wanted size of 0.
bool has_at_least(const std::vector<uint32_t>& dims, uint32_t want) {
  for (uint32_t d : dims) {
    if (d >= want) return true;
  }
  return false;
}

std::string join(const std::vector<uint32_t>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s.empty() ? "none" : s;
}

std::string size_text(uint32_t w, uint32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

}  // namespace

// For 1920x1080 the widths are 960, 480, 240, and the 540 line pairs give heights 540, 270, 135. A
// factor that leaves a remainder is skipped, so an odd width gives an empty list, while an odd
// height only loses its last line to the shift.
ReachableSizes reachable_sizes(uint32_t in_width, uint32_t in_height) {
  ReachableSizes r;
  for (uint32_t f : {2u, 4u, 8u}) {
    // Zero divides exactly by each factor, so the second test keeps 0 out of the list.
    if (in_width % f == 0 && in_width / f > 0) r.widths.push_back(in_width / f);
  }
  const uint32_t lines = in_height >> 1;
  for (uint32_t f : {1u, 2u, 4u}) {
    if (lines % f == 0 && lines / f > 0) r.heights.push_back(lines / f);
  }
  return r;
}

bool output_reachable(const ReachableSizes& r, uint32_t out_width, uint32_t out_height) {
  return has_at_least(r.widths, out_width) && has_at_least(r.heights, out_height) &&
         has_at_least(r.widths, out_height) && has_at_least(r.heights, out_width);
}

std::string explain_refusal(uint32_t in_width, uint32_t in_height, uint32_t out_width,
                            uint32_t out_height) {
  const ReachableSizes r = reachable_sizes(in_width, in_height);
  const std::string req = size_text(out_width, out_height);
  std::string why;
  if (output_reachable(r, out_width, out_height)) {
    why = req + " is within reach of " + size_text(in_width, in_height) +
          " by the size rule, so the cause is elsewhere (memory, output format)";
  } else {
    // If the request fits as it stands, only the exchanged size can have failed: 600x500 from
    // 1920x1080 fits 960x540, but 500x600 needs a height of 600.
    const bool plain = has_at_least(r.widths, out_width) && has_at_least(r.heights, out_height);
    why = req + " is out of reach from " + size_text(in_width, in_height) +
          (plain ? " because the quarter-turn frame " + size_text(out_height, out_width) +
                       " has no exact factor"
                 : "");
  }
  // Factors are tried in ascending order, so the front entry is the largest. A square must fit
  // both axes, hence the smaller value: 960 and 540 give 540x540.
  const uint32_t max_w = r.widths.empty() ? 0 : r.widths.front();
  const uint32_t max_h = r.heights.empty() ? 0 : r.heights.front();
  const uint32_t side = max_w < max_h ? max_w : max_h;
  std::string reach = "; reachable widths " + join(r.widths) +
                      " (input width / 2, 4, 8), heights " + join(r.heights) +
                      " (input lines / 2, 4, 8), in both orientations";
  if (side > 0) {
    reach += ", so any output up to " + size_text(side, side) + " works";
  }
  return why + reach;
}

}  // namespace tarvo_host
