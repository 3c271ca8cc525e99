// SPDX-License-Identifier: Apache-2.0
// The output sizes the library can reach from a Bayer input size.
//
// Horizontally it reaches W/2, W/4, W/8 (one RGB pixel per quad, then 2x or 4x filtering),
// vertically (H/2)/1, /2, /4 on the RGB lines, each only when the division is exact. For a
// request it takes the smallest reachable size at or above it on each axis, and because the
// configuration also sizes the frame for a quarter turn, the request with width and height
// exchanged must be reachable as well. The post-processing resizes to the exact request.
#ifndef TARVO_HOST_REACHABLE_H
#define TARVO_HOST_REACHABLE_H

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo_host {

struct ReachableSizes {
  std::vector<uint32_t> widths;   // largest first
  std::vector<uint32_t> heights;  // largest first
};

ReachableSizes reachable_sizes(uint32_t in_width, uint32_t in_height);

// True when both out_width x out_height and out_height x out_width have a reachable size at
// or above them on both axes.
bool output_reachable(const ReachableSizes& r, uint32_t out_width, uint32_t out_height);

// One sentence for a refused configuration: why the request is out of reach (or that the size
// rule allows it), the reachable sizes, and the largest square that works.
std::string explain_refusal(uint32_t in_width, uint32_t in_height, uint32_t out_width,
                            uint32_t out_height);

}  // namespace tarvo_host

#endif  // TARVO_HOST_REACHABLE_H
