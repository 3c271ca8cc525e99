// SPDX-License-Identifier: Apache-2.0
// The post-processor's column tables: which source sample each output column and row reads
// under a geometry and a rotation, and the windows through which the vector paths gather a run
// of 16 columns (or, on the 64-byte path, of 64). Shared by the row kernels, the processor and the
// band renderer.
#ifndef TARVO_POST_PROC_RGB_PLANAR_COLUMN_TABLES_H
#define TARVO_POST_PROC_RGB_PLANAR_COLUMN_TABLES_H

#include <cstddef>
#include <cstdint>
#include <limits>

#include "post_proc/rgb_planar/rgb_planar_processor.h"
#include "vec_byte_lanes.h"

namespace Tarvo {

struct ColumnTables {
  typedef RgbPlanarProcessor::rows_job_t job_t;
  typedef RgbPlanarProcessor::column_tables_t tabs_t;

  // Nearest source index of output index i of n over a source extent of m: the sample under the
  // output pixel's centre, ((2i + 1) m) / (2n). Always below m. Extents near 2^32 on both sides
  // can overflow 64 bits; those take the wider product where the compiler has one (elsewhere
  // the frame-size limit keeps both extents far below that).
  static uint64_t nearest(uint64_t i, uint64_t m, uint64_t n) {
    const uint64_t a = 2 * i + 1;
#ifdef __SIZEOF_INT128__
    if (a > std::numeric_limits<uint64_t>::max() / m) {
      return static_cast<uint64_t>((static_cast<unsigned __int128>(a) * m) / (2 * n));
    }
#endif
    return (a * m) / (2 * n);
  }

  // The start of the window of kSpan bytes that holds the `count` offsets `at` (1 or more) of
  // a source row of in_w samples: the kSpan bytes from the lowest offset on, moved down to end
  // within the row. False when the highest offset lies beyond them, or the row has fewer than
  // kSpan samples.
  template <uint32_t kSpan>
  static bool window_start(const size_t* at, uint32_t count, uint32_t in_w, size_t& start) {
    if (in_w < kSpan) return false;
    size_t low = at[0];
    size_t high = low;
    for (uint32_t j = 1; j < count; ++j) {
      low = at[j] < low ? at[j] : low;
      high = at[j] > high ? at[j] : high;
    }
    start = low < in_w - kSpan ? low : in_w - kSpan;
    return high - start < kSpan;
  }

  // The window of 16 offsets `at` into a source row of in_w samples (window_start's, 32 bytes).
  // Stores its start in `base` and each offset's index in its first and second 16 bytes in lo
  // and hi (kPpNoByte in the other), or returns false, storing nothing, when there is none (as
  // in a row under 32 samples).
  static bool window_of(const size_t* at, uint32_t in_w, size_t& base, uint8_t* lo, uint8_t* hi) {
    size_t start;
    if (!window_start<32>(at, 16, in_w, start)) return false;
    base = start;
    for (uint32_t j = 0; j < 16; ++j) {
      const uint8_t k = static_cast<uint8_t>(at[j] - start);
      lo[j] = k < 16 ? k : kPpNoByte;
      hi[j] = k < 16 ? kPpNoByte : static_cast<uint8_t>(k - 16);
    }
    return true;
  }

  // Fills the windows of the first n columns of `tabs`, whose offsets lie in a source row of in_w
  // samples: each whole run of 16 columns gets the window of its offsets where there is one, and
  // each run of 64 columns (the last one may be partial: the vector that ends a row) its
  // 128-byte window where there is one, index 0 for the columns past a partial run.
  static void set_windows(tabs_t& tabs, uint32_t n, uint32_t in_w) {
    for (uint32_t j0 = 0; j0 < n; j0 += 16) {
      uint32_t& win = tabs.win[j0 / 16];
      size_t base;
      win =
          n - j0 >= 16 && window_of(tabs.cols + j0, in_w, base, tabs.win_lo + j0, tabs.win_hi + j0)
              ? static_cast<uint32_t>(base)
              : tabs_t::kNoWindow;
    }
    for (uint32_t j0 = 0; j0 < n; j0 += 64) {
      uint32_t& wide = tabs.wide[j0 / 64];
      const uint32_t count = n - j0 < 64 ? n - j0 : 64;
      size_t base;
      if (!window_start<128>(tabs.cols + j0, count, in_w, base)) {
        wide = tabs_t::kNoWindow;
        continue;
      }
      wide = static_cast<uint32_t>(base);
      for (uint32_t j = 0; j < 64; ++j) {
        tabs.wide_idx[j0 + j] = j < count ? static_cast<uint8_t>(tabs.cols[j0 + j] - base) : 0;
      }
    }
  }

  // The column tables of output columns [x0, x0 + n) of out_w under the job's geometry and
  // rotation: each column's offset within a plane, and the windows of its runs.
  static void set_columns(tabs_t& tabs, uint32_t x0, uint32_t n, uint32_t out_w, const job_t& job) {
    const bool quarter = job.rot == Rotate::CW_90 || job.rot == Rotate::CW_270;
    // Source extent along the output's x axis.
    const uint64_t src_w = quarter ? job.in_h : job.in_w;
    for (uint32_t i = 0; i < n; ++i) {
      const size_t sx = static_cast<size_t>(nearest(x0 + i, src_w, out_w));
      switch (job.rot) {
        case Rotate::NONE:
          tabs.cols[i] = sx;
          break;
        case Rotate::CW_90:
          tabs.cols[i] = (job.in_h - 1 - sx) * job.in_stride;
          break;
        case Rotate::CW_180:
          tabs.cols[i] = job.in_w - 1 - sx;
          break;
        default:  // CW_270
          tabs.cols[i] = sx * job.in_stride;
          break;
      }
    }
    // A quarter turn's columns walk down the source: no run has a window.
    set_windows(tabs, n, quarter ? 0 : job.in_w);
  }

  // Offset within a plane contributed by an output row whose source row along the output's y
  // axis is sy.
  static size_t row_offset(const job_t& job, uint64_t sy) {
    switch (job.rot) {
      case Rotate::NONE:
        return (static_cast<size_t>(sy) - job.src_row0) * job.in_stride;
      case Rotate::CW_90:
        return static_cast<size_t>(sy);
      case Rotate::CW_180:
        return (job.in_h - 1 - static_cast<size_t>(sy) - job.src_row0) * job.in_stride;
      default:  // CW_270
        return job.in_w - 1 - static_cast<size_t>(sy);
    }
  }
};

}  // namespace Tarvo

#endif  // TARVO_POST_PROC_RGB_PLANAR_COLUMN_TABLES_H
