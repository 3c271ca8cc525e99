// SPDX-License-Identifier: Apache-2.0
// Statuses of the pipeline's stages: the kernels, the line scaler, the post-processor and the
// converter's row code. A stage returns kStageOk or the number of the check that refused; each
// operation documents its own numbers, so one number can mean different things in two
// operations. The numbers are never OR-ed together (1 | 2 would read as 3, another check's
// meaning): a caller that runs several steps keeps the first failure (first_failure). Only the
// Controller, the composer and the converter turn them into TARVO_STATUS_* codes, through
// setup_status for the set-up operations.
#ifndef TARVO_STAGE_STATUS_H
#define TARVO_STAGE_STATUS_H

#include <cstdint>

#include "tarvo_status.h"

namespace Tarvo {

enum StageStatus : int {
  kStageOk = 0,

  // Set-up operations (the line scaler's config, the post-processor's init, the converter's
  // row tables).
  kStageRefused = 1,      // an argument, a size or a table that the operation cannot use
  kStageOutOfMemory = 2,  // one of its allocations failed
  kStageNoWindow = 3,     // line scaler config: no memory for the window pointer array

  // The plain demosaic (horizontal factor 1).
  kDemosaicInStride = 1,
  kDemosaicOutStride = 2,
  kDemosaicSrcAlign = 3,
  kDemosaicDstRAlign = 4,
  kDemosaicDstGAlign = 5,
  kDemosaicDstBAlign = 6,
  kDemosaicRowTooWide = 7,
  kDemosaicWidthRatio = 8,

  // The filtered demosaic (horizontal factors 2 and 4); 2 is not used.
  kFilterNotBayer = 1,
  kFilterInStride = 3,
  kFilterOutStride = 4,
  kFilterSrcAlign = 5,
  kFilterDstRAlign = 6,
  kFilterDstGAlign = 7,
  kFilterDstBAlign = 8,
  kFilterRowTooWide = 9,
  kFilterWidthRatio = 10,

  // The vertical filters.
  kVerticalWindow = 1,
  kVerticalInStride = 2,
  kVerticalOutStride = 3,
  kVerticalSrcAlign = 4,
  kVerticalDstRAlign = 5,
  kVerticalDstGAlign = 6,
  kVerticalDstBAlign = 7,
  kVerticalRowTooWide = 8,
  kVerticalHeightRatio = 9,

  // The post-processor's process.
  kPostNotInitialised = 1,
  kPostNullBuffer = 2,
  kPostInFormat = 3,
  kPostOutFormat = 4,
  kPostEmptyFrame = 5,
  kPostGeometry = 6,
  kPostRotation = 7,
};

// `status` if it is a failure already, else `next`: the first failure of a sequence of steps.
inline int first_failure(int status, int next) { return status != kStageOk ? status : next; }

// The TARVO_STATUS_* code of a failed set-up operation: TARVO_STATUS_OUT_OF_MEMORY for its
// allocations (kStageOutOfMemory, and kStageNoWindow of the line scaler's config when
// `window_is_memory`), TARVO_STATUS_STAGE_FAILED for anything else.
inline int32_t setup_status(int status, bool window_is_memory = false) {
  if (status == kStageOk) return TARVO_STATUS_OK;
  if (status == kStageOutOfMemory || (window_is_memory && status == kStageNoWindow)) {
    return TARVO_STATUS_OUT_OF_MEMORY;
  }
  return TARVO_STATUS_STAGE_FAILED;
}

}  // namespace Tarvo

#endif  // TARVO_STAGE_STATUS_H
