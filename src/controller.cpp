// SPDX-License-Identifier: Apache-2.0
#include "controller.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "line_scalers/bayer_to_rgb_planar/bayer_to_rgb_planar.h"
#include "post_defaults.h"
#include "post_proc/gamma_correction.h"
#include "post_proc/rgb_planar/rgb_planar_processor.h"
#include "post_proc/white_balance.h"
#include "request_check.h"
#include "rgb_nearest_scale_composer.h"
#include "stage_status.h"
#include "tarvo_status.h"
#include "utils/bayer.h"
#include "utils/numeric_utils.h"
#include "utils/threading/stream_threading.h"

namespace Tarvo {
namespace {

constexpr int kNumPlanes = 3;

// Performance-vote table: two points indexed by the Bayer frame size.
constexpr int kNumPerfPoints = 2;
constexpr float kFrameSize[kNumPerfPoints] = {921600.0f, 2073600.0f};
constexpr float kPeakProclineMcps[kNumPerfPoints] = {71.0f, 80.0f};
constexpr float kPostProcMcps[kNumPerfPoints] = {18.45f, 33.09f};
constexpr float kBaseFps = 30.0f;
constexpr float kMaxFps = 480.0f;
constexpr uint64_t kBusBw = 307200000u;
constexpr int32_t kUsagePercentage = 100;

// The request as the host gave it: what no pipeline could ever turn into frames is refused
// before anything is started, by the rule the converter applies too.
int check_request(const tarvo_static_config_from_client_t& in, StatusLog& log) {
  return Tarvo::check_request({in.in_width, in.in_height, in.out_width, in.out_height,
                               in.in_pixel_format, in.out_pixel_format},
                              log);
}

// Who runs the vertical pass and the post-processing, from the environment at configuration.
int read_stream_threading(StreamThreading& policy, StatusLog& log) {
  const char* text = std::getenv(kStreamThreadingVariable);
  if (parse_stream_threading(text, policy)) return TARVO_STATUS_OK;
  log.config_refused(TARVO_STATUS_BAD_ARGUMENT, "%s is \"%.40s\"; it takes inline or worker",
                     kStreamThreadingVariable, text);
  return TARVO_STATUS_BAD_ARGUMENT;
}

// When the output is written, from the environment at configuration; rows only where the
// calling thread runs every pass.
int read_stream_output(StreamThreading threading, StreamOutput& policy, StatusLog& log) {
  const char* text = std::getenv(kStreamOutputVariable);
  if (!parse_stream_output(text, policy)) {
    log.config_refused(TARVO_STATUS_BAD_ARGUMENT, "%s is \"%.40s\"; it takes frame or rows",
                       kStreamOutputVariable, text);
    return TARVO_STATUS_BAD_ARGUMENT;
  }
  if (policy == StreamOutput::kRows && threading == StreamThreading::kWorker) {
    log.config_refused(TARVO_STATUS_BAD_ARGUMENT,
                       "%s=rows needs %s=inline: under worker the pool's thread finishes the "
                       "intermediate rows, and the calling thread would have to wait for it to "
                       "know which are final",
                       kStreamOutputVariable, kStreamThreadingVariable);
    return TARVO_STATUS_BAD_ARGUMENT;
  }
  return TARVO_STATUS_OK;
}

int init_threadpool(ThreadPool& threadpool, AlignedBuffer<unsigned char>& stack, StatusLog& log) {
  if (stack.resize(Controller::kThreadStackSize, Controller::kThreadStackAlignment) != 0) {
    log.config_refused(TARVO_STATUS_OUT_OF_MEMORY, "no memory for the worker thread's stack");
    return TARVO_STATUS_OUT_OF_MEMORY;
  }
  const int ret =
      threadpool.init(Controller::kNumThreads, stack.get(), Controller::kThreadStackSize);
  // With the stack given here the pool's own refusal (1) can only be its worker's mailbox, which
  // could not be allocated; EAGAIN and ENOMEM: the system had no memory (or no room) for one
  // more thread.
  if (ret == 1 || ret == ENOMEM || ret == EAGAIN) {
    log.config_refused(TARVO_STATUS_OUT_OF_MEMORY,
                       "no memory to start the worker thread (error %d)", ret);
    return TARVO_STATUS_OUT_OF_MEMORY;
  }
  if (ret != 0) {
    log.config_refused(TARVO_STATUS_STAGE_FAILED,
                       "the worker thread could not be started (error %d)", ret);
    return TARVO_STATUS_STAGE_FAILED;
  }
  return TARVO_STATUS_OK;
}

int alloc_init_linescaler(ThreadPool& threadpool, StreamThreading policy,
                          std::unique_ptr<LineScaler>& line_scaler, StatusLog& log) {
  std::unique_ptr<BayerToRgbPlanar> ls(new (std::nothrow) BayerToRgbPlanar());
  if (ls == nullptr) {
    log.config_refused(TARVO_STATUS_OUT_OF_MEMORY, "no memory for the line scaler");
    return TARVO_STATUS_OUT_OF_MEMORY;
  }
  if (ls->init(&threadpool, nullptr) != 0) {
    log.config_refused(TARVO_STATUS_STAGE_FAILED, "the line scaler's table is not valid");
    return TARVO_STATUS_STAGE_FAILED;
  }
  ls->set_threading(policy);
  line_scaler = std::move(ls);
  return TARVO_STATUS_OK;
}

int alloc_init_postprocessor(ThreadPool& threadpool, out_buf_done_clbk_info_t& clbk_info,
                             std::unique_ptr<PostProcessor>& post_processor, StatusLog& log) {
  gamma_correction_params_t gamma[kNumPlanes];
  default_gamma(gamma);
  white_balance_params_t wb[kNumPlanes];
  default_white_balance(wb);

  std::unique_ptr<RgbPlanarProcessor> pp(new (std::nothrow) RgbPlanarProcessor());
  if (pp == nullptr) {
    log.config_refused(TARVO_STATUS_OUT_OF_MEMORY, "no memory for the post-processor");
    return TARVO_STATUS_OUT_OF_MEMORY;
  }
  const int ret = pp->init(&threadpool, clbk_info, wb, gamma);
  if (ret != 0) {
    // 2: its column tables could not be allocated.
    const int32_t status = setup_status(ret);
    log.config_refused(status, "the post-processor could not be set up (status %d)", ret);
    return status;
  }
  post_processor = std::move(pp);
  return TARVO_STATUS_OK;
}

int alloc_init_composer(StatusLog& log, std::unique_ptr<RgbNearestScaleComposer>& composer) {
  composer.reset(new (std::nothrow) RgbNearestScaleComposer(log, Controller::kNumThreads));
  if (composer != nullptr) return TARVO_STATUS_OK;
  log.config_refused(TARVO_STATUS_OUT_OF_MEMORY, "no memory for the frame composer");
  return TARVO_STATUS_OUT_OF_MEMORY;
}

// The Bayer input frame and the requested output frame. The input's stride and its whole
// frame are computed in 64 bits; a frame that does not fit 32 bits is refused.
int config_composer(const tarvo_static_config_from_client_t& in, const line_requirements_t& lr,
                    LineScaler& line_scaler, PostProcessor& post_processor, Composer& composer,
                    uint32_t& in_stride, StatusLog& log) {
  constexpr uint64_t kMaxU32 = std::numeric_limits<uint32_t>::max();
  const uint64_t a = lr.stride_alignment;
  const uint64_t stride = align_up<uint64_t>(in.in_width, a);
  if (stride > kMaxU32 || stride * in.in_height > kMaxU32) {
    log.config_refused(TARVO_STATUS_SIZE_OVERFLOW,
                       "an input of %" PRIu32 " lines of %" PRIu64
                       " bytes does not fit 32-bit sizes",
                       in.in_height, stride);
    return TARVO_STATUS_SIZE_OVERFLOW;
  }
  const frame_params_t input{
      {in.in_width, in.in_height}, static_cast<uint32_t>(stride), in.in_height, in.in_pixel_format};
  const frame_params_t output{
      {in.out_width, in.out_height}, in.out_width, in.out_height, in.out_pixel_format};
  const int ret = composer.config(input, output, line_scaler, post_processor);
  if (ret != TARVO_STATUS_OK) return ret;
  in_stride = input.stride;
  return TARVO_STATUS_OK;
}

// Linear interpolation over the table points (from the origin below the first point,
// extrapolating beyond the last), single precision, in the table's order of operations.
float get_interpolated_target(float x, const float* framesize, const float* target, int n) {
  float p = 0.0f;
  float t = 0.0f;
  float q = framesize[0];
  float u = target[0];
  if (!(x < framesize[0])) {
    int i = 1;
    while (i < n - 1 && !(x < framesize[i])) ++i;
    p = framesize[i - 1];
    t = target[i - 1];
    q = framesize[i];
    u = target[i];
  }
  const float rise = u - t;
  const float run = x - p;
  const float scaled = rise * run;
  const float frac = scaled / (q - p);
  return t + frac;
}

void configure_streamer(const tarvo_static_config_from_client_t& in, const line_requirements_t& lr,
                        uint32_t in_stride, tarvo_static_config_from_app_t& out) {
  out.line_alignment_boundary_bytes = lr.stride_alignment;
  out.numlines_to_process = static_cast<uint32_t>(lr.num_lines);
  out.line_stride_bytes = in_stride;

  const uint32_t framesize = in.in_width * in.in_height;  // wraps like the DSP's product
  const float x = static_cast<float>(framesize);
  const float peak = get_interpolated_target(x, kFrameSize, kPeakProclineMcps, kNumPerfPoints);
  const float post = get_interpolated_target(x, kFrameSize, kPostProcMcps, kNumPerfPoints);
  const float post_scaled = post * kMaxFps;
  const float post_per_base = post_scaled / kBaseFps;
  const float mips = peak + post_per_base;
  const float mips_half = mips * 0.5f;
  out.perf_votes.mips_total = static_cast<int32_t>(mips);
  out.perf_votes.mips_per_thread = static_cast<int32_t>(mips_half);
  out.perf_votes.bus_bw = kBusBw;
  out.perf_votes.usage_percentage = kUsagePercentage;
}

}  // namespace

int Controller::init(void* framework_client,
                     tarvo_framework_callback_functns_t* framework_callbacks_p) {
  clbk_info_.clbk_ctx = framework_client;
  clbk_info_.clbk =
      framework_callbacks_p != nullptr ? framework_callbacks_p->out_buf_done : nullptr;
  return 0;
}

int Controller::config(const tarvo_static_config_from_client_t* config_in_p,
                       tarvo_static_config_from_app_t* config_out_p) {
  if (config_in_p == nullptr || config_out_p == nullptr) {
    status_log_.config_refused(TARVO_STATUS_NULL_ARGUMENT, "a configuration record is null");
    return TARVO_STATUS_NULL_ARGUMENT;
  }
  // The worker runs on the pipeline of the first configuration: a second one is refused before
  // anything is touched.
  if (composer_ != nullptr) {
    status_log_.config_refused(TARVO_STATUS_ALREADY_CONFIGURED,
                               "the context is already configured; it takes one configuration");
    return TARVO_STATUS_ALREADY_CONFIGURED;
  }
  const int ret = build(*config_in_p, *config_out_p);
  if (ret != TARVO_STATUS_OK) {
    release();
    return ret;
  }
  status_log_.config_accepted();
  return TARVO_STATUS_OK;
}

int Controller::build(const tarvo_static_config_from_client_t& in,
                      tarvo_static_config_from_app_t& out) {
  int ret = check_request(in, status_log_);
  if (ret != TARVO_STATUS_OK) return ret;
  StreamThreading policy = StreamThreading::kInline;
  ret = read_stream_threading(policy, status_log_);
  if (ret != TARVO_STATUS_OK) return ret;
  StreamOutput output = StreamOutput::kFrame;
  ret = read_stream_output(policy, output, status_log_);
  if (ret != TARVO_STATUS_OK) return ret;
  // Under inline no thread is started: the post-processor, finding the pool idle and empty,
  // renders every row on the calling thread.
  if (policy == StreamThreading::kWorker) {
    ret = init_threadpool(threadpool_, threadpool_stack_, status_log_);
    if (ret != TARVO_STATUS_OK) return ret;
  }
  ret = alloc_init_linescaler(threadpool_, policy, line_scaler_, status_log_);
  if (ret != TARVO_STATUS_OK) return ret;
  ret = alloc_init_postprocessor(threadpool_, clbk_info_, post_processor_, status_log_);
  if (ret != TARVO_STATUS_OK) return ret;
  ret = alloc_init_composer(status_log_, composer_);
  if (ret != TARVO_STATUS_OK) return ret;

  const line_requirements_t lr = line_scaler_->get_in_line_requirements();
  uint32_t in_stride = 0;
  ret =
      config_composer(in, lr, *line_scaler_, *post_processor_, *composer_, in_stride, status_log_);
  if (ret != TARVO_STATUS_OK) return ret;
  if (output == StreamOutput::kRows) {
    // The stages are the concrete ones created above.
    ret = composer_->write_rows_early(static_cast<const BayerToRgbPlanar&>(*line_scaler_),
                                      static_cast<RgbPlanarProcessor&>(*post_processor_));
    if (ret != TARVO_STATUS_OK) return ret;
  }
  configure_streamer(in, lr, in_stride, out);
  return TARVO_STATUS_OK;
}

int Controller::process_lines(void* dst_p, void* src_p,
                              const tarvo_process_lines_params_t* params_p) {
  clbk_info_.caller.store(OutBufDoneCaller::TERM_CALLER, std::memory_order_release);
  if (composer_ == nullptr) return TARVO_STATUS_NOT_CONFIGURED;
  if (params_p == nullptr) return composer_->call_without_params();
  const tarvo_dynamic_config_from_client_t& dyn = params_p->client_dyn_cfg;
  const Composer::process_lines_params_t params{static_cast<int32_t>(dyn.idx),
                                                static_cast<int32_t>(dyn.num_lines_processed),
                                                static_cast<int32_t>(dyn.orientation_degrees)};
  return composer_->process_lines(dst_p, src_p, params);
}

void Controller::release() {
  // No vertical job may still use a buffer released below.
  threadpool_.wait();
  if (composer_ != nullptr) composer_->term();
  if (line_scaler_ != nullptr) line_scaler_->term();
  if (post_processor_ != nullptr) post_processor_->term();
  threadpool_.term();
  threadpool_stack_.clear();

  composer_.reset();
  line_scaler_.reset();
  post_processor_.reset();
}

void Controller::term() {
  release();

  // Read only after the post-processor has stopped: it cannot change the mark any more.
  if (clbk_info_.caller.load(std::memory_order_acquire) == OutBufDoneCaller::TERM_CALLER &&
      clbk_info_.clbk != nullptr) {
    clbk_info_.clbk(clbk_info_.clbk_ctx, nullptr);
  }
  clbk_info_.reset();
}

}  // namespace Tarvo
