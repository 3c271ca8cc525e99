// SPDX-License-Identifier: Apache-2.0
// The checks of a frame request that the streaming configuration and the whole-frame converter
// share, so that both refuse the same requests with the same status and the same sentence.
#ifndef TARVO_REQUEST_CHECK_H
#define TARVO_REQUEST_CHECK_H

#include <cstdint>

#include "line_scaler.h"
#include "status_log.h"
#include "tarvo_common.h"
#include "tarvo_if_app.h"

namespace Tarvo {

// Largest input or output side either path accepts: the kernels and the tables count in int
// and uint32_t, and 3 * side stays far from wrapping.
constexpr uint32_t kMaxFrameSide = 1u << 30;

// What both paths are asked for.
struct frame_request_t {
  uint32_t in_width, in_height;
  uint32_t out_width, out_height;
  tarvo_format_t in_format, out_format;
};

// The sizes alone: an even, non-zero input (TARVO_STATUS_BAD_SIZE), a non-zero output
// (TARVO_STATUS_BAD_SIZE), no side above kMaxFrameSide (TARVO_STATUS_SIZE_OVERFLOW). On a
// refusal `log` gets the status and its sentence.
int32_t check_request_sizes(uint32_t in_width, uint32_t in_height, uint32_t out_width,
                            uint32_t out_height, StatusLog& log);

// The sizes, then the input format (one of the Bayer orders) and the output format (RGB888 or
// RGB8_PLANAR). TARVO_STATUS_OK, or the first refusal with its sentence in `log`.
int32_t check_request(const frame_request_t& request, StatusLog& log);

// Records TARVO_STATUS_UNREACHABLE_SIZE in `log` with one sentence: which orientation fails,
// the widths and heights the line scaler reaches from the input, and the largest square that
// works. `plain_ok`: the requested orientation is reachable and only the quarter turn is not.
void explain_unreachable(const LineScaler& line_scaler, const frame_params_t& in_params,
                         const frame_params_t& out_params, bool plain_ok, StatusLog& log);

}  // namespace Tarvo

#endif  // TARVO_REQUEST_CHECK_H
