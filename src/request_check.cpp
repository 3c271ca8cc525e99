// SPDX-License-Identifier: Apache-2.0
#include "request_check.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "utils/bayer.h"

namespace Tarvo {
namespace {

// More output sizes per axis than any scaler table offers.
constexpr int kMaxReachable = 16;

// Bounded appending to a message buffer; text beyond the end is cut.
struct MessageText {
  // The empty initial value keeps the text terminated even if nothing is ever added.
  char text[StatusLog::kMessageSize] = "";
  // Index of the terminating zero, where the next piece starts; it never exceeds sizeof(text) - 1.
  size_t used = 0;

  void add(const char* format, ...)
#if defined(__GNUC__) || defined(__clang__)
      __attribute__((format(printf, 2, 3)))
#endif
  {
    // Once the buffer is full, later pieces are dropped whole, so callers can keep adding without
    // checking for space.
    if (used >= sizeof(text) - 1) return;
    va_list args;
    va_start(args, format);
    // The size passed counts the terminator, and the result is the length the whole piece would
    // have had, even when it was cut.
    const int n = std::vsnprintf(text + used, sizeof(text) - used, format, args);
    va_end(args);
    // A cut piece must not push the index past the end: with 10 bytes left and a 25-character
    // piece, n is 25 but only 9 characters fit, so the index stops at the last byte. An error
    // (negative n) leaves it unchanged.
    if (n > 0) used = used + static_cast<size_t>(n) < sizeof(text) ? used + n : sizeof(text) - 1;
  }
};

// The output sizes of one axis that the line scaler reaches from the input, largest first: the
// smallest one at or above 1, then the smallest above each one found. Returns how many.
int reachable_dims(const LineScaler& line_scaler, const frame_params_t& in_params, bool width,
                   uint32_t (&dims)[kMaxReachable]) {
  uint32_t ascending[kMaxReachable];
  int n = 0;
  uint32_t desired = 1;
  // Each answer raises the next question by one. If a scaler offers 240, 480 and 960, the loop
  // asks for 1, 241, 481 and 961, and the refusal of the last one ends it with n = 3.
  while (n < kMaxReachable && desired <= static_cast<uint32_t>(INT32_MAX)) {
    // Only the examined axis varies; the other asks for 1, the smallest non-zero size.
    const frame_params_t want{
        {width ? desired : 1, width ? 1 : desired}, 0, 0, TARVO_FORMAT_RGB888};
    frame_params_t got{};
    if (line_scaler.get_out_params(in_params, want, ScaleDirection::SCALE_UP,
                                   ScaleDirection::SCALE_UP, got) != 0) {
      break;
    }
    const uint32_t dim = width ? got.res.width : got.res.height;
    // This also keeps the list strictly ascending and free of zeros, which the division in
    // add_dims relies on.
    if (dim < desired) break;  // a line scaler that does not scale up as asked
    ascending[n++] = dim;
    desired = dim + 1;
  }
  // Reversing puts the largest size at index 0, where explain_unreachable reads it.
  for (int k = 0; k < n; ++k) dims[k] = ascending[n - 1 - k];
  return n;
}

// "960, 480 (input width / 2, 4)": the sizes and the factors that give them.
void add_dims(MessageText& m, const uint32_t* dims, int n, uint32_t in_dim, const char* what) {
  if (n == 0) {
    m.add("none");
    return;
  }
  for (int k = 0; k < n; ++k) m.add("%s%" PRIu32, k ? ", " : "", dims[k]);
  m.add(" (input %s / ", what);
  // Integer division recovers the factor: input width 1920 and reachable width 480 print as 4.
  for (int k = 0; k < n; ++k) m.add("%s%" PRIu32, k ? ", " : "", in_dim / dims[k]);
  m.add(")");
}

// One sentence on a request that no exact factor pair reaches: which orientation fails, what
// is reachable, and the largest square that works.
}  // namespace

// Queries the scaler again for each axis and logs one message. It returns nothing, so the caller
// has to pass on the refusal status itself.
void explain_unreachable(const LineScaler& line_scaler, const frame_params_t& in_params,
                         const frame_params_t& out_params, bool plain_ok, StatusLog& log) {
  uint32_t widths[kMaxReachable];
  uint32_t heights[kMaxReachable];
  const int nw = reachable_dims(line_scaler, in_params, true, widths);
  const int nh = reachable_dims(line_scaler, in_params, false, heights);
  const uint32_t ow = out_params.res.width;
  const uint32_t oh = out_params.res.height;
  MessageText m;
  m.add("%" PRIu32 "x%" PRIu32 " is out of reach from %" PRIu32 "x%" PRIu32, ow, oh,
        in_params.res.width, in_params.res.height);
  // When the upright orientation is reachable, the turned one is at fault, so the sides are
  // printed swapped: an output of 640x480 is named as 480x640.
  if (plain_ok) {
    m.add(" because the quarter-turn frame %" PRIu32 "x%" PRIu32 " has no exact factor", oh, ow);
  }
  m.add("; reachable widths ");
  add_dims(m, widths, nw, in_params.res.width, "width");
  m.add(", heights ");
  add_dims(m, heights, nh, in_params.res.height, "lines");
  m.add(", in both orientations");
  // Without a size on both axes there is no entry 0 to compare, and the hint is left out.
  if (nw > 0 && nh > 0) {
    // A quarter turn exchanges the axes, so the side is bounded by the smaller maximum: 960 and
    // 540 give 540.
    const uint32_t side = widths[0] < heights[0] ? widths[0] : heights[0];
    m.add(", so any output up to %" PRIu32 "x%" PRIu32 " works", side, side);
  }
  // The finished text goes in as an argument, so it is not parsed as a format string.
  log.config_refused(TARVO_STATUS_UNREACHABLE_SIZE, "%s", m.text);
}

// The first failing test decides the status and logs once; a zero input side together with an
// oversized output therefore reports BAD_SIZE, not SIZE_OVERFLOW.
int32_t check_request_sizes(uint32_t in_width, uint32_t in_height, uint32_t out_width,
                            uint32_t out_height, StatusLog& log) {
  // Zero needs its own test because its low bit is clear, so it would pass as even.
  if (in_width == 0 || in_height == 0 || (in_width & 1) != 0 || (in_height & 1) != 0) {
    log.config_refused(TARVO_STATUS_BAD_SIZE,
                       "the input %" PRIu32 "x%" PRIu32
                       " needs an even, non-zero width and height (whole Bayer quads)",
                       in_width, in_height);
    return TARVO_STATUS_BAD_SIZE;
  }
  // Odd output sizes are accepted here, unlike odd input sizes.
  if (out_width == 0 || out_height == 0) {
    log.config_refused(TARVO_STATUS_BAD_SIZE,
                       "the output %" PRIu32 "x%" PRIu32 " needs a non-zero width and height",
                       out_width, out_height);
    return TARVO_STATUS_BAD_SIZE;
  }
  // The limit is inclusive: a side equal to kMaxFrameSide passes.
  if (in_width > kMaxFrameSide || in_height > kMaxFrameSide || out_width > kMaxFrameSide ||
      out_height > kMaxFrameSide) {
    log.config_refused(TARVO_STATUS_SIZE_OVERFLOW,
                       "the input %" PRIu32 "x%" PRIu32 " or the output %" PRIu32 "x%" PRIu32
                       " has a side above %" PRIu32,
                       in_width, in_height, out_width, out_height, kMaxFrameSide);
    return TARVO_STATUS_SIZE_OVERFLOW;
  }
  return TARVO_STATUS_OK;
}

// Sizes are checked before formats, and a size failure is returned without a second log entry
// because check_request_sizes has already reported it.
int32_t check_request(const frame_request_t& r, StatusLog& log) {
  const int32_t status =
      check_request_sizes(r.in_width, r.in_height, r.out_width, r.out_height, log);
  if (status != TARVO_STATUS_OK) return status;
  if (!is_bayer(r.in_format)) {
    log.config_refused(TARVO_STATUS_UNSUPPORTED_INPUT_FORMAT,
                       "input format %u is not a Bayer order (BGGR 0, RGGB 1, GRBG 2, GBRG 3)",
                       static_cast<unsigned>(r.in_format));
    return TARVO_STATUS_UNSUPPORTED_INPUT_FORMAT;
  }
  if (r.out_format != TARVO_FORMAT_RGB888 && r.out_format != TARVO_FORMAT_RGB8_PLANAR) {
    log.config_refused(TARVO_STATUS_UNSUPPORTED_OUTPUT_FORMAT,
                       "output format %u is neither RGB888 (5) nor RGB8_PLANAR (4)",
                       static_cast<unsigned>(r.out_format));
    return TARVO_STATUS_UNSUPPORTED_OUTPUT_FORMAT;
  }
  return TARVO_STATUS_OK;
}

}  // namespace Tarvo
