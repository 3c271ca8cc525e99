// SPDX-License-Identifier: Apache-2.0
// The whole-frame converter behind tarvo_convert.h: a Bayer frame already in memory becomes the
// output image that the streaming pipeline would give for it, through the same kernels and the
// same post-processing row code, band by band on the calling thread and the converter's own
// threads.
//
// How a band is computed: each participant owns a ring of RGB lines (the horizontal kernel's
// output) and computes, for every intermediate row it needs, the lines of that row's vertical
// window that its ring lacks, with the streaming path's edge clamping. A row's bytes therefore
// depend only on the frame, never on where a band starts or how many threads there are.
// Without a quarter turn every output row reads one intermediate row: the rows of a group of
// output rows are computed into a small per-participant buffer and rendered at once, while
// they are still in cache. Where an intermediate row is only a pick of its line pair's samples
// (the plain demosaic and the vertical copy) and the output has its size unturned, the row code
// reads the pair itself and no intermediate row is stored. A quarter turn reads columns of the
// whole intermediate frame: it is computed first, in bands of rows, then rendered in bands of
// output rows.
#ifndef TARVO_CONVERT_FRAME_CONVERTER_H
#define TARVO_CONVERT_FRAME_CONVERTER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "convert/deep_rows.h"
#include "convert/worker_team.h"
#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar_structures.h"
#include "line_scalers/bayer_to_rgb_planar/line_buffer.h"
#include "post_proc/rgb_planar/rgb_planar_processor.h"
#include "status_log.h"
#include "tarvo_common.h"
#include "tarvo_convert.h"
#include "utils/aligned_buffer.h"

namespace Tarvo {

class FrameConverter {
 public:
  // Threads a configuration may ask for.
  static constexpr uint32_t kMaxThreads = 256;
  // Intermediate rows a participant holds for one group of output rows.
  static constexpr uint32_t kGroupRows = 16;
  // Line pairs ahead of the one being read whose lines are prefetched. At one thread, 1080p
  // packed to 960x540, 480x270, 240x135: none 302/214/201 us, 1 pair 243/151/118, 2 pairs
  // 224/144/117, 4 pairs 222/152/128, 8 pairs 216/166/159 (medians of four interleaved rounds).
  static constexpr int64_t kPrefetchPairs = 2;

  // A TARVO_STATUS_* code; on success `out` holds the new converter with its threads running.
  static int32_t create(const tarvo_converter_config_t& config,
                        std::unique_ptr<FrameConverter>& out);
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // What create() would answer for `config` before it allocates: TARVO_STATUS_OK, or the
  // refusal with its sentence in `log` (the streaming path's sentence for the same request).
  static int32_t explain(const tarvo_converter_config_t& config, StatusLog& log);
  // The intermediate frame that the fixed factors give for one orientation, as create() picks
  // it: TARVO_STATUS_OK with `mid` written, or TARVO_STATUS_BAD_SIZE,
  // TARVO_STATUS_SIZE_OVERFLOW or TARVO_STATUS_UNREACHABLE_SIZE.
  static int32_t intermediate_size(uint32_t in_width, uint32_t in_height, uint32_t out_width,
                                   uint32_t out_height, resolution_t& mid);

  size_t output_size() const { return output_size_; }
  // The intermediate frame of rotations 0 and 180 (orientation 0) or 90 and 270 (1); a zero
  // size when that orientation is not reachable.
  resolution_t intermediate(int orientation) const {
    return orient_[orientation].reachable ? orient_[orientation].inter.res : resolution_t{0, 0};
  }
  // A TARVO_STATUS_* code; nothing is written to `out` unless it is TARVO_STATUS_OK.
  int32_t run(const uint8_t* bayer, size_t stride, uint32_t rotation_degrees, uint8_t* out,
              size_t out_size);
  // The same over 16-bit samples of `bits` (9 to 16) bits, `stride` bytes apart: each line pair
  // is reduced to 8 bits (deep_rows.h) as it is staged.
  int32_t run_deep(const void* samples, size_t stride, uint32_t bits, uint32_t rotation_degrees,
                   uint8_t* out, size_t out_size);
  // What run_deep would return now for the same arguments (BUSY while a run is going on), and
  // the refusal's sentence in `log`.
  int32_t explain_deep_run(const void* samples, size_t stride, uint32_t bits,
                           uint32_t rotation_degrees, const uint8_t* out, size_t out_size,
                           StatusLog& log) const;

  // Makes the post-processing row code use code path `path` (RgbPlanarProcessor's numbering)
  // for every rotation; false when the path is not built in or the processor lacks it.
  bool select_post_code_path(int path);
  // Participants of a run: the calling thread and the converter's threads.
  unsigned participants() const { return team_.workers() + 1; }
  // How many of them took at least one band in the last pass of the last run.
  unsigned participants_that_took_bands() const;
  // The converter's threads asleep, and the runs they have joined in all (see WorkerTeam).
  unsigned sleeping_threads() const { return team_.sleeping(); }
  uint64_t thread_joins() const { return team_.joins(); }

 private:
  // One of the two intermediate geometries: 0 for rotations 0 and 180, 1 (the exchanged output
  // sizes) for 90 and 270.
  struct orientation_t {
    bool reachable = false;
    frame_params_t inter{};
    const hls_bayer_to_rgb_planar_t* hls = nullptr;
    const vls_rgb_planar_t* vls = nullptr;
    // The same horizontal kernel, reading the caller's lines in place (hls_in_place).
    hls_bayer_to_rgb_planar_func_t in_place = nullptr;
    // Bytes of a line that the kernel reads: the width rounded up to its read unit.
    uint64_t line_reach = 0;
    // The plain demosaic followed by the vertical copy: an intermediate row is a pick of its
    // line pair's samples, which the row code can read from the pair itself.
    bool picks = false;
  };

  // What one participant owns. Its own cache lines: the ring's bookkeeping, written at every
  // row, would otherwise share a line with the next participant's ring, read at every row.
  struct alignas(64) scratch_t {
    LineBuffer<uint8_t> ring[3];
    AlignedBuffer<uint8_t> pair;   // a staged Bayer line pair
    AlignedBuffer<uint8_t> group;  // kGroupRows rows of each plane
    std::unique_ptr<const uint8_t*[]> window;
    // RGB lines [valid_lo, valid_hi) of the current frame are in the ring: emptied before each
    // run, kept from one band to the next (the next band of a participant's range reuses the
    // lines its windows share with the last one).
    int64_t valid_lo = 0;
    int64_t valid_hi = 0;
    // Bands this participant took in the last run; written by it alone.
    uint32_t bands = 0;
  };

  // The frame of one run, read by every participant.
  struct run_t {
    const uint8_t* bayer;
    size_t stride;
    // 0: 8-bit samples. Otherwise 16-bit samples, every pair staged and reduced by `reduce`
    // with this shift (bits - 8).
    uint32_t deep_shift;
    deep_row_func_t reduce;
    // Line pairs [0, direct_pairs) are read in place, the rest staged (see pair_at).
    int64_t direct_pairs;
    uint8_t* out;
    const orientation_t* orient;
    const RgbPlanarRows* rows;
    Rotate rot;
    // Output rows are rendered straight from the line pairs (RgbPlanarRows::render_pairs).
    bool pairs;
    int phase;  // quarter turns: 0 computes the intermediate frame, 1 renders it
    // The team's units: rows of the pass (intermediate rows in phase 0, else output rows),
    // unit_rows of them a unit, in the order that moves the rings forward (see work).
    uint32_t pass_rows;
    uint32_t unit_rows;
    // Set when a kernel refused its rows, which the geometry chosen in create rules out.
    mutable std::atomic<bool> kernel_failed;
  };

  FrameConverter() = default;
  int32_t init(const tarvo_converter_config_t& config);
  // The geometry of one orientation: TARVO_STATUS_OK (o reachable), UNREACHABLE_SIZE,
  // SIZE_OVERFLOW, or STAGE_FAILED for a built-in table that is not valid.
  static int32_t orientation_for(const frame_params_t& in_params, uint32_t out_width,
                                 uint32_t out_height, orientation_t& o);
  // Every refusal of create() that comes before an allocation; fills `orient`.
  static int32_t check(const tarvo_converter_config_t& config, StatusLog& log,
                       orientation_t (&orient)[2]);

  // The checks of a run before it starts, in the order run() makes them: a frame of bytes, or
  // of deep samples of `bits` bits (9 to 16 pass). The refusal's sentence goes to `log` when it
  // is not null.
  int32_t check_run(const void* frame, size_t stride, bool deep, uint32_t bits,
                    uint32_t rotation_degrees, const uint8_t* out, size_t out_size,
                    StatusLog* log) const;
  int32_t run_frame(const uint8_t* frame, size_t stride, bool deep, uint32_t bits,
                    uint32_t rotation_degrees, uint8_t* out, size_t out_size);
  static void work(void* ctx, unsigned participant, uint32_t begin, uint32_t end);
  // Rows [y0, y1) of the pass (see run_t::pass_rows).
  void do_band(const run_t& run, scratch_t& s, uint32_t y0, uint32_t y1) const;
  // Line pair `line` as the kernels read it, in place or staged (deep samples reduced) into
  // s.pair, its stride in `stride`; prefetches the pairs ahead.
  const uint8_t* pair_at(const run_t& run, scratch_t& s, int64_t line, uint32_t& stride) const;
  // What render_pairs asks of a band: ctx is a pair_ctx_t.
  struct pair_ctx_t {
    const FrameConverter* self;
    const run_t* run;
    scratch_t* s;
  };
  static void pair_of(void* ctx, uint32_t y, const uint8_t** line0, const uint8_t** line1);
  // Horizontal kernel of RGB line `line` into the three rows at dst (plane p at dst[p]).
  void hline(const run_t& run, scratch_t& s, int64_t line, uint8_t* const dst[3]) const;
  // Intermediate row `row` into the three rows at dst (plane p at dst + p * plane).
  void vrow(const run_t& run, scratch_t& s, uint32_t row, uint8_t* dst, size_t plane) const;
  // Runs a pass of `rows` rows on the team.
  void run_pass(uint32_t rows);

  uint32_t in_width_ = 0;
  uint32_t in_height_ = 0;
  tarvo_format_t in_format_ = TARVO_FORMAT_BAYER_BGGR;
  bool swap_rb_ = false;  // the order seen as BGGR puts red and blue in each other's planes
  uint32_t out_width_ = 0;
  uint32_t out_height_ = 0;
  size_t output_size_ = 0;
  size_t stage_stride_ = 0;  // of the staged line pair: the width rounded up to 256
  orientation_t orient_[2];
  RgbPlanarRows rows_[4];         // per rotation, for the reachable orientations
  AlignedBuffer<uint8_t> frame_;  // the intermediate frame of a quarter turn
  std::unique_ptr<scratch_t[]> scratch_;
  WorkerTeam team_;
  run_t run_{};
  alignas(64) std::atomic<bool> busy_{false};
};

}  // namespace Tarvo

#endif  // TARVO_CONVERT_FRAME_CONVERTER_H
