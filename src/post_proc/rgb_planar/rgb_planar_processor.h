// SPDX-License-Identifier: Apache-2.0
// Post-processor of planar RGB frames: white balance, gamma, rotation by quarter turns and
// nearest-neighbour resize into the host's output buffer, which it then reports as done.
#ifndef TARVO_POST_PROC_RGB_PLANAR_PROCESSOR_H
#define TARVO_POST_PROC_RGB_PLANAR_PROCESSOR_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "output_rows.h"
#include "post_proc/frame_transforms.h"
#include "post_proc/gamma_correction.h"
#include "post_proc/tarvo_postproc_export.h"
#include "post_proc/white_balance.h"
#include "post_processor.h"
#include "tarvo_common.h"

// Members of the exported class that stay internal to the library.
#if defined(__GNUC__) || defined(__clang__)
#define TARVO_POSTPROC_LOCAL __attribute__((visibility("hidden")))
#else
#define TARVO_POSTPROC_LOCAL
#endif

class ThreadPool;

namespace Tarvo {

class RgbPlanarRows;

class TARVO_POSTPROC_API RgbPlanarProcessor : public PostProcessor, public OutputRows {
 public:
  static constexpr int kNumPlanes = 3;
  // Output columns whose source offsets are tabulated at once; wider rows go in chunks.
  static constexpr uint32_t kColumnChunk = 1024;
  // Columns per chunk under a quarter turn: each output column walks down the source, so a
  // narrow chunk keeps the source rows it touches in cache from one output row (or tile of 16
  // rows) to the next. Fewer, wider chunks hand the worker fewer jobs: 128 ran the vector
  // paths' tiles faster than 64 and the scalar loops as fast.
  static constexpr uint32_t kQuarterTurnChunk = 128;
  // Code paths of the row kernels, all giving the same bytes: 0 the scalar loops of every
  // machine, 1 16-byte vectors (built where the compiler has byte shuffles: SSE4.1, NEON), 2
  // 32-byte vectors on x86 processors with AVX2 (built by an optimising GCC, taken when the
  // processor has AVX2), 3 64-byte vectors with AVX-512 VBMI byte permutes (lut_avx512.h). A
  // new processor takes the highest path that it can run and TARVO_ISA allows (vec_isa.h).
  static constexpr int kCodePaths = 4;

  RgbPlanarProcessor();
  RgbPlanarProcessor(const RgbPlanarProcessor&) = delete;
  RgbPlanarProcessor& operator=(const RgbPlanarProcessor&) = delete;

  // `wb_params` and `gamma_params` point at one record per plane (red, green, blue); they are
  // copied. The pool and the callback record are borrowed until term(). Returns 0, 1 for a
  // null pool or tables, 2 when the column tables cannot be allocated.
  int init(ThreadPool* threadpool, out_buf_done_clbk_info_t& clbk_info,
           const white_balance_params_t* wb_params, const gamma_correction_params_t* gamma_params);

  buffer_requirements_t get_in_buffer_requirements() const override;
  buffer_requirements_t get_out_buffer_requirements() const override;
  // Reads the planar frame `src` (`in_params`) once the pool's worker is idle, writes the
  // output image to `dst` (`out_params`), reports it to the host and marks the report as
  // taken over. Returns 0, or non-zero without touching `dst` or the host on bad arguments.
  int process(void* dst, void* src, const frame_params_t& in_params,
              const frame_params_t& out_params, const process_params_t& params) override;
  void term() override;
  ~RgbPlanarProcessor() override;

  // Makes process() use code path `path`. Returns false, keeping the current path, when that
  // path is not built in or the processor cannot run it.
  TARVO_POSTPROC_LOCAL bool select_code_path(int path);

  // The output written row by row (OutputRows), as the frame's intermediate rows become final
  // (the streaming path's output policy `rows`), on the calling thread only; the bytes are those
  // of process(). prepare_rows builds, at configuration, the column tables of every chunk of
  // every rotation, and fails (1) before init. The rows take the highest code path, as a new
  // processor does. finish_rows also refuses (1) a null buffer.
  int prepare_rows(const frame_params_t& upright, const frame_params_t& turned,
                   const frame_params_t& out) override;
  void begin_rows(void* dst, int32_t orientation_degrees) override;
  void render_final_rows(void* dst, const void* src, uint32_t final_rows) override;
  int finish_rows(void* dst, const void* src) override;

 private:
  friend struct ColumnTables;
  friend struct RowKernels;
  friend class RgbPlanarRows;
  struct rows_job_t;
  typedef void (*render_fn_t)(const rows_job_t& job);

  // Source offsets of the output columns of one chunk. Without a quarter turn each run of 16
  // columns also gets a 32-byte window of the source row that holds all its samples, where
  // one exists: the vector paths then gather the run by two byte shuffles.
  struct column_tables_t {
    // Marks a run whose samples span more than a window.
    static constexpr uint32_t kNoWindow = 0xffffffffu;
    // Offset within a plane of each column's sample.
    size_t cols[kColumnChunk];
    // Per run of 16 columns: offset within the source row of its window, or kNoWindow.
    uint32_t win[kColumnChunk / 16];
    // Per column: the sample's index in the window's first and second 16 bytes, kPpNoByte
    // (0x80) in the other.
    uint8_t win_lo[kColumnChunk];
    uint8_t win_hi[kColumnChunk];
    // Per run of 64 columns: offset within the source row of a 128-byte window that holds all
    // its samples, or kNoWindow (the 64-byte path gathers such a run by one two-register byte
    // permute).
    uint32_t wide[kColumnChunk / 64];
    // Per column of a run with a 128-byte window: the sample's index in it (0 to 127).
    uint8_t wide_idx[kColumnChunk];
  };

  // Output rows [y_begin, y_end) of the columns [x0, x0 + n) whose source offsets are in
  // `tabs`, rendered by `render`. The calling thread and the pool's worker each render one band
  // of a chunk.
  struct rows_job_t {
    const uint8_t* src;
    uint8_t* dst;
    const uint8_t (*lut)[kGammaLutSize];
    const column_tables_t* tabs;
    render_fn_t render;
    size_t in_stride;
    size_t in_plane;
    size_t out_stride;
    size_t out_plane;
    uint64_t src_h;  // source extent along the output's y axis
    // Source row (of the frame's own row numbering) that `src` holds; rows are reached at
    // (row - src_row0) * in_stride. 0 when src is the whole frame.
    size_t src_row0;
    uint32_t in_w;
    uint32_t in_h;
    uint32_t out_h;
    uint32_t x0;
    uint32_t n;
    uint32_t y_begin;
    uint32_t y_end;
    Rotate rot;
    bool planar_out;
    // Rows straight from Bayer line pairs (RgbPlanarRows::render_pairs): row y's pair, and
    // whether red and blue exchange planes.
    void (*pair_of)(void* ctx, uint32_t y, const uint8_t** line0, const uint8_t** line1);
    void* pair_ctx;
    bool swap_rb;
    // Whole vectors of the output go by streaming stores (the vector paths, without a quarter
    // turn), and the render ends with a fence that orders them.
    bool stream_out;
  };

  // 0 when the planar frame `in` turned by `rot` can be written into `out` (planar or
  // interleaved) within the buffers both describe; else what process() returns for it: 3 for
  // the input's format, 4 for the output's, 5 for an empty side, 6 for a buffer too small for
  // the rows and planes it addresses (or larger than pointer differences span), 7 for the
  // rotation.
  TARVO_POSTPROC_LOCAL static int check_geometry(const frame_params_t& in,
                                                 const frame_params_t& out, Rotate rot);
  TARVO_POSTPROC_LOCAL static void render_rows_job(void* args);
  // Tells the host that `dst` holds the frame and marks the report as taken over.
  TARVO_POSTPROC_LOCAL void report(void* dst);
  // Renders the job's rows, the lower band from row `mid` on by the pool's worker when it
  // takes it, and returns once both bands are done.
  TARVO_POSTPROC_LOCAL void render_with_worker(rows_job_t& job, uint32_t mid);

  ThreadPool* threadpool_;
  out_buf_done_clbk_info_t* clbk_info_;
  white_balance_params_t wb_params_[kNumPlanes];
  gamma_correction_params_t gamma_params_[kNumPlanes];
  // White balance followed by gamma, per plane.
  uint8_t lut_[kNumPlanes][kGammaLutSize];
  // The current chunk's column tables, owned; allocated once by init, kept until destruction
  // (term() frees them too, so that a terminated processor holds no memory).
  std::unique_ptr<column_tables_t> tabs_;
  // Row renderers of the selected code path: same-size unrotated output, and the rest.
  render_fn_t render_identity_;
  render_fn_t render_resize_;
  // The band handed to the pool's worker; untouched by the calling thread while it runs.
  rows_job_t worker_job_;
  // Row-by-row output: one renderer per rotation (indexed by Rotate), owned, built by
  // prepare_rows; the open frame's renderer (borrowed from them), its buffer (null once a call
  // brought another one) and its units [rows_lo_, rows_hi_) not yet rendered.
  std::unique_ptr<RgbPlanarRows> rows_[4];
  const RgbPlanarRows* frame_rows_;
  void* rows_dst_;
  uint32_t rows_lo_;
  uint32_t rows_hi_;
};

// The post-processor's row code for a caller that holds the intermediate frame itself and
// renders the output in bands of rows, on several threads at once (the whole-frame converter).
// One object serves one geometry and one rotation. init() builds every column table, so that
// render() allocates nothing and only reads the object: any number of threads may render
// disjoint bands of the same output at the same time. The bytes are those of
// RgbPlanarProcessor::process with the same tables.
class TARVO_POSTPROC_API RgbPlanarRows {
 public:
  RgbPlanarRows();
  ~RgbPlanarRows();
  RgbPlanarRows(const RgbPlanarRows&) = delete;
  RgbPlanarRows& operator=(const RgbPlanarRows&) = delete;

  // The per-plane tables of white balance followed by gamma, as process() applies them.
  static void make_luts(const white_balance_params_t* wb, const gamma_correction_params_t* gamma,
                        uint8_t (*lut)[kGammaLutSize]);

  // Prepares the output `out` (stride in pixels; planar planes num_scanlines rows apart) from
  // planar frames of the geometry `in` turned clockwise by `rot`, with the tables `lut` (three
  // of them, copied), on the highest code path the processor runs. 0; 1 for a bad geometry or
  // rotation; 2 when the column tables cannot be allocated.
  int init(const frame_params_t& in, const frame_params_t& out, Rotate rot,
           const uint8_t (*lut)[kGammaLutSize]);
  // Makes render() use code path `path` (numbered as RgbPlanarProcessor's). False, keeping the
  // current path, when it is not built in or the processor cannot run it.
  bool select_code_path(int path);
  // With `on`, render() writes the output's whole vectors by streaming stores, which write a
  // line without reading it first and leave it out of the caches: for an output that is cold
  // and larger than the caches would usefully hold. The bytes are the same. Off after init().
  void stream_output(bool on) { base_.stream_out = on; }

  // The source row (of the frame's row numbering) that output row y reads; only without a
  // quarter turn, where every output row reads one source row.
  uint32_t source_row(uint32_t y) const;
  // Output rows [y_begin, y_end) into dst from the planar frame at src, which holds the
  // frame's rows from src_row0 on (a band of rows, planes in_plane_rows rows apart, or the whole
  // frame with src_row0 0 and in_plane_rows its num_scanlines). The rows read must be there.
  void render(const uint8_t* src, size_t src_row0, size_t in_plane_rows, uint8_t* dst,
              uint32_t y_begin, uint32_t y_end) const;

  // Row y of the output reads a line pair of a Bayer frame: *line0 and *line1 receive its first
  // and second line seen as BGGR, each at least twice the output's width in bytes.
  typedef void (*pair_fn_t)(void* ctx, uint32_t y, const uint8_t** line0, const uint8_t** line1);
  // True when render_pairs can serve this geometry: same size, no turn.
  bool renders_pairs() const { return identity_; }
  // Output rows [y_begin, y_end) into dst, each straight from its Bayer line pair (from
  // pair_of(ctx, y, ...), called in order of y on this thread), as render() gives them from the
  // plain demosaic's rows of those pairs; `swap_rb`: the pairs' red and blue samples go to the
  // blue and red planes (RGGB and GBRG seen as BGGR). Only where renders_pairs().
  void render_pairs(pair_fn_t pair_of, void* ctx, bool swap_rb, uint8_t* dst, uint32_t y_begin,
                    uint32_t y_end) const;

  // The output in units that each read a set of whole source rows: its rows without a quarter
  // turn, its column chunks under one. The number of units, and how many source rows from the
  // top unit u needs: it reads only rows [0, rows_needed(u)). Along the units rows_needed only
  // grows (0 and 270 degrees) or only shrinks (90 and 180).
  uint32_t num_units() const { return num_units_; }
  uint32_t rows_needed(uint32_t u) const;
  // Units [u_begin, u_end) into dst from the whole planar frame at src (the geometry of init).
  void render_units(const uint8_t* src, uint8_t* dst, uint32_t u_begin, uint32_t u_end) const;

 private:
  typedef RgbPlanarProcessor::rows_job_t job_t;
  typedef RgbPlanarProcessor::column_tables_t tabs_t;
  typedef RgbPlanarProcessor::render_fn_t render_fn_t;

  job_t base_;
  bool identity_;
  uint32_t chunk_;
  uint32_t num_chunks_;
  uint32_t num_units_;
  std::unique_ptr<tabs_t[]> tabs_;
  uint8_t lut_[RgbPlanarProcessor::kNumPlanes][kGammaLutSize];
  render_fn_t render_identity_;
  render_fn_t render_resize_;
  render_fn_t render_pairs_;
};

}  // namespace Tarvo

#endif  // TARVO_POST_PROC_RGB_PLANAR_PROCESSOR_H
