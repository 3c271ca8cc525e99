/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Whole-frame converter of the Tarvo library.
 *
 * For Bayer frames that are already in memory (training data, recordings, simulations): the same
 * output bytes as a frame delivered through the streaming entry points of tarvo_if_app.h, without
 * the per-line hand-over, on the calling thread or on the converter's own threads.
 *
 * Statuses are the TARVO_STATUS_* codes of tarvo_status.h; tarvo_status_text() names them.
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

/* One colour's white balance: out = clamp(((max(in - sub, 0) + add) * gain) >> shift, 0, 255),
   the formula of the post-processing stage. */
typedef struct tarvo_white_balance {
  uint8_t sub, add, gain, shift;
} tarvo_white_balance_t;

typedef struct tarvo_converter_config {
  uint32_t in_width, in_height;               /* Bayer samples per line and lines, both even */
  tarvo_format_t in_format;                   /* TARVO_FORMAT_BAYER_BGGR ... TARVO_FORMAT_BAYER_GBRG */
  uint32_t out_width, out_height;             /* the output image */
  tarvo_format_t out_format;                  /* TARVO_FORMAT_RGB888 or TARVO_FORMAT_RGB8_PLANAR */
  const tarvo_white_balance_t* white_balance; /* 3 records (red, green, blue), or NULL: built-in */
  const uint8_t* gamma;                       /* 3 x 256 bytes (red, green, blue), or NULL: built-in */
  uint32_t num_threads; /* 0: one per processor the process may use; 1: the calling thread only */
} tarvo_converter_config_t;

typedef struct tarvo_converter tarvo_converter_t;

TARVO_API int32_t tarvo_converter_create(const tarvo_converter_config_t* config,
                                         tarvo_converter_t** converter_pp);
/* 3 * out_width * out_height; 0 for a null converter. */
TARVO_API size_t tarvo_converter_output_size(const tarvo_converter_t* converter);
TARVO_API int32_t tarvo_converter_run(tarvo_converter_t* converter, const uint8_t* bayer,
                                      size_t stride, uint32_t rotation_degrees, uint8_t* out,
                                      size_t out_size);
/* Joins the converter's threads and frees it; null does nothing. */
TARVO_API void tarvo_converter_destroy(tarvo_converter_t* converter);

#ifdef __cplusplus
}
#endif

#endif /* TARVO_CONVERT_H */
