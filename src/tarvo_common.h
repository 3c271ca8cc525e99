// SPDX-License-Identifier: Apache-2.0
// Pipeline records and enumerations shared by the stages of the library.
#ifndef TARVO_COMMON_H
#define TARVO_COMMON_H

#include <atomic>
#include <cstdint>

#include "tarvo_if_app.h"

namespace Tarvo {

enum class ScaleDirection : int32_t {
  SCALE_UP = 0,    // the smallest reachable size at or above the desired one
  SCALE_DOWN = 1,  // the largest reachable size at or below the desired one
  MAX_SCALE_DIRECTION = 2
};

enum class OutBufDoneCaller : int32_t { TERM_CALLER = 0, POST_PROCESSOR = 1 };

struct resolution_t {
  uint32_t width;
  uint32_t height;
};

// Geometry of one frame in memory. A planar frame's planes follow each other every
// stride * num_scanlines bytes.
struct frame_params_t {
  resolution_t res;
  uint32_t stride;         // bytes from the start of one row to the next
  uint32_t num_scanlines;  // rows reserved per plane, at least res.height
  tarvo_format_t format;
};

// A scaling request for one axis.
struct scale_params_t {
  uint32_t in_dim;
  uint32_t desired_out_dim;
  ScaleDirection direction;
};

// What a line scaler needs of its input.
struct line_requirements_t {
  int32_t num_lines;          // lines per push
  uint32_t stride_alignment;  // alignment in bytes of the input line stride
};

// What a stage needs of a frame buffer; both fields are powers of two.
struct buffer_requirements_t {
  uint32_t stride_alignment;
  uint32_t num_scanlines_alignment;
};

// The host's output-buffer-done callback, its context and who is to call it. `caller` is
// written by the host's thread (Controller) and possibly by the post-processor's worker, so it
// is atomic with release/acquire order.
struct out_buf_done_clbk_info_t {
  std::atomic<OutBufDoneCaller> caller{OutBufDoneCaller::TERM_CALLER};
  void* clbk_ctx = nullptr;
  fp_tarvo_out_buf_done clbk = nullptr;

  void reset() {
    caller.store(OutBufDoneCaller::TERM_CALLER, std::memory_order_release);
    clbk_ctx = nullptr;
    clbk = nullptr;
  }
};

static_assert(sizeof(std::atomic<OutBufDoneCaller>) == 4, "caller is one 32-bit value");

}  // namespace Tarvo

#endif  // TARVO_COMMON_H
