/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Whole-frame converter of the Tarvo library.
 *
 * For Bayer frames that are already in memory (training data, recordings, simulations): the same
 * output bytes as a frame delivered through the streaming entry points of tarvo_if_app.h, without
 * the per-line hand-over, on the calling thread or on the converter's own threads.
 *
 * Statuses are the TARVO_STATUS_* codes of tarvo_status.h; tarvo_status_text() names them.
 *
 * Code paths: the kernels take the widest vector code that the processor runs (AVX-512 VBMI,
 * AVX2, else 16-byte vectors), chosen at run time, with the same bytes on every path. The
 * environment variable TARVO_ISA=avx512|avx2|sse2|generic, read once per process, names the
 * widest path the library may use (for tests and comparisons); any other value, or none, allows
 * every path. See docs/converter.md.
 */
#ifndef TARVO_CONVERT_H
#define TARVO_CONVERT_H

#include <stddef.h>
#include <stdint.h>

#include "tarvo_if_app.h"
#include "tarvo_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One colour's white balance, the record of the post-processing stage: a sample v becomes
   min(((max(v - sub, 0) * gain) >> shift) + add, 255) (a shift of 32 or more leaves 0 + add),
   and that value is then looked up in the colour's gamma table. */
typedef struct tarvo_white_balance {
  uint8_t sub, add, gain, shift;
} tarvo_white_balance_t;

/* The pipeline's built-in tables: what the streaming path always applies, and what
   tarvo_converter_create takes for a NULL white_balance or gamma. For hosts, tools and tests
   that need the same colours without keeping a copy of the tables. Any thread; no state. */

/* Stores the three built-in records (red, green, blue) in wb[0..2]. A null wb does nothing. */
TARVO_API void tarvo_default_white_balance(tarvo_white_balance_t wb[3]);

/* Stores the three built-in gamma tables (red, green, blue, 256 bytes each, one after
   another) in gamma[0..767]. A null gamma does nothing. */
TARVO_API void tarvo_default_gamma(uint8_t gamma[768]);

/* What tarvo_converter_create is asked for. Read during the call only: the converter copies
   what it needs, so the record and the tables it points at may be freed afterwards. */
typedef struct tarvo_converter_config {
  /* Bayer samples per line and lines per frame: both even and non-zero (TARVO_STATUS_BAD_SIZE),
     at most 2^30 (TARVO_STATUS_SIZE_OVERFLOW), as on the streaming path. */
  uint32_t in_width, in_height;
  /* TARVO_FORMAT_BAYER_BGGR ... TARVO_FORMAT_BAYER_GBRG, else
     TARVO_STATUS_UNSUPPORTED_INPUT_FORMAT. */
  tarvo_format_t in_format;
  /* The output image: non-zero (TARVO_STATUS_BAD_SIZE). The intermediate frame is the smallest
     size that the fixed factors reach at or above it (from (out_width, out_height) at 0 and
     180 degrees, from (out_height, out_width) at 90 and 270), as the streaming path chooses it,
     then resized to exactly this. At least one of the two orientations must be reachable
     (TARVO_STATUS_UNREACHABLE_SIZE); 3 * out_width * out_height must fit the address space
     (TARVO_STATUS_SIZE_OVERFLOW). */
  uint32_t out_width, out_height;
  /* TARVO_FORMAT_RGB888 (rows of 3 * out_width bytes, R G B per pixel, no padding) or
     TARVO_FORMAT_RGB8_PLANAR (three packed planes of out_width x out_height bytes: red, green,
     blue), else TARVO_STATUS_UNSUPPORTED_OUTPUT_FORMAT. */
  tarvo_format_t out_format;
  /* 3 records (red, green, blue), or NULL: the pipeline's built-in ones. Copied. */
  const tarvo_white_balance_t* white_balance;
  /* 3 x 256 bytes (the red, green and blue tables one after another), or NULL: the built-in
     tables. Copied. */
  const uint8_t* gamma;
  /* 0: one thread per processor the process may run on (its affinity mask); 1: the calling
     thread only; N: the calling thread and N - 1 threads of the converter. At most 256
     (TARVO_STATUS_BAD_ARGUMENT). */
  uint32_t num_threads;
} tarvo_converter_config_t;

/* A converter: its tables, buffers and threads. Opaque; owned by whoever created it until
   tarvo_converter_destroy. */
typedef struct tarvo_converter tarvo_converter_t;

/* Creates a converter for `config` and stores it in *converter_pp. Any thread may call it. The
   converter's threads (num_threads - 1 of them) start here and sleep in the kernel until a
   run; an idle converter uses no processor time. Returns TARVO_STATUS_OK, or without touching
   *converter_pp: TARVO_STATUS_NULL_ARGUMENT (config or converter_pp null), the statuses of the
   fields above, TARVO_STATUS_OUT_OF_MEMORY, or TARVO_STATUS_STAGE_FAILED (a thread could not be
   started). */
TARVO_API int32_t tarvo_converter_create(const tarvo_converter_config_t* config,
                                         tarvo_converter_t** converter_pp);

/* The bytes of one output image, 3 * out_width * out_height; 0 for a null converter. */
TARVO_API size_t tarvo_converter_output_size(const tarvo_converter_t* converter);

/* Converts one frame. `bayer` points at its first sample; line y starts at bayer + y * stride
   (stride >= in_width, any value and any alignment of bayer: the converter stages what its
   kernels need). Only the stride * (in_height - 1) + in_width bytes of the frame are read.
   `rotation_degrees` turns the image clockwise: taken modulo 360 as the unsigned value it is,
   the streaming path's rule, then a multiple of 90. `out`
   (any alignment) receives output_size() bytes, laid out as the streaming path writes them;
   out_size may be larger, the bytes past the image are left alone.

   The bytes equal, for every configuration and rotation that the streaming entry points
   accept, what a frame delivered through them gives; with custom tables they follow the
   formula above. They do not depend on the number of threads.

   Called from any thread; the frame and out are borrowed for the call. One run at a time per
   converter: a second call while one runs returns TARVO_STATUS_BUSY; separate converters run
   in parallel. Returns TARVO_STATUS_OK, or, with nothing written to out:
   TARVO_STATUS_NULL_ARGUMENT (converter, bayer or out null), TARVO_STATUS_BAD_ARGUMENT (stride
   below in_width, out_size below the image), TARVO_STATUS_SIZE_OVERFLOW (the frame does not
   fit the address space), TARVO_STATUS_ROTATION_NOT_QUARTER_TURN,
   TARVO_STATUS_UNREACHABLE_SIZE (the rotation's orientation is not reachable, e.g. 90 degrees
   for 1920x1080 to 960x540) or TARVO_STATUS_BUSY. TARVO_STATUS_STAGE_FAILED (a kernel refused
   its rows, which the sizes chosen in create rule out) reports a frame that was only partly
   written. */
TARVO_API int32_t tarvo_converter_run(tarvo_converter_t* converter, const uint8_t* bayer,
                                      size_t stride, uint32_t rotation_degrees, uint8_t* out,
                                      size_t out_size);

/* A frame of deep samples (9 to 16 bits in 16-bit containers: sensor dumps, 16-bit mosaics in
   memory), for tarvo_converter_run_deep. Read during the call only; the caller owns the
   record and the samples. */
typedef struct tarvo_deep_frame {
  /* Sample 0 of line 0: in_width samples of 2 bytes each per line, in the byte order of the
     processor that runs the library (little-endian on x86 and AArch64). Any alignment, even an
     odd address. */
  const void* samples;
  /* Bytes from the start of one line to the next: at least 2 * in_width, any value (odd ones
     too). Only stride * (in_height - 1) + 2 * in_width bytes are read. */
  size_t stride;
  /* Bits per sample, 9 to 16. A sample v becomes min(v >> (bits - 8), 255) before the
     conversion: its top eight bits, and any value at or above 2^bits (stray high bits in the
     container) counts as 2^bits - 1, so it gives 255. This is the rule of the host tool's
     readers for deep dumps and 16-bit PGMs, and of the Python binding's bits=. */
  uint32_t bits;
} tarvo_deep_frame_t;

/* Converts one frame of deep samples. The output bytes equal those of tarvo_converter_run on
   the 8-bit frame that the rule of tarvo_deep_frame_t.bits makes of it (with that frame's own
   bytes, whatever its stride), for every configuration and rotation. The converter's threads
   reduce the lines two at a time as they read them, so the deep frame is read once and no
   8-bit copy of it is made.

   Called from any thread; the frame and out are borrowed for the call. One run at a time per
   converter, deep or not (TARVO_STATUS_BUSY). Returns TARVO_STATUS_OK, or, with nothing
   written to out: TARVO_STATUS_NULL_ARGUMENT (converter, frame, frame->samples or out null),
   TARVO_STATUS_BAD_ARGUMENT (bits outside 9 to 16, a stride below 2 * in_width, out_size below
   the image), TARVO_STATUS_SIZE_OVERFLOW (the frame does not fit the address space),
   TARVO_STATUS_ROTATION_NOT_QUARTER_TURN, TARVO_STATUS_UNREACHABLE_SIZE or TARVO_STATUS_BUSY;
   TARVO_STATUS_STAGE_FAILED as for tarvo_converter_run. tarvo_converter_explain_deep_run says
   why in a sentence. */
TARVO_API int32_t tarvo_converter_run_deep(tarvo_converter_t* converter,
                                           const tarvo_deep_frame_t* frame,
                                           uint32_t rotation_degrees, uint8_t* out,
                                           size_t out_size);

/* The status that tarvo_converter_run_deep would return for the same arguments now, without
   running anything or touching out, and in `text` one sentence on the refusal, or "" when it
   would run (TARVO_STATUS_OK). TARVO_STATUS_BUSY is reported while a run is going on, which
   may have ended by the time the caller looks; a failing kernel (TARVO_STATUS_STAGE_FAILED)
   cannot be foreseen. The text is cut to `size` bytes and always ends with a zero byte when
   size > 0; text may be null when size is 0. The caller owns `text`. Any thread, at any time
   the converter exists. A null converter gives TARVO_STATUS_NULL_ARGUMENT and its sentence. */
TARVO_API int32_t tarvo_converter_explain_deep_run(const tarvo_converter_t* converter,
                                                   const tarvo_deep_frame_t* frame,
                                                   uint32_t rotation_degrees, const uint8_t* out,
                                                   size_t out_size, char* text, size_t size);

/* Joins the converter's threads and frees it; null does nothing. Not while a run is going on. */
TARVO_API void tarvo_converter_destroy(tarvo_converter_t* converter);

/* Queries: what the size rule gives and why a configuration would be refused, without creating
   anything. Any thread may call them at any time; they allocate nothing and keep no state. */

/* The intermediate frame of one orientation: the smallest width and the smallest height that
   the fixed factors reach at or above out_width and out_height from a Bayer frame of in_width x
   in_height (in_width / 2, 4 or 8 and in_height / 2, 4 or 8, only where the factor divides the
   side exactly), as tarvo_converter_create and the streaming configuration choose it. For the
   orientation of 90 and 270 degrees pass the output sizes exchanged. Returns TARVO_STATUS_OK with
   *mid_width and *mid_height written, or, with neither written: TARVO_STATUS_NULL_ARGUMENT (a null
   pointer), TARVO_STATUS_BAD_SIZE (an odd or zero input side, a zero output side),
   TARVO_STATUS_SIZE_OVERFLOW (a side above 2^30, or an intermediate frame beyond the address space)
   or TARVO_STATUS_UNREACHABLE_SIZE. */
TARVO_API int32_t tarvo_intermediate_size(uint32_t in_width, uint32_t in_height, uint32_t out_width,
                                          uint32_t out_height, uint32_t* mid_width,
                                          uint32_t* mid_height);

/* The status that tarvo_converter_create would return for `config` (TARVO_STATUS_OK when it
   would accept it; an allocation or a thread that fails in create cannot be foreseen), and in
   `text` one sentence on the refusal: the one that tarvo_app_status_message gives for the same
   request on the streaming path (for an unreachable size, the reachable widths and heights),
   or "" when it would accept. The text is cut to `size` bytes and always ends with a zero byte
   when size > 0; text may be null when size is 0. The caller owns `text`. A null config gives
   TARVO_STATUS_NULL_ARGUMENT and its sentence. */
TARVO_API int32_t tarvo_converter_explain(const tarvo_converter_config_t* config, char* text,
                                          size_t size);

#ifdef __cplusplus
}
#endif

#endif /* TARVO_CONVERT_H */
