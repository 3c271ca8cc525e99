// SPDX-License-Identifier: Apache-2.0
// What a paced camera stream costs beside its host: one host thread delivers 1920x1080 BGGR
// frames two lines per call through the C entry points at a sensor's pace (a line pair every
// 1 / (fps x H/2) s, the thread sleeping in between until the pair's due time), planar output
// (or interleaved RGB888 with --rgb888 1),
// for the factor pairs 2/1, 4/2 and 8/4. For each it prints
//
//   cpu/frame      CPU time of the whole process per frame
//   lib threads    share of one core used by the threads other than the host's (the library's
//                  workers), over the measured frames
//   host           the same for the host thread (sleeping, delivering, horizontal pass and
//                  post-processing)
//   in calls       share of a core that the host thread spent inside the library's calls
//                  (its CPU clock read around each call)
//   lib cost       lib threads + in calls: what the library costs the machine
//   last call      duration of the frame's last call (last pair, remaining vertical groups,
//                  post-processing), median and max
//   early calls    the longest of the frame's first 16 calls (the first waits for a worker
//                  that may have been asleep since the last frame), median and max
//
//   vcsw/frame     voluntary context switches per frame of the library's threads and of the host
//                  thread (/proc/self/task/*/status), sleeps between pairs excluded for the host
//
// and, for a configured context that gets no lines for a while (after one frame), the share of
// a core its threads use.
//
// With --back-to-back the frames come without pacing, each one cold from a ring of frames larger
// than the last-level cache, and the benchmark prints per output size the median frame time
// (pre-frame callback to the last call's return), its p90 / median, a streaming read of a
// frame as cold (a sum over each of its lines, in the same run), the ratio of the two medians,
// and the voluntary context switches per frame of the library's threads and the host thread.
// TARVO_STREAM_THREADING and TARVO_STREAM_OUTPUT are read by the library at configuration: run
// once per policy; the header line names both. The
// pre-frame callback is called at the start of each frame, one pair period before the first pair is
// due (as a sensor's start of frame comes before its first lines are read out).
//
//   tarvo_paced_bench [--lib PATH] [--fps N] [--frames N] [--idle-seconds S] [--size WxH]
//                     [--gap-ms G] [--back-to-back FRAMES] [--rgb888 0|1] [--rotation DEG]
//
// --gap-ms G leaves the last G ms of each frame period without lines (a readout faster than
// the frame rate), so every frame starts after an idle gap. --rotation DEG turns every frame by
// DEG degrees clockwise (0, 90, 180 or 270).
#include <dirent.h>
#include <dlfcn.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tarvo_if_app.h"

namespace {

int64_t mono_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t cpu_ns(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleep_until_ns(int64_t t) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(t / 1000000000);
  ts.tv_nsec = static_cast<long>(t % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

// CPU time of the process and of the calling (host) thread.
struct CpuMark {
  int64_t wall, process, host;
  static CpuMark now() {
    return {mono_ns(), cpu_ns(CLOCK_PROCESS_CPUTIME_ID), cpu_ns(CLOCK_THREAD_CPUTIME_ID)};
  }
};

struct Options {
  std::string lib = TARVO_PACED_DEFAULT_LIB;
  double fps = 30;
  int frames = 60;
  double idle_seconds = 1;
  int width = 1920;
  int height = 1080;
  double gap_ms = 0;
  int back_to_back = 0;   // frames per case; 0: paced
  bool rgb888 = false;    // interleaved output instead of planar
  uint32_t rotation = 0;  // degrees clockwise of every frame
};

// Voluntary context switches of the host thread and, summed, of every other thread of the
// process.
struct Switches {
  int64_t host = 0, others = 0;
  static Switches now() {
    Switches s;
    const long self = static_cast<long>(gettid());
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return s;
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const std::string path = std::string("/proc/self/task/") + e->d_name + "/status";
      FILE* f = std::fopen(path.c_str(), "r");
      if (f == nullptr) continue;
      char line[256];
      long long v = 0;
      while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &v) == 1) break;
      }
      std::fclose(f);
      (std::atol(e->d_name) == self ? s.host : s.others) += v;
    }
    closedir(dir);
    return s;
  }
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (v == nullptr) return false;
    if (a == "--lib") {
      o.lib = v;
    } else if (a == "--fps") {
      o.fps = std::atof(v);
    } else if (a == "--frames") {
      o.frames = std::atoi(v);
    } else if (a == "--idle-seconds") {
      o.idle_seconds = std::atof(v);
    } else if (a == "--back-to-back") {
      o.back_to_back = std::atoi(v);
    } else if (a == "--rgb888") {
      o.rgb888 = std::atoi(v) != 0;
    } else if (a == "--rotation") {
      o.rotation = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
      if (o.rotation % 90 != 0 || o.rotation >= 360) return false;
    } else if (a == "--gap-ms") {
      o.gap_ms = std::atof(v);
    } else if (a == "--size") {
      if (std::sscanf(v, "%dx%d", &o.width, &o.height) != 2) return false;
    } else {
      return false;
    }
    ++i;
  }
  return o.fps > 0 && o.frames > 0 && o.width > 0 && o.height >= 2 && o.height % 2 == 0 &&
         o.gap_ms >= 0 && o.gap_ms * o.fps < 1000 && o.idle_seconds >= 0 && o.back_to_back >= 0;
}

struct Context {
  fp_tarvo_app_entry_t entry = nullptr;
  void* app = nullptr;
  tarvo_app_callbac_functns_t fns{};
  tarvo_framework_callback_functns_t framework{};
  uint32_t line_stride = 0;
  std::unique_ptr<uint8_t, decltype(&std::free)> out{nullptr, &std::free};
  uint32_t reports = 0;
  uint32_t frame_count = 0;
  uint32_t rotation = 0;    // orientation of every frame, degrees clockwise
  int64_t in_calls_ns = 0;  // the host thread's CPU time inside the library's calls
  int64_t calls = 0;        // calls timed into in_calls_ns
  int64_t clock_ns = 0;     // the clock's own cost, read as before each call, summed

  static int on_done(void* ctx, void* buf) {
    Context* self = static_cast<Context*>(ctx);
    if (buf == self->out.get()) ++self->reports;  // called on the host thread
    return 0;
  }

  bool open(int w, int h, uint32_t ow, uint32_t oh, bool rgb888) {
    framework.out_buf_done = &Context::on_done;
    void* session = nullptr;
    entry(&app, &session, this, &fns, &framework);
    if (app == nullptr || fns.get_config_func_ptr == nullptr) return false;
    tarvo_static_config_from_client_t in{};
    in.total_num_clients = 1;
    in.in_width = static_cast<uint32_t>(w);
    in.in_height = static_cast<uint32_t>(h);
    in.out_width = ow;
    in.out_height = oh;
    in.pixel_bit_depth = 8;
    in.in_pixel_format = TARVO_FORMAT_BAYER_BGGR;
    in.out_pixel_format = rgb888 ? TARVO_FORMAT_RGB888 : TARVO_FORMAT_RGB8_PLANAR;
    tarvo_static_config_from_app_t answer{};
    fns.get_config_func_ptr(app, nullptr, &in, &answer);
    if (answer.numlines_to_process != 2 || answer.line_stride_bytes == 0) return false;
    line_stride = answer.line_stride_bytes;
    // The library's output rows are whole vectors: give it a page-aligned buffer.
    const size_t bytes = (static_cast<size_t>(3) * ow * oh + 4095) / 4096 * 4096;
    out.reset(static_cast<uint8_t*>(std::aligned_alloc(4096, bytes)));
    if (!out) return false;
    std::memset(out.get(), 0, bytes);
    return true;
  }

  void close() {
    if (app != nullptr) fns.exit_func_ptr(app, nullptr);
    app = nullptr;
  }

  // One frame: the pre-frame callback at t0, pair k due at t0 + (k + 1) x pair_ns. Returns the
  // duration of the last call; *early gets the longest of the first kEarlyCalls calls.
  static constexpr int kEarlyCalls = 16;
  // A pair_ns of 0 delivers back to back.
  int64_t frame(const uint8_t* src, int h, int64_t t0, int64_t pair_ns, int64_t* early) {
    if (pair_ns > 0) sleep_until_ns(t0);
    // Back to back only the whole frame is timed, by the caller: the thread's CPU clock is a
    // system call here (about 0.4 us), and two of them per pair would double a frame's time.
    const bool timed = pair_ns > 0;
    tarvo_preframe_clbk_params_t pre{};
    if (timed) cpu_ns(CLOCK_THREAD_CPUTIME_ID);
    const int64_t a0 = timed ? cpu_ns(CLOCK_THREAD_CPUTIME_ID) : 0;
    const int64_t c0 = timed ? cpu_ns(CLOCK_THREAD_CPUTIME_ID) : 0;
    fns.preframe_func_ptr(app, nullptr, &pre);
    if (timed) {
      in_calls_ns += cpu_ns(CLOCK_THREAD_CPUTIME_ID) - c0;
      clock_ns += c0 - a0;
    }
    ++calls;
    tarvo_process_lines_params_t p{};
    p.client_dyn_cfg.total_num_clients = 1;
    p.client_dyn_cfg.frm_cnt = frame_count++;
    p.client_dyn_cfg.orientation_degrees = rotation;
    int64_t last = 0;
    for (int y = 0; y < h; y += 2) {
      p.client_dyn_cfg.num_lines_processed = static_cast<uint32_t>(y);
      uint8_t* const lines = const_cast<uint8_t*>(src) + static_cast<size_t>(y) * line_stride;
      ++calls;
      if (!timed) {
        fns.process_lines_func_ptr(app, nullptr, out.get(), lines, &p);
        continue;
      }
      sleep_until_ns(t0 + (y / 2 + 1) * pair_ns);
      // The first clock read after a wake-up costs 0.2 to 0.4 us more than the next ones (its
      // system call path is cold): one read to warm it, then the clock's own cost is taken in
      // the same state, just before the call, and subtracted in the sum.
      cpu_ns(CLOCK_THREAD_CPUTIME_ID);
      const int64_t t = mono_ns();
      const int64_t a = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
      const int64_t c = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
      fns.process_lines_func_ptr(app, nullptr, out.get(), lines, &p);
      in_calls_ns += cpu_ns(CLOCK_THREAD_CPUTIME_ID) - c;
      clock_ns += c - a;
      last = mono_ns() - t;
      if (y / 2 < kEarlyCalls) *early = std::max(*early, last);
    }
    return last;
  }
};

double quantile(std::vector<int64_t> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))]);
}

// What reading the thread's CPU clock around an empty call adds to the interval (a system call
// here): the median of many, subtracted from the time inside the calls.
double thread_clock_cost_ns() {
  std::vector<int64_t> d(2001);
  for (int64_t& x : d) {
    const int64_t a = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
    x = cpu_ns(CLOCK_THREAD_CPUTIME_ID) - a;
  }
  return quantile(d, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: tarvo_paced_bench [--lib PATH] [--fps N] [--frames N] "
                 "[--idle-seconds S] [--size WxH] [--gap-ms G] [--back-to-back FRAMES] "
                 "[--rgb888 0|1] [--rotation DEG]\n");
    return 2;
  }
  void* lib = dlopen(o.lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", o.lib.c_str(), dlerror());
    return 1;
  }
  const auto entry = reinterpret_cast<fp_tarvo_app_entry_t>(dlsym(lib, "app_entry"));
  if (entry == nullptr) {
    std::fprintf(stderr, "%s has no app_entry\n", o.lib.c_str());
    return 1;
  }
  // A sensor's lines come on time: wake the host thread at the due time, not up to the
  // default 50 us timer slack later.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  const int w = o.width, h = o.height;
  const size_t stride = (static_cast<size_t>(w) + 255) / 256 * 256;
  // Lines start on the 256-byte boundary the library asks for.
  const size_t bayer_bytes = stride * static_cast<size_t>(h);
  // Back to back, a ring of frames well beyond the last-level cache, so that every frame comes
  // cold, as from a camera's DMA; paced, one frame.
  const size_t ring = o.back_to_back > 0 ? std::max<size_t>(8, (256u << 20) / bayer_bytes) : 1;
  std::unique_ptr<uint8_t, decltype(&std::free)> bayer(
      static_cast<uint8_t*>(std::aligned_alloc(4096, (ring * bayer_bytes + 4095) / 4096 * 4096)),
      &std::free);
  if (!bayer) return 1;
  uint32_t seed = 12345;
  for (size_t i = 0; i < ring * bayer_bytes; ++i) {
    seed = seed * 1664525u + 1013904223u;
    bayer.get()[i] = static_cast<uint8_t>(seed >> 24);
  }
  const char* policy = std::getenv("TARVO_STREAM_THREADING");
  const char* output = std::getenv("TARVO_STREAM_OUTPUT");
  const double clock_cost = thread_clock_cost_ns();

  const int64_t period_ns = static_cast<int64_t>(1e9 / o.fps);
  const int64_t pair_ns =
      o.back_to_back > 0
          ? 0
          : static_cast<int64_t>((1e9 / o.fps - o.gap_ms * 1e6) / static_cast<double>(h / 2 + 1));
  std::printf(
      "library %s, TARVO_STREAM_THREADING=%s, TARVO_STREAM_OUTPUT=%s, %s output, %u degrees\n",
      o.lib.c_str(), policy != nullptr ? policy : "(unset)", output != nullptr ? output : "(unset)",
      o.rgb888 ? "RGB888" : "planar", o.rotation);
  if (o.back_to_back > 0) {
    std::printf("%dx%d BGGR back to back from a ring of %zu frames (%zu MiB); %d frames per case\n",
                w, h, ring, ring * bayer_bytes >> 20, o.back_to_back);
    std::printf("%-6s %-9s %10s %9s %10s %7s %15s\n", "factor", "output", "frame ms", "p90/med",
                "read ms", "ratio", "vcsw lib/host");
  } else {
    std::printf(
        "%dx%d BGGR at %.0f frames/s, a line pair every %.1f us%s; %d frames per case\n", w, h,
        o.fps, static_cast<double>(pair_ns) * 1e-3,
        o.gap_ms > 0 ? (", then " + std::to_string(o.gap_ms) + " ms without lines").c_str() : "",
        o.frames);
    std::printf(
        "in calls: the clock's own cost, read before each call, subtracted (clk ns: its mean per "
        "call; %.0f ns in a loop)\n",
        clock_cost);
    std::printf("%-6s %-9s %12s %11s %7s %8s %8s %19s %19s %13s %7s\n", "factor", "output",
                "cpu/frame ms", "lib threads", "host", "in calls", "lib cost", "last call med/max",
                "early calls med/max", "vcsw lib/host", "clk ns");
  }

  const struct {
    int hf, vf;
    const char* name;
  } factors[] = {{2, 1, "2/1"}, {4, 2, "4/2"}, {8, 4, "8/4"}};
  int status = 0;
  for (const auto& f : factors) {
    // Square outputs, so that both orientations reach them: 540x540, 270x270 and 135x135 from
    // 1080 lines.
    const uint32_t oh = static_cast<uint32_t>(h / 2 / f.vf);
    const uint32_t ow = oh;
    char out_size[32];
    std::snprintf(out_size, sizeof out_size, "%ux%u", ow, oh);
    Context c;
    c.entry = entry;
    c.rotation = o.rotation;
    if (!c.open(w, h, ow, oh, o.rgb888)) {
      std::printf("%-6s configuration failed\n", f.name);
      status = 1;
      c.close();
      continue;
    }
    const int warm = 5;
    const int frames = o.back_to_back > 0 ? o.back_to_back : o.frames;

    if (o.back_to_back > 0) {
      // Frame k is read from slot k of the ring and the streaming read takes the slot half a
      // ring away, which has not been touched for as long: both come from memory.
      std::vector<int64_t> frame_ns, read_ns;
      uint64_t sink = 0;
      Switches s0{};
      for (int i = 0; i < warm + frames; ++i) {
        if (i == warm) s0 = Switches::now();
        const uint8_t* src = bayer.get() + (i % ring) * bayer_bytes;
        int64_t e = 0;
        const int64_t t = mono_ns();
        c.frame(src, h, 0, 0, &e);
        const int64_t d = mono_ns() - t;
        const uint64_t* rd =
            reinterpret_cast<const uint64_t*>(bayer.get() + ((i + ring / 2) % ring) * bayer_bytes);
        const int64_t r0 = mono_ns();
        uint64_t sum = 0;
        for (int y = 0; y < h; ++y) {
          const uint64_t* line = rd + static_cast<size_t>(y) * (stride / 8);
          for (size_t k = 0; k < static_cast<size_t>(w) / 8; ++k) sum += line[k];
        }
        sink += sum;
        const int64_t r = mono_ns() - r0;
        if (i >= warm) {
          frame_ns.push_back(d);
          read_ns.push_back(r);
        }
      }
      const Switches s1 = Switches::now();
      const double med = quantile(frame_ns, 0.5), rmed = quantile(read_ns, 0.5);
      std::printf("%-6s %-9s %10.3f %9.2f %10.3f %7.2f %7.1f / %.1f%s\n", f.name, out_size,
                  med * 1e-6, quantile(frame_ns, 0.9) / med, rmed * 1e-6, med / rmed,
                  static_cast<double>(s1.others - s0.others) / frames,
                  static_cast<double>(s1.host - s0.host) / frames, sink == 1 ? " " : "");
      if (c.reports != static_cast<uint32_t>(warm + frames)) {
        std::printf("       %u buffer-done reports for %d frames\n", c.reports, warm + frames);
        status = 1;
      }
      c.close();
      continue;
    }

    std::vector<int64_t> last, early;
    CpuMark m0{};
    Switches s0{};
    int64_t calls0 = 0, ncalls0 = 0, clock0 = 0;
    int64_t t0 = mono_ns() + period_ns / 10;
    for (int i = 0; i < warm + frames; ++i, t0 += period_ns) {
      if (i == warm) {
        m0 = CpuMark::now();
        s0 = Switches::now();
        calls0 = c.in_calls_ns;
        ncalls0 = c.calls;
        clock0 = c.clock_ns;
      }
      int64_t e = 0;
      const int64_t d = c.frame(bayer.get(), h, t0, pair_ns, &e);
      if (i >= warm) {
        last.push_back(d);
        early.push_back(e);
      }
    }
    const CpuMark m1 = CpuMark::now();
    const Switches s1 = Switches::now();
    const double wall = static_cast<double>(m1.wall - m0.wall);
    const double process = static_cast<double>(m1.process - m0.process);
    const double host = static_cast<double>(m1.host - m0.host);
    const double clock_total = static_cast<double>(c.clock_ns - clock0);
    const double in_calls =
        std::max(0.0, static_cast<double>(c.in_calls_ns - calls0) - clock_total);
    // The host thread sleeps once per pair and once before each frame on its own account.
    const double host_sleeps = static_cast<double>(h / 2 + 1);
    std::printf(
        "%-6s %-9s %12.2f %11.4f %7.4f %8.4f %8.4f %7.3f / %.3f ms %7.1f / %.1f us %5.1f / %.1f "
        "%7.0f\n",
        f.name, out_size, process / frames * 1e-6, (process - host) / wall, host / wall,
        in_calls / wall, (process - host + in_calls) / wall, quantile(last, 0.5) * 1e-6,
        quantile(last, 1.0) * 1e-6, quantile(early, 0.5) * 1e-3, quantile(early, 1.0) * 1e-3,
        static_cast<double>(s1.others - s0.others) / frames,
        std::max(0.0, static_cast<double>(s1.host - s0.host) / frames - host_sleeps),
        clock_total / static_cast<double>(c.calls - ncalls0));
    if (c.reports != static_cast<uint32_t>(warm + frames)) {
      std::printf("       %u buffer-done reports for %d frames\n", c.reports, warm + frames);
      status = 1;
    }

    if (f.hf == 2 && o.idle_seconds > 0) {
      // The same context, configured and used, now without lines.
      sleep_until_ns(mono_ns() + 20000000);  // past any spin after the last frame
      const CpuMark i0 = CpuMark::now();
      sleep_until_ns(i0.wall + static_cast<int64_t>(o.idle_seconds * 1e9));
      const CpuMark i1 = CpuMark::now();
      const double iwall = static_cast<double>(i1.wall - i0.wall);
      std::printf(
          "idle   %-9s no lines for %.1f s: lib threads %.4f of a core\n", out_size, iwall * 1e-9,
          // The two clocks are read one after the other: clamp the noise below 0.
          std::max(0.0,
                   static_cast<double>((i1.process - i0.process) - (i1.host - i0.host)) / iwall));
    }
    c.close();
  }
  dlclose(lib);
  return status;
}
