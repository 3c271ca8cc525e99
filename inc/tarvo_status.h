/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Status codes and diagnosis of the Tarvo library.
 *
 * The host callbacks of tarvo_if_app.h return nothing; a host asks here why a configuration was
 * refused or a frame was not reported. The whole-frame converter (tarvo_convert.h) returns the
 * same codes directly.
 *
 * The numeric values are part of the ABI: a code is never renumbered or reused. New codes are
 * added at the end.
 */
#ifndef TARVO_STATUS_H
#define TARVO_STATUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef TARVO_API
#if defined(__GNUC__) || defined(__clang__)
#define TARVO_API __attribute__((visibility("default")))
#else
#define TARVO_API
#endif
#endif

enum {
  TARVO_STATUS_OK = 0,
  /* The context has not been configured (or its configuration was refused). */
  TARVO_STATUS_NOT_CONFIGURED = 1,
  /* A second configuration of a context that is already configured. */
  TARVO_STATUS_ALREADY_CONFIGURED = 2,
  /* A required pointer argument was null. */
  TARVO_STATUS_NULL_ARGUMENT = 3,
  /* A width or height that is odd where it must be even, or zero. */
  TARVO_STATUS_BAD_SIZE = 4,
  /* The input format is not one of the four Bayer orders. */
  TARVO_STATUS_UNSUPPORTED_INPUT_FORMAT = 5,
  /* The output format is neither TARVO_FORMAT_RGB888 nor TARVO_FORMAT_RGB8_PLANAR. */
  TARVO_STATUS_UNSUPPORTED_OUTPUT_FORMAT = 6,
  /* No exact factor pair reaches the requested output size (the message lists what does). */
  TARVO_STATUS_UNREACHABLE_SIZE = 7,
  /* A size whose byte count does not fit the library's arithmetic or the address space. */
  TARVO_STATUS_SIZE_OVERFLOW = 8,
  /* An allocation failed. */
  TARVO_STATUS_OUT_OF_MEMORY = 9,
  /* A line pair that is not the next one of the frame (repeated, skipped or going back). */
  TARVO_STATUS_LINE_OUT_OF_ORDER = 10,
  /* A line pair refused as delivered: null or misaligned source, bad line index, wrong idx. */
  TARVO_STATUS_LINE_REFUSED = 11,
  /* An orientation that is not a multiple of 90 degrees. */
  TARVO_STATUS_ROTATION_NOT_QUARTER_TURN = 12,
  /* The orientation changed within a frame. */
  TARVO_STATUS_ROTATION_CHANGED = 13,
  /* A pipeline stage (vertical pass, post-processing, a worker thread) failed. */
  TARVO_STATUS_STAGE_FAILED = 14,
  /* A frame was abandoned: a new frame began (a call for line 0) before it was complete, or the
     context exited in the middle of it. */
  TARVO_STATUS_FRAME_ABANDONED = 15,
  /* Another call is running on the same object (for example a second concurrent run of one
     converter). */
  TARVO_STATUS_BUSY = 16,
  /* An argument other than a size or format is out of range (a stride below the width, an
     output buffer of the wrong size, a thread count above the limit). */
  TARVO_STATUS_BAD_ARGUMENT = 17
};

/* Diagnosis of one streaming context (the app context of tarvo_if_app.h). */
typedef struct tarvo_app_status {
  int32_t config_status;    /* TARVO_STATUS_OK, or why the last configuration was refused */
  int32_t frame_status;     /* outcome of the most recent frame that ended or was abandoned */
  uint64_t frames_reported; /* frames reported through out_buf_done */
  uint64_t frames_dropped;  /* frames that ended or were abandoned without a report */
} tarvo_app_status_t;

/* Fills *status_p for the context. Returns 0, or TARVO_STATUS_NULL_ARGUMENT when an argument is
   null. Called on the host's thread between callbacks of the same context. */
TARVO_API int32_t tarvo_app_get_status(void* app_context_p, tarvo_app_status_t* status_p);

/* One sentence on the last refusal or failure on this context ("" when there was none), e.g. the
   reachable widths and heights for an unreachable size, or "line 202 arrived after line 198".
   The text belongs to the context and stays valid until the next call on it. A null context
   gives "". */
TARVO_API const char* tarvo_app_status_message(void* app_context_p);

/* A fixed short text for every status code; "unknown status" for anything else. The text is
   static: never freed, valid for the life of the process. */
TARVO_API const char* tarvo_status_text(int32_t status);

#ifdef __cplusplus
}
#endif

#endif /* TARVO_STATUS_H */
