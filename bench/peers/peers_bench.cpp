// SPDX-License-Identifier: Apache-2.0
// This system end to end beside the libraries a user would pick instead, on the same Bayer
// frames taken cold from a ring larger than the last-level cache (as a sensor delivers them):
//
//   read       one thread streams through the Bayer frame (16-byte loads, summed): the floor
//   memcpy     a row-by-row copy of the Bayer frame into a destination ring as large as the
//              frames' one, so that the destination is cold too
//   tarvo      configuration once, then every frame pushed two lines per call through the C
//              entry points, post-processing included
//   frame      the whole-frame converter (tarvo_convert.h) asked for the peers' own sizes,
//              rotation 0, planar: on the calling thread only, and on one thread per processor
//   opencv     cvtColor with the Bayer code of the same order, resize INTER_AREA, split
//              (one thread, and OpenCV's default thread count)
//   swscale    sws_scale from BAYER_BGGR8 to GBRP at the same size
//   libyuv     a quad pick (one RGB pixel per 2x2 quad) and ScalePlane with the box filter
//
// for 1920x1080 and 3840x2160 BGGR with random and with picture content, and the factor pairs
// 2/1, 4/2, 8/4. Each case is a Google Benchmark with manual time, one frame per iteration;
// the table after the run gives the median per frame, input megapixels per second and the
// ratios to the read floor and to this system. Then a scaling run: 1, 2, 4, 8 contexts at
// once, each fed by its own host thread.
//
// Environment: TARVO_PEERS_FRAMES (frames per 1080p case, default 300; 4K cases take a
// quarter), TARVO_PEERS_QUICK=1 (one frame size, fewer frames), TARVO_PEERS_WARM=1 (a ring of
// one frame, warm in the caches: for diagnosis, not for the table), TARVO_PEERS_SPLIT=1 (print
// the median time of each frame's last call), TARVO_PEERS_SCALING=0 (no scaling run),
// TARVO_PEERS_SCALING_ROUNDS (rounds of the scaling run, default 5).

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "read_floor.h"
#include "tarvo_convert.h"
#include "tarvo_if_app.h"
#include "vec_avx512.h"
#ifdef TARVO_PEERS_HAVE_SCENE
#include "builtin_scene.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// The last-level cache from sysfs (what lscpu shows), else from the C library.
size_t llc_bytes() {
  for (int index = 3; index >= 2; --index) {
    char path[96];
    std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu0/cache/index%d/size", index);
    if (FILE* f = std::fopen(path, "r")) {
      unsigned long v = 0;
      char unit = 0;
      const int n = std::fscanf(f, "%lu%c", &v, &unit);
      std::fclose(f);
      if (n >= 1 && v > 0) {
        if (unit == 'K') v <<= 10;
        if (unit == 'M') v <<= 20;
        return static_cast<size_t>(v);
      }
    }
  }
#ifdef _SC_LEVEL3_CACHE_SIZE
  const long l3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
  if (l3 > 0) return static_cast<size_t>(l3);
#endif
  return size_t{32} << 20;
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

uint8_t* aligned_alloc_bytes(size_t size, std::unique_ptr<uint8_t, FreeDeleter>& owner) {
  const size_t rounded = (size + 4095) / 4096 * 4096;
  owner.reset(static_cast<uint8_t*>(std::aligned_alloc(4096, rounded)));
  if (!owner) {
    std::fprintf(stderr, "out of memory\n");
    std::exit(1);
  }
  std::memset(owner.get(), 0, rounded);
  return owner.get();
}

// A ring of BGGR frames at the line stride the library asks for (width rounded up to 256),
// together larger than twice the last-level cache, so that every frame is read cold.
struct FrameRing {
  int width = 0;
  int height = 0;
  size_t stride = 0;
  size_t frame_bytes = 0;
  int count = 0;
  std::unique_ptr<uint8_t, FreeDeleter> storage;
  int next_index = 0;

  const uint8_t* frame(int i) const {
    return storage.get() + static_cast<size_t>(i % count) * frame_bytes;
  }
  const uint8_t* next() {
    const uint8_t* f = frame(next_index);
    next_index = (next_index + 1) % count;
    return f;
  }
};

// Mosaic an RGB picture (HWC) into BGGR: B at even row/even column, R at odd/odd.
void mosaic_bggr(const cv::Mat& rgb, uint8_t* dst, size_t stride) {
  for (int y = 0; y < rgb.rows; ++y) {
    const uint8_t* s = rgb.ptr<uint8_t>(y);
    uint8_t* d = dst + static_cast<size_t>(y) * stride;
    for (int x = 0; x < rgb.cols; ++x) {
      const int c = (y & 1) == 0 ? ((x & 1) == 0 ? 2 : 1) : ((x & 1) == 0 ? 1 : 0);
      d[x] = s[3 * x + c];
    }
  }
}

cv::Mat picture_rgb(int width, int height) {
  cv::Mat scene;
#ifdef TARVO_PEERS_HAVE_SCENE
  const tarvo_host::RgbImage img = tarvo_host::builtin_scene();
  scene = cv::Mat(static_cast<int>(img.height), static_cast<int>(img.width), CV_8UC3,
                  const_cast<uint8_t*>(img.rgb.data()))
              .clone();
#else
  // Without the host simulator's scene: smooth gradients with some detail.
  scene.create(1080, 1920, CV_8UC3);
  for (int y = 0; y < scene.rows; ++y) {
    for (int x = 0; x < scene.cols; ++x) {
      cv::Vec3b& p = scene.at<cv::Vec3b>(y, x);
      p[0] = static_cast<uint8_t>(x * 255 / scene.cols);
      p[1] = static_cast<uint8_t>(y * 255 / scene.rows);
      p[2] = static_cast<uint8_t>(((x / 7) ^ (y / 5)) & 0xff);
    }
  }
#endif
  if (scene.cols != width || scene.rows != height) {
    cv::Mat resized;
    cv::resize(scene, resized, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    return resized;
  }
  return scene;
}

void fill_ring(FrameRing& ring, int width, int height, bool picture) {
  ring.width = width;
  ring.height = height;
  ring.stride = (static_cast<size_t>(width) + 255) / 256 * 256;
  ring.frame_bytes = ring.stride * height;
  const size_t want = std::max<size_t>(2 * llc_bytes(), size_t{64} << 20);
  ring.count =
      static_cast<int>(std::max<size_t>(4, (want + ring.frame_bytes - 1) / ring.frame_bytes));
  // Diagnosis only: one frame, read warm from the caches every time.
  if (env_int("TARVO_PEERS_WARM", 0) != 0) ring.count = 1;
  uint8_t* base = aligned_alloc_bytes(ring.frame_bytes * ring.count, ring.storage);
  if (picture) {
    const cv::Mat rgb = picture_rgb(width, height);
    mosaic_bggr(rgb, base, ring.stride);
    for (int i = 1; i < ring.count; ++i) {
      std::memcpy(base + i * ring.frame_bytes, base, ring.frame_bytes);
    }
  } else {
    std::mt19937_64 gen(12345);
    uint64_t* p = reinterpret_cast<uint64_t*>(base);
    const size_t n = ring.frame_bytes * ring.count / 8;
    for (size_t i = 0; i < n; ++i) p[i] = gen();
  }
}

// Evict the ring's frames from the caches between cases: read something else as big.
void flush_caches() {
  static std::unique_ptr<uint8_t, FreeDeleter> junk;
  static size_t bytes = 0;
  if (!junk) {
    bytes = 2 * llc_bytes();
    aligned_alloc_bytes(bytes, junk);
  }
  for (size_t i = 0; i < bytes; i += 64) junk.get()[i] = static_cast<uint8_t>(i);
  benchmark::DoNotOptimize(junk.get()[bytes / 2]);
}

// ---- this system through its C entry points ----

struct TarvoContext {
  void* app = nullptr;
  tarvo_app_callbac_functns_t fns{};
  tarvo_framework_callback_functns_t framework{};
  std::atomic<uint32_t> reports{0};
  uint8_t* out = nullptr;
  std::unique_ptr<uint8_t, FreeDeleter> out_storage;
  uint32_t line_stride = 0;
  uint32_t out_w = 0;
  uint32_t out_h = 0;
  uint32_t frame_count = 0;

  static int on_done(void* ctx, void* buf) {
    TarvoContext* self = static_cast<TarvoContext*>(ctx);
    if (buf == self->out) self->reports.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }

  // 0 when configured.
  int open(int in_w, int in_h, uint32_t out_width, uint32_t out_height, tarvo_format_t out_format) {
    framework.out_buf_done = &TarvoContext::on_done;
    void* session = nullptr;
    app_entry(&app, &session, this, &fns, &framework);
    if (app == nullptr || fns.get_config_func_ptr == nullptr) return 1;
    tarvo_static_config_from_client_t in{};
    in.total_num_clients = 1;
    in.in_width = static_cast<uint32_t>(in_w);
    in.in_height = static_cast<uint32_t>(in_h);
    in.out_width = out_width;
    in.out_height = out_height;
    in.pixel_bit_depth = 8;
    in.in_pixel_format = TARVO_FORMAT_BAYER_BGGR;
    in.out_pixel_format = out_format;
    tarvo_static_config_from_app_t answer{};
    fns.get_config_func_ptr(app, nullptr, &in, &answer);
    if (answer.numlines_to_process != 2 || answer.line_stride_bytes == 0) return 2;
    line_stride = answer.line_stride_bytes;
    out_w = out_width;
    out_h = out_height;
    aligned_alloc_bytes(static_cast<size_t>(3) * out_width * out_height, out_storage);
    out = out_storage.get();
    return 0;
  }

  void frame(const uint8_t* src, int in_h) {
    tarvo_preframe_clbk_params_t pre{};
    fns.preframe_func_ptr(app, nullptr, &pre);
    tarvo_process_lines_params_t p{};
    p.client_dyn_cfg.total_num_clients = 1;
    p.client_dyn_cfg.frm_cnt = frame_count++;
    Clock::time_point t_last{};
    for (int y = 0; y < in_h; y += 2) {
      if (y + 2 == in_h && split) t_last = Clock::now();
      p.client_dyn_cfg.num_lines_processed = static_cast<uint32_t>(y);
      fns.process_lines_func_ptr(
          app, nullptr, out, const_cast<uint8_t*>(src) + static_cast<size_t>(y) * line_stride, &p);
    }
    if (split) last_call.push_back(seconds_since(t_last));
  }

  // Diagnosis: the share of the frame's last call (last pair, remaining vertical groups and
  // the post-processing).
  bool split = env_int("TARVO_PEERS_SPLIT", 0) != 0;
  std::vector<double> last_call;
  double last_call_median() {
    if (last_call.empty()) return 0;
    std::nth_element(last_call.begin(), last_call.begin() + last_call.size() / 2, last_call.end());
    return last_call[last_call.size() / 2];
  }

  void close() {
    if (app != nullptr) fns.exit_func_ptr(app, nullptr);
    app = nullptr;
  }
};

// ---- the cases ----

struct Factor {
  int h;  // Bayer samples per output pixel
  int v;  // RGB lines per output row
  const char* name;
};
constexpr Factor kFactors[] = {{2, 1, "2/1"}, {4, 2, "4/2"}, {8, 4, "8/4"}};

// The output size requested of this system for a factor pair. The library sizes its frame for
// both orientations, so a request must be reachable with width and height exchanged too; for
// 2/1 the largest such request is (H/2)x(H/2), which the factors 2/1 serve (the intermediate
// frame is (W/2)x(H/2)) and the post-processor resizes to the request. The other pairs ask for
// the intermediate size itself.
void tarvo_request(const Factor& f, int w, int h, uint32_t& ow, uint32_t& oh) {
  ow = std::min(static_cast<uint32_t>(w / f.h), static_cast<uint32_t>(h / 2));
  oh = static_cast<uint32_t>(h / 2 / f.v);
}

struct Result {
  std::string group;  // "1920x1080 random"
  std::string factor;
  std::string name;
  std::string note;
  int in_w = 0;
  int in_h = 0;
  std::vector<double> samples;  // seconds per frame
  double median() const {
    std::vector<double> s = samples;
    if (s.empty()) return 0;
    std::nth_element(s.begin(), s.begin() + s.size() / 2, s.end());
    return s[s.size() / 2];
  }
};

std::vector<std::unique_ptr<Result>> g_results;
std::vector<std::unique_ptr<FrameRing>> g_rings;
int g_default_threads = 1;

// Registers one case: `run` processes one frame (the argument) and is timed per frame.
void add_case(FrameRing* ring, const std::string& group, const std::string& factor,
              const std::string& name, const std::string& note, int frames,
              std::function<void(const uint8_t*)> run, std::function<void()> setup = nullptr,
              std::function<void()> teardown = nullptr) {
  g_results.push_back(std::make_unique<Result>());
  Result* r = g_results.back().get();
  r->group = group;
  r->factor = factor;
  r->name = name;
  r->note = note;
  r->in_w = ring->width;
  r->in_h = ring->height;
  const std::string bm_name = group + "/" + factor + "/" + name;
  benchmark::RegisterBenchmark(bm_name.c_str(),
                               [ring, r, run, setup, teardown](benchmark::State& state) {
                                 if (setup) setup();
                                 flush_caches();
                                 // Two warm-up frames (first-touch of the outputs, lazy set-up
                                 // inside the peers).
                                 run(ring->next());
                                 run(ring->next());
                                 for (auto _ : state) {
                                   const uint8_t* src = ring->next();
                                   const Clock::time_point t0 = Clock::now();
                                   run(src);
                                   const double t = seconds_since(t0);
                                   state.SetIterationTime(t);
                                   r->samples.push_back(t);
                                 }
                                 if (teardown) teardown();
                                 state.counters["Mpix/s"] =
                                     benchmark::Counter(static_cast<double>(ring->width) *
                                                            ring->height * state.iterations() / 1e6,
                                                        benchmark::Counter::kIsRate);
                               })
      ->UseManualTime()
      ->Iterations(frames)
      ->Unit(benchmark::kMillisecond);
}

void register_group(FrameRing* ring, const std::string& group, int frames) {
  const int w = ring->width;
  const int h = ring->height;

  {
    const size_t stride = ring->stride;
    add_case(ring, group, "-", "read", "1 thread, 16-byte loads", frames,
             [stride, w, h](const uint8_t* src) {
               benchmark::DoNotOptimize(read_floor_frame(src, stride, static_cast<uint32_t>(w),
                                                         static_cast<uint32_t>(h)));
             });
  }
  {
    // As many destination frames as source frames: each copy writes to a cold one.
    auto dst_owner = std::make_shared<std::unique_ptr<uint8_t, FreeDeleter>>();
    const size_t bytes = ring->frame_bytes;
    const int count = ring->count;
    uint8_t* dst = aligned_alloc_bytes(bytes * count, *dst_owner);
    auto next = std::make_shared<int>(0);
    const size_t stride = ring->stride;
    add_case(ring, group, "-", "memcpy", "row by row, cold destination", frames,
             [dst, dst_owner, next, bytes, count, stride, w, h](const uint8_t* src) {
               uint8_t* const to = dst + static_cast<size_t>(*next) * bytes;
               *next = (*next + 1) % count;
               for (int y = 0; y < h; ++y) {
                 std::memcpy(to + static_cast<size_t>(y) * stride,
                             src + static_cast<size_t>(y) * stride, static_cast<size_t>(w));
               }
               benchmark::DoNotOptimize(to);
               benchmark::ClobberMemory();
             });
  }

  for (const Factor& f : kFactors) {
    const int iw = w / f.h;
    const int ih = h / 2 / f.v;
    uint32_t ow = 0, oh = 0;
    tarvo_request(f, w, h, ow, oh);

    auto ctx = std::make_shared<TarvoContext>();
    char note[96];
    std::snprintf(note, sizeof note, "out %ux%u planar", ow, oh);
    add_case(
        ring, group, f.name, "tarvo", note, frames,
        [ctx, h](const uint8_t* src) { ctx->frame(src, h); },
        [ctx, w, h, ow, oh]() {
          if (ctx->open(w, h, ow, oh, TARVO_FORMAT_RGB8_PLANAR) != 0) {
            std::fprintf(stderr, "tarvo refused %dx%d -> %ux%u\n", w, h, ow, oh);
            std::exit(1);
          }
        },
        [ctx]() {
          const uint32_t frames_pushed = ctx->frame_count;
          const uint32_t reports = ctx->reports.load();
          if (ctx->split) {
            std::printf("  last call of the frame: median %.3f ms\n",
                        ctx->last_call_median() * 1e3);
          }
          ctx->close();
          if (reports != frames_pushed) {
            std::fprintf(stderr, "tarvo: %u buffer-done reports for %u frames\n", reports,
                         frames_pushed);
            std::exit(1);
          }
        });

    // The whole-frame converter at the peers' sizes: reachable at rotation 0 for every pair.
    for (uint32_t threads : {1u, 0u}) {
      struct ConvState {
        tarvo_converter_t* conv = nullptr;
        std::unique_ptr<uint8_t, FreeDeleter> out_owner;
        uint8_t* out = nullptr;
        size_t size = 0;
      };
      auto cs = std::make_shared<ConvState>();
      char conv_note[64];
      std::snprintf(conv_note, sizeof conv_note, "out %dx%d planar", iw, ih);
      const std::string name = threads == 1 ? "frame 1 thread" : "frame all threads";
      add_case(
          ring, group, f.name, name, conv_note, frames,
          [cs, ring](const uint8_t* src) {
            if (tarvo_converter_run(cs->conv, src, ring->stride, 0, cs->out, cs->size) != 0) {
              std::fprintf(stderr, "tarvo_converter_run failed\n");
              std::exit(1);
            }
          },
          [cs, w, h, iw, ih, threads]() {
            tarvo_converter_config_t cfg{};
            cfg.in_width = static_cast<uint32_t>(w);
            cfg.in_height = static_cast<uint32_t>(h);
            cfg.in_format = TARVO_FORMAT_BAYER_BGGR;
            cfg.out_width = static_cast<uint32_t>(iw);
            cfg.out_height = static_cast<uint32_t>(ih);
            cfg.out_format = TARVO_FORMAT_RGB8_PLANAR;
            cfg.num_threads = threads;
            if (tarvo_converter_create(&cfg, &cs->conv) != 0) {
              std::fprintf(stderr, "tarvo_converter_create refused %dx%d -> %dx%d\n", w, h, iw, ih);
              std::exit(1);
            }
            cs->size = tarvo_converter_output_size(cs->conv);
            cs->out = aligned_alloc_bytes(cs->size, cs->out_owner);
          },
          [cs]() {
            tarvo_converter_destroy(cs->conv);
            cs->conv = nullptr;
          });
    }

    // OpenCV names a Bayer order by the 2x2 block at the second sample of the second row: a
    // BGGR frame takes the BayerRG codes.
    auto cv_state = std::make_shared<std::vector<cv::Mat>>(5);
    auto cv_run = [cv_state, w, h, iw, ih, ring](const uint8_t* src) {
      std::vector<cv::Mat>& m = *cv_state;
      const cv::Mat in(h, w, CV_8UC1, const_cast<uint8_t*>(src), ring->stride);
      cv::cvtColor(in, m[0], cv::COLOR_BayerRG2RGB);
      cv::resize(m[0], m[1], cv::Size(iw, ih), 0, 0, cv::INTER_AREA);
      cv::Mat planes[3] = {m[2], m[3], m[4]};
      cv::split(m[1], planes);
      m[2] = planes[0];
      m[3] = planes[1];
      m[4] = planes[2];
    };
    char cv_note[64];
    std::snprintf(cv_note, sizeof cv_note, "to %dx%d", iw, ih);
    add_case(
        ring, group, f.name, "opencv 1 thread", cv_note, frames, cv_run,
        []() { cv::setNumThreads(1); }, []() { cv::setNumThreads(g_default_threads); });
    char cv_all[32];
    std::snprintf(cv_all, sizeof cv_all, "opencv %d threads", g_default_threads);
    add_case(ring, group, f.name, cv_all, cv_note, frames, cv_run,
             []() { cv::setNumThreads(g_default_threads); });

    struct SwsState {
      SwsContext* ctx = nullptr;
      std::vector<uint8_t> planes[3];
    };
    auto sws = std::make_shared<SwsState>();
    add_case(
        ring, group, f.name, "swscale", "BGGR8 to GBRP, area", std::max(8, frames / 8),
        [sws, ring, h, iw](const uint8_t* src) {
          const uint8_t* in[4] = {src, nullptr, nullptr, nullptr};
          const int in_stride[4] = {static_cast<int>(ring->stride), 0, 0, 0};
          // GBRP plane order: G, B, R.
          uint8_t* out[4] = {sws->planes[0].data(), sws->planes[1].data(), sws->planes[2].data(),
                             nullptr};
          const int out_stride[4] = {iw, iw, iw, 0};
          sws_scale(sws->ctx, in, in_stride, 0, h, out, out_stride);
        },
        [sws, w, h, iw, ih]() {
          sws->ctx = sws_getContext(w, h, AV_PIX_FMT_BAYER_BGGR8, iw, ih, AV_PIX_FMT_GBRP, SWS_AREA,
                                    nullptr, nullptr, nullptr);
          if (sws->ctx == nullptr) {
            std::fprintf(stderr, "swscale refused BAYER_BGGR8 -> GBRP\n");
            std::exit(1);
          }
          for (auto& p : sws->planes) p.assign(static_cast<size_t>(iw) * ih, 0);
        },
        [sws]() {
          sws_freeContext(sws->ctx);
          sws->ctx = nullptr;
        });

    // Quad pick with libyuv's own row kernels: the even rows split into B and G, the odd rows
    // into G and R (SplitUVPlane over every other row), the two greens averaged
    // (InterpolatePlane at one half), then the box scaler per plane.
    struct YuvState {
      std::vector<uint8_t> quad[4];  // R, G, B, the odd rows' G
      std::vector<uint8_t> out[3];
    };
    auto yuv = std::make_shared<YuvState>();
    const int qw = w / 2;
    const int qh = h / 2;
    for (auto& q : yuv->quad) q.assign(static_cast<size_t>(qw) * qh, 0);
    for (auto& o : yuv->out) o.assign(static_cast<size_t>(iw) * ih, 0);
    add_case(ring, group, f.name, "libyuv", "quad pick + ScalePlane box", frames,
             [yuv, ring, qw, qh, iw, ih](const uint8_t* src) {
               const int s2 = static_cast<int>(2 * ring->stride);
               uint8_t* r = yuv->quad[0].data();
               uint8_t* g = yuv->quad[1].data();
               uint8_t* b = yuv->quad[2].data();
               uint8_t* g2 = yuv->quad[3].data();
               libyuv::SplitUVPlane(src, s2, b, qw, g, qw, qw, qh);
               libyuv::SplitUVPlane(src + ring->stride, s2, g2, qw, r, qw, qw, qh);
               libyuv::InterpolatePlane(g, qw, g2, qw, g, qw, qw, qh, 128);
               for (int c = 0; c < 3; ++c) {
                 libyuv::ScalePlane(yuv->quad[c].data(), qw, qw, qh, yuv->out[c].data(), iw, iw, ih,
                                    libyuv::kFilterBox);
               }
             });
  }
}

void print_table() {
  std::printf("\n%-20s %-6s %-20s %10s %10s %9s %9s  %s\n", "frames", "factor", "figure",
              "median ms", "in Mpix/s", "x read", "x tarvo", "note");
  std::string group;
  double floor_ms = 0;
  std::map<std::string, double> tarvo_ms;
  for (const auto& rp : g_results) {
    const Result& r = *rp;
    if (r.samples.empty()) continue;  // left out by --benchmark_filter
    if (r.group != group) {
      group = r.group;
      floor_ms = 0;
      tarvo_ms.clear();
      for (const auto& q : g_results) {
        if (q->group != group) continue;
        if (q->name == "read") floor_ms = q->median() * 1e3;
        if (q->name == "tarvo") tarvo_ms[q->factor] = q->median() * 1e3;
      }
      std::printf("\n");
    }
    const double ms = r.median() * 1e3;
    const double mpix = ms > 0 ? r.in_w * static_cast<double>(r.in_h) / (ms * 1e3) : 0;
    char vs_tarvo[16] = "";
    if (r.factor != "-" && r.name != "tarvo" && tarvo_ms.count(r.factor) != 0 &&
        tarvo_ms[r.factor] > 0) {
      std::snprintf(vs_tarvo, sizeof vs_tarvo, "%.1f", ms / tarvo_ms[r.factor]);
    }
    std::printf("%-20s %-6s %-20s %10.3f %10.0f %9.2f %9s  %s\n", r.group.c_str(), r.factor.c_str(),
                r.name.c_str(), ms, mpix, floor_ms > 0 ? ms / floor_ms : 0.0, vs_tarvo,
                r.note.c_str());
  }
}

// The converter's targets, per frame size, content and factor pair: one thread at most 2.5
// times the one-thread read floor, all threads at most 0.5 times it; OpenCV on all threads at
// least 10 times the converter on all threads, libyuv (one thread) at least 2 times the
// converter on one thread, libswscale (one thread) at least 50 times it.
void print_targets() {
  std::printf("\n%-20s %-6s %12s %12s %14s %14s %14s\n", "frames", "factor", "1 thr/read",
              "all/read", "opencv all/all", "libyuv/1 thr", "swscale/1 thr");
  std::map<std::string, std::map<std::string, double>> ms;  // group + factor -> name -> ms
  std::vector<std::string> order;
  std::map<std::string, double> floor;
  for (const auto& rp : g_results) {
    if (rp->samples.empty()) continue;
    if (rp->factor == "-") {
      if (rp->name == "read") floor[rp->group] = rp->median() * 1e3;
      continue;
    }
    const std::string key = rp->group + "|" + rp->factor;
    if (ms.count(key) == 0) order.push_back(key);
    std::string name = rp->name;
    if (name.rfind("frame ", 0) == 0) name = name == "frame 1 thread" ? "frame1" : "frameN";
    if (name.rfind("opencv ", 0) == 0) name = name == "opencv 1 thread" ? "opencv1" : "opencvN";
    ms[key][name] = rp->median() * 1e3;
  }
  for (const std::string& key : order) {
    std::map<std::string, double>& m = ms[key];
    const std::string group = key.substr(0, key.find('|'));
    const std::string factor = key.substr(key.find('|') + 1);
    const double fl = floor[group];
    if (m["frame1"] <= 0 || m["frameN"] <= 0 || fl <= 0) continue;
    const double r1 = m["frame1"] / fl, rn = m["frameN"] / fl;
    const double cv = m["opencvN"] / m["frameN"], yuv = m["libyuv"] / m["frame1"];
    const double sws = m["swscale"] / m["frame1"];
    std::printf("%-20s %-6s %7.2f %-4s %7.2f %-4s %9.1f %-4s %9.1f %-4s %9.1f %-4s\n",
                group.c_str(), factor.c_str(), r1, r1 <= 2.5 ? "ok" : "MISS", rn,
                rn <= 0.5 ? "ok" : "MISS", cv, cv >= 10 ? "ok" : "MISS", yuv,
                yuv >= 2 ? "ok" : "MISS", sws, sws >= 50 ? "ok" : "MISS");
  }
}

// N contexts at once, each on its own host thread with its own ring position; frames per
// second over all of them. The counts are run in `rounds` interleaved rounds (1, 2, 4, 8, 1,
// 2, ...) and each count's median round is reported with the range, so that a change in the
// machine's load or in where its processors sit moves every count alike.
double scaling_once(FrameRing& ring, int n, uint32_t ow, uint32_t oh, int frames_per_context) {
  std::vector<std::unique_ptr<TarvoContext>> ctx;
  for (int i = 0; i < n; ++i) {
    ctx.push_back(std::make_unique<TarvoContext>());
    if (ctx.back()->open(ring.width, ring.height, ow, oh, TARVO_FORMAT_RGB8_PLANAR) != 0) {
      std::fprintf(stderr, "tarvo refused the configuration\n");
      std::exit(1);
    }
  }
  flush_caches();
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i]() {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      for (int k = 0; k < frames_per_context; ++k) {
        ctx[i]->frame(ring.frame(i * 7 + k), ring.height);
      }
    });
  }
  while (ready.load() != n) std::this_thread::yield();
  const Clock::time_point t0 = Clock::now();
  go.store(true, std::memory_order_release);
  for (std::thread& t : threads) t.join();
  const double wall = seconds_since(t0);
  for (auto& c : ctx) {
    if (c->reports.load() != static_cast<uint32_t>(frames_per_context)) {
      std::fprintf(stderr, "scaling: missing buffer-done reports\n");
      std::exit(1);
    }
    c->close();
  }
  return n * static_cast<double>(frames_per_context) / wall;
}

void scaling_run(FrameRing& ring, int frames_per_context, int rounds) {
  const Factor& f = kFactors[1];
  uint32_t ow = 0, oh = 0;
  tarvo_request(f, ring.width, ring.height, ow, oh);
  std::printf(
      "\nscaling: %dx%d random, factors %s (out %ux%u planar), %d frames per context, "
      "median of %d rounds\n",
      ring.width, ring.height, f.name, ow, oh, frames_per_context, rounds);
  std::printf("%-9s %12s %12s %10s   %s\n", "contexts", "frames/s", "Mpix/s", "x 1 ctx",
              "range of rounds (frames/s)");
  constexpr int kCounts[] = {1, 2, 4, 8};
  std::vector<double> fps[4];
  for (int r = 0; r < rounds; ++r) {
    for (int c = 0; c < 4; ++c) {
      fps[c].push_back(scaling_once(ring, kCounts[c], ow, oh, frames_per_context));
    }
  }
  double one = 0;
  for (int c = 0; c < 4; ++c) {
    std::vector<double>& v = fps[c];
    std::sort(v.begin(), v.end());
    const double med = v[v.size() / 2];
    if (c == 0) one = med;
    std::printf("%-9d %12.1f %12.0f %10.2f   %.1f to %.1f\n", kCounts[c], med,
                med * ring.width * static_cast<double>(ring.height) / 1e6, med / one, v.front(),
                v.back());
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_default_threads = cv::getNumThreads();
  {
    const char* isa = std::getenv("TARVO_ISA");
    std::printf("paths: generic sse2%s%s (TARVO_ISA=%s)\n", vec_cpu_has_avx2() ? " avx2" : "",
                vec_cpu_has_avx512() ? " avx512" : "", isa != nullptr ? isa : "unset");
  }
  const bool quick = env_int("TARVO_PEERS_QUICK", 0) != 0;
  const int frames = std::max(8, env_int("TARVO_PEERS_FRAMES", quick ? 60 : 300));

  std::printf(
      "ring: frames taken cold from a ring of at least %zu MiB (last-level cache %zu MiB)\n",
      std::max<size_t>(2 * llc_bytes(), size_t{64} << 20) >> 20, llc_bytes() >> 20);
  std::printf("opencv %s, default threads %d; swscale %u.%u.%u\n", CV_VERSION, g_default_threads,
              LIBSWSCALE_VERSION_MAJOR, LIBSWSCALE_VERSION_MINOR, LIBSWSCALE_VERSION_MICRO);

  struct Size {
    int w, h;
  };
  std::vector<Size> sizes = {{1920, 1080}};
  if (!quick) sizes.push_back({3840, 2160});
  for (const Size& s : sizes) {
    for (bool picture : {false, true}) {
      g_rings.push_back(std::make_unique<FrameRing>());
      fill_ring(*g_rings.back(), s.w, s.h, picture);
      char group[48];
      std::snprintf(group, sizeof group, "%dx%d %s", s.w, s.h, picture ? "picture" : "random");
      const int n = s.w > 1920 ? std::max(8, frames / 4) : frames;
      register_group(g_rings.back().get(), group, n);
    }
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  print_table();
  print_targets();
  if (env_int("TARVO_PEERS_SCALING", 1) != 0) {
    scaling_run(*g_rings.front(), quick ? 100 : 400,
                std::max(1, env_int("TARVO_PEERS_SCALING_ROUNDS", quick ? 3 : 5)));
  }
  benchmark::Shutdown();
  return 0;
}
