// SPDX-License-Identifier: Apache-2.0
// Strided rectangle copy, exported with C linkage for other code on the DSP.
#ifndef TARVO_UTILS_OPT_MEM_CORVA_OPT_MEM_H
#define TARVO_UTILS_OPT_MEM_CORVA_OPT_MEM_H

#include <stddef.h>

#include "tarvo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Copies `height` rows of `width` bytes: row r goes from src + r * src_stride to
// dst + r * dst_stride. The result is that of a plain row-by-row byte copy; the bytes between
// destination rows are never written. The rectangles must not overlap; `src` is only read.
// Returns `dst`. A zero width or height copies nothing.
TARVO_API void* opt_memcpy_rect(void* dst, size_t width, size_t height, size_t dst_stride,
                                void* src, size_t src_stride);

#ifdef __cplusplus
}
#endif

#endif  // TARVO_UTILS_OPT_MEM_CORVA_OPT_MEM_H
