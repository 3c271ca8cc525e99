// SPDX-License-Identifier: Apache-2.0
// Scalar model of the planar RGB post-processor: white balance, gamma, rotation by quarter
// turns and nearest-neighbour resize, pixel by pixel from the formulas.
#ifndef TARVO_TESTS_REFERENCE_POST_PROC_REF_H
#define TARVO_TESTS_REFERENCE_POST_PROC_REF_H

#include <cstddef>
#include <cstdint>

#include "post_proc/gamma_correction.h"
#include "post_proc/white_balance.h"
#include "tarvo_common.h"

namespace tarvo_ref {

// One sample through white balance then gamma.
uint8_t wb_gamma(uint8_t v, const Tarvo::white_balance_params_t& wb,
                 const Tarvo::gamma_correction_params_t& gamma);

// Bytes spanned by a planar input frame (three planes of stride x num_scanlines).
size_t planar_frame_size(const Tarvo::frame_params_t& in);
// Bytes spanned by an output image: three planes of stride x num_scanlines for
// TARVO_FORMAT_RGB8_PLANAR, height rows of 3 x stride bytes for TARVO_FORMAT_RGB888.
size_t output_frame_size(const Tarvo::frame_params_t& out);

// Writes the output pixels of `out` into `dst` (bytes between and after the visible pixels are
// left alone) from the planar frame `src` described by `in`, rotated clockwise by
// `orientation_degrees`, with one white-balance record and gamma table per plane. Returns
// false and writes nothing when the formats or the angle are not supported or a size is 0.
bool post_proc(uint8_t* dst, const uint8_t* src, const Tarvo::frame_params_t& in,
               const Tarvo::frame_params_t& out, int orientation_degrees,
               const Tarvo::white_balance_params_t wb[3],
               const Tarvo::gamma_correction_params_t gamma[3]);

}  // namespace tarvo_ref

#endif  // TARVO_TESTS_REFERENCE_POST_PROC_REF_H
