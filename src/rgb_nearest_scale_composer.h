// SPDX-License-Identifier: Apache-2.0
// The frame composer: owns the intermediate planar frame between the line scaler and the
// post-processor, sized once for both output orientations, binds the line scaler to the
// orientation of each frame and runs the post-processor after the frame's last lines.
#ifndef TARVO_RGB_NEAREST_SCALE_COMPOSER_H
#define TARVO_RGB_NEAREST_SCALE_COMPOSER_H

#include "composer.h"
#include "line_scaler.h"
#include "post_processor.h"
#include "tarvo_common.h"
#include "tarvo_export.h"
#include "utils/aligned_buffer.h"

namespace Tarvo {

class TARVO_API RgbNearestScaleComposer : public Composer {
 public:
  // Status of process_lines when the composer is not configured or no frame was started.
  static constexpr int kNotReady = 1;

  RgbNearestScaleComposer() = default;
  RgbNearestScaleComposer(const RgbNearestScaleComposer&) = delete;
  RgbNearestScaleComposer& operator=(const RgbNearestScaleComposer&) = delete;
  ~RgbNearestScaleComposer() override;

  // 0, or 1 when no geometry fits, the frame is empty or too large, the buffer cannot be
  // allocated or the line scaler cannot be configured.
  int config(const frame_params_t& in_params, const frame_params_t& out_params,
             LineScaler& line_scaler, PostProcessor& post_processor) override;
  int process_lines(void* dst_p, void* src_p, const process_lines_params_t& params) override;
  void term() override;

  // Read-only views for inspection.
  const frame_params_t& ls_out_params(int k) const { return ls_out_params_[k]; }
  int cur_idx() const { return cur_idx_; }
  const AlignedBuffer<unsigned char>& intmed_buf() const { return intmed_buf_; }

 private:
  frame_params_t in_params_{};
  int cur_idx_ = -1;
  frame_params_t ls_out_params_[2]{};
  frame_params_t out_params_{};
  line_requirements_t line_requirements_{};
  LineScaler* line_scaler_ = nullptr;
  PostProcessor* post_processor_ = nullptr;
  AlignedBuffer<unsigned char> intmed_buf_;
};

}  // namespace Tarvo

#endif  // TARVO_RGB_NEAREST_SCALE_COMPOSER_H
