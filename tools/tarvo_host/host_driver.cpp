// SPDX-License-Identifier: Apache-2.0
#include "host_driver.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace tarvo_host {

namespace {

using Clock = std::chrono::steady_clock;

// Steady clock as a plain integer, so that a time can be kept in an atomic and compared between
// threads.
int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Directory of the running executable, without a trailing slash; "." when the link cannot be read.
std::string self_dir() {
  char buf[4096];
  // readlink does not terminate the string, so one byte is held back for the zero written below.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  std::string p(buf);
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

// Passed through dl_iterate_phdr: base and name say which image is wanted, the other fields carry
// the answer back.
struct PhdrQuery {
  ElfW(Addr) base;
  const char* name;
  bool found;
  uint64_t low, high;
};

// Measures the address span of one loaded image. Returning 0 moves on to the next image and 1 ends
// the walk, so it stops at the match even when that has no loadable segment.
int find_image(struct dl_phdr_info* info, size_t, void* data) {
  PhdrQuery* q = static_cast<PhdrQuery*>(data);
  if (info->dlpi_addr != q->base || std::strcmp(info->dlpi_name, q->name) != 0) return 0;
  uint64_t low = ~uint64_t{0}, high = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    low = std::min<uint64_t>(low, ph.p_vaddr);
    // The span runs from the lowest start to the highest end, gaps included: segments at 0 of size
    // 0x1000 and at 0x3000 of size 0x500 give 0x3500 bytes.
    high = std::max<uint64_t>(high, ph.p_vaddr + ph.p_memsz);
  }
  if (high > low) {
    q->found = true;
    q->low = info->dlpi_addr + low;
    q->high = info->dlpi_addr + high;
  }
  return 1;
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using AlignedBytes = std::unique_ptr<uint8_t, FreeDeleter>;

// Zero-filled memory whose size is rounded up to a multiple of the alignment, as aligned_alloc
// expects: 100 bytes at 128 become 128. A size of 0 still allocates one unit, so the pointer is
// never null.
AlignedBytes aligned_bytes(size_t alignment, size_t size) {
  const size_t rounded = (size + alignment - 1) / alignment * alignment;
  void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0, rounded);
  return AlignedBytes(static_cast<uint8_t*>(p));
}

// What the library's out_buf_done reaches: one per stream, the host's client pointer.
struct StreamState {
  // Set by the stream thread before it hands over the first line; on_out_buf_done compares each
  // report against it.
  uint8_t* out_buf = nullptr;
  alignas(64) std::atomic<uint32_t> buffer_reports{0};
  alignas(64) std::atomic<int64_t> last_report_ns{0};
  alignas(64) std::atomic<uint32_t> null_reports{0};
  std::atomic<uint32_t> foreign_reports{0};
};

// Sorts each report into one of three counters. clbk_ctx must be the StreamState that run_stream
// passed to app_entry.
int on_out_buf_done(void* clbk_ctx, void* out_buf) {
  StreamState* s = static_cast<StreamState*>(clbk_ctx);
  if (out_buf == nullptr) {
    s->null_reports.fetch_add(1, std::memory_order_release);
  } else if (out_buf == s->out_buf) {
    // Stored before the counter is raised with release order, so a thread that sees the new count
    // with acquire order also sees this time.
    s->last_report_ns.store(now_ns(), std::memory_order_relaxed);
    s->buffer_reports.fetch_add(1, std::memory_order_release);
  } else {
    s->foreign_reports.fetch_add(1, std::memory_order_release);
  }
  return 0;
}

// Shared by the stream threads and the thread that starts them; each flag on its own line.
struct RunShared {
  // Streams that failed during setup count as well, because run_streams waits for all of them.
  alignas(64) std::atomic<uint32_t> ready{0};  // streams past configuration
  alignas(64) std::atomic<bool> go{false};
  alignas(64) std::atomic<uint32_t> frames_done{0};
  alignas(64) std::atomic<int64_t> end_ns{0};     // latest end of any stream's frames
  alignas(64) std::atomic<uint32_t> finished{0};  // stream threads that have returned
};

// The first factor is 64-bit because 30,000,000,000 does not fit in an int.
constexpr int64_t kReportTimeoutNs = int64_t{30} * 1000 * 1000 * 1000;

// When the system does not tell, the largest value is returned, so that the size check in
// run_stream lets the request through.
uint64_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page)
                               : ~uint64_t{0};
}

// v & (v - 1) clears the lowest set bit: 128 leaves 0, 96 leaves 64.
bool is_pow2(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Takes one stream through its whole life: create the context, configure, allocate, wait for the
// common start, run the frames, exit. Every path has to call arrive(), refused and failed ones
// included, or run_streams would wait for this stream forever.
void run_stream(const LoadedLibrary& lib, const RunParams& p, uint32_t index, RunShared& shared,
                StreamResult& out) {
  const Mosaic& m = *p.mosaic;
  const size_t out_size = output_bytes(p.out_width, p.out_height);
  bool arrived = false;
  auto arrive = [&]() {
    // Counts the stream once, however often arrive() is called.
    if (!arrived) shared.ready.fetch_add(1, std::memory_order_release);
    arrived = true;
  };
  // The output buffer is allocated once the library has accepted the configuration, so that
  // a size it refuses costs nothing; until then the reports compare against null.
  StreamState state;
  AlignedBytes out_buf;

  void* app_ctx = nullptr;
  void* sess_ctx = nullptr;
  tarvo_app_callbac_functns_t app_cb;
  // Cleared first, so that a callback the library does not fill in shows up as null in the check
  // below.
  std::memset(&app_cb, 0, sizeof app_cb);
  tarvo_framework_callback_functns_t fw_cb;
  fw_cb.out_buf_done = on_out_buf_done;
  // &state comes back as clbk_ctx in each report, so it has to outlive the session; the exit
  // callback at the end comes before it goes out of scope.
  lib.entry(&app_ctx, &sess_ctx, &state, &app_cb, &fw_cb);
  if (app_ctx == nullptr || app_cb.get_config_func_ptr == nullptr ||
      app_cb.preframe_func_ptr == nullptr || app_cb.process_lines_func_ptr == nullptr ||
      app_cb.exit_func_ptr == nullptr) {
    out.error = "app_entry did not create a context and fill the callback table";
    arrive();
    return;
  }

  tarvo_static_config_from_client_t cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.total_num_clients = p.streams;
  cfg.idx = index;
  cfg.in_width = m.width;
  cfg.in_height = m.height;
  cfg.out_width = p.out_width;
  cfg.out_height = p.out_height;
  cfg.pixel_bit_depth = 8;
  cfg.in_pixel_format = m.order;
  cfg.out_pixel_format = p.out_format;
  // The library writes its answer only when it accepts; a marked record shows whether it did.
  tarvo_static_config_from_app_t answer, untouched;
  std::memset(&answer, 0xA5, sizeof answer);
  // Copied as raw bytes, padding included, because memcmp below compares the padding too.
  std::memcpy(&untouched, &answer, sizeof answer);
  app_cb.get_config_func_ptr(app_ctx, sess_ctx, &cfg, &answer);
  out.configured = std::memcmp(&answer, &untouched, sizeof answer) != 0;
  AlignedBytes frame;
  uint32_t stride = 0, lines = 0;
  if (!out.configured) {
    // The library says why, until the next call on the context.
    using status_message_fn = const char* (*)(void*);
    // Looked up only here, so a library without this function still loads and merely gives no
    // reason.
    const auto message =
        reinterpret_cast<status_message_fn>(dlsym(lib.handle, "tarvo_app_status_message"));
    out.error = message != nullptr ? message(app_ctx) : "the library gives no reason";
  } else {
    out.answer = answer;
    stride = answer.line_stride_bytes;
    lines = answer.numlines_to_process;
    const uint32_t align = answer.line_alignment_boundary_bytes;
    // The stride must be a multiple of the alignment so that every line starts aligned, not just
    // the first: 1000 samples at alignment 128 need a stride of at least 1024. An alignment of 0
    // asks for nothing.
    if (stride < m.width || (align != 0 && (!is_pow2(align) || stride % align != 0))) {
      out.error = "the library asked for a line stride of " + std::to_string(stride) +
                  " bytes with alignment " + std::to_string(align) + " for lines of " +
                  std::to_string(m.width) + " samples, which the host cannot deliver";
    } else if (lines == 0 || m.height % lines != 0) {
      // Zero lines would keep the line loop from advancing, and a remainder would send the last
      // call past the frame: with 1080 lines in steps of 16, the call at 1072 would reach to 1088.
      out.error = "the library asked for " + std::to_string(lines) +
                  " lines per call, which does not divide the frame height " +
                  std::to_string(m.height);
    } else {
      // `what` and `bytes` are updated before each allocation, so that the handler below can name
      // the one that failed.
      const char* what = "the output buffer";
      size_t bytes = out_size;
      try {
        out_buf = aligned_bytes(128, out_size);
        state.out_buf = out_buf.get();
        if (p.keep_every_frame && index == 0) {
          what = "the outputs of every frame";
          bytes = out_size * p.frames;
          // Beyond the machine's memory the zero-filled vector would bring the OOM killer
          // rather than a failed allocation.
          if (bytes / p.frames != out_size || bytes > physical_memory_bytes()) {
            // Thrown by hand to reach the same handler as a real allocation failure. The division
            // in the test catches a product that wrapped around.
            throw std::bad_alloc();
          }
          out.frame_outputs.resize(bytes);
        }
        // The frame in the library's line layout: each line at the requested stride.
        what = "the frame";
        bytes = size_t{stride} * m.height;
        frame = aligned_bytes(std::max<uint32_t>(align, 128), bytes);
        // The mosaic is packed with no gap between lines, so its lines are `width` apart while
        // those of the copy are `stride` apart.
        for (uint32_t y = 0; y < m.height; ++y) {
          std::memcpy(frame.get() + size_t{y} * stride, m.samples.data() + size_t{y} * m.width,
                      m.width);
        }
        // Reserved up front, so that adding a time does not allocate between frames.
        out.frame_ms.reserve(p.frames);
      } catch (const std::bad_alloc&) {
        out.error =
            std::string("out of memory for ") + what + " (" + std::to_string(bytes) + " bytes)";
      }
    }
  }
  // Reported only after the buffers are allocated and filled, which keeps the setup out of the
  // measured wall time.
  arrive();
  while (!shared.go.load(std::memory_order_acquire)) std::this_thread::yield();

  if (out.error.empty()) {
    tarvo_preframe_clbk_params_t pre;
    pre.lib_info = lib.preframe_info;
    for (uint32_t f = 0; f < p.frames; ++f) {
      const uint32_t rotation = p.rotations[f % p.rotations.size()];
      app_cb.preframe_func_ptr(app_ctx, sess_ctx, &pre);
      // Taken after the preframe call, so the frame time covers the line calls and the wait for
      // the report.
      const int64_t t0 = now_ns();
      for (uint32_t y = 0; y < m.height; y += lines) {
        tarvo_process_lines_params_t lp;
        lp.client_dyn_cfg.total_num_clients = p.streams;
        lp.client_dyn_cfg.idx = 0;  // the library's one worker
        lp.client_dyn_cfg.frm_cnt = f;
        lp.client_dyn_cfg.num_lines_processed = y;
        lp.client_dyn_cfg.orientation_degrees = rotation;
        // The output pointer is the start of the buffer on every call, while the input pointer
        // moves on to line y.
        app_cb.process_lines_func_ptr(app_ctx, sess_ctx, out_buf.get(),
                                      frame.get() + size_t{y} * stride, &lp);
      }
      // The frame is done when its buffer is reported; the host waits for that before it
      // hands the same buffer out again.
      while (state.buffer_reports.load(std::memory_order_acquire) < f + 1) {
        // The limit counts from the start of the frame, so time spent in the line calls uses it up
        // too.
        if (now_ns() - t0 > kReportTimeoutNs) break;
        std::this_thread::yield();
      }
      // Checked again because the report may have come in just as the limit ran out; the frame
      // then counts as done.
      if (state.buffer_reports.load(std::memory_order_acquire) < f + 1) {
        out.error = "no buffer-done report for frame " + std::to_string(f) + " within " +
                    std::to_string(kReportTimeoutNs / 1000000000) + " s";
        break;
      }
      // Uses the time stamped in the callback rather than the moment the poll noticed it. The
      // acquire load above makes the relaxed read sufficient.
      out.frame_ms.push_back(
          static_cast<double>(state.last_report_ns.load(std::memory_order_relaxed) - t0) / 1e6);
      // Not empty only for stream 0 with keep_every_frame. Frame f lies at f * out_size, and the
      // copy is made after the frame's time is taken.
      if (!out.frame_outputs.empty()) {
        std::memcpy(out.frame_outputs.data() + size_t{f} * out_size, out_buf.get(), out_size);
      }
      shared.frames_done.fetch_add(1, std::memory_order_relaxed);
    }
    int64_t end = now_ns();
    int64_t prev = shared.end_ns.load(std::memory_order_relaxed);
    // Raises end_ns to the latest end without a lock. A failed exchange reloads prev, so the loop
    // stops once another stream has stored a later time: ends of 50 and 70 leave 70 in either
    // order.
    while (prev < end && !shared.end_ns.compare_exchange_weak(prev, end)) {
    }
    if (state.buffer_reports.load(std::memory_order_acquire) > 0) {
      try {
        out.output.assign(out_buf.get(), out_buf.get() + out_size);
      } catch (const std::bad_alloc&) {
        // An error from the frames themselves matters more and is not overwritten.
        if (out.error.empty()) {
          out.error =
              "out of memory for a copy of the output (" + std::to_string(out_size) + " bytes)";
        }
      }
    }
  }
  // Called for refused configurations too, and before the buffers and `state` are released, since
  // the library was given pointers to them.
  app_cb.exit_func_ptr(app_ctx, sess_ctx);
  // After the exit callback the library makes no more reports.
  out.buffer_reports = state.buffer_reports.load(std::memory_order_acquire);
  out.null_reports = state.null_reports.load(std::memory_order_acquire);
  out.foreign_reports = state.foreign_reports.load(std::memory_order_acquire);
}

}  // namespace

// Three bytes per pixel, widened to size_t before multiplying: 1920 x 1080 gives 6,220,800.
size_t output_bytes(uint32_t width, uint32_t height) { return size_t{width} * height * 3; }

// Fills `lib` only after the file has loaded and app_entry was found; on failure `lib` is
// unchanged and err says why.
bool load_library(const std::string& path_in, LoadedLibrary& lib, std::string& err) {
  std::string path = path_in;
  if (path.empty()) {
    const std::string dir = self_dir();
    // Beside the command (the build links it there), then where an install puts it.
    for (const char* rel : {"/libtarvo.so", "/" TARVO_HOST_INSTALLED_LIB}) {
      // Tests only that the file exists. The first one found is used, and if it cannot be loaded
      // the error is reported instead of trying the next.
      if (access((dir + rel).c_str(), F_OK) == 0) {
        path = dir + rel;
        break;
      }
    }
    if (path.empty()) {
      err = "cannot find libtarvo.so beside " + dir +
            "/tarvo-host (build the tarvo target, or pass --lib PATH)";
      return false;
    }
  }
  // dlopen searches the system's library paths for a name without a slash; the prefix makes it a
  // path in the current directory.
  if (path.find('/') == std::string::npos) path = "./" + path;  // a file, not a search name
  // RTLD_NOW makes unresolved functions fail here rather than in the middle of a frame.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* e = dlerror();
    err = "cannot load " + path + ": " + (e ? e : "unknown error");
    return false;
  }
  dlerror();
  void* sym = dlsym(h, "app_entry");
  if (sym == nullptr) {
    err = path + " has no app_entry (is the library complete?)";
    dlclose(h);
    return false;
  }
  lib.handle = h;
  lib.path = path;
  static_assert(sizeof(void*) == sizeof(fp_tarvo_app_entry_t), "function pointer size");
  // Copied bytewise because C++ does not guarantee a cast from an object pointer to a function
  // pointer; the assertion above checks that the sizes agree.
  std::memcpy(&lib.entry, &sym, sizeof sym);

  struct link_map* lm = nullptr;
  // The image's address is extra information: when it cannot be found, the load still succeeds.
  if (dlinfo(h, RTLD_DI_LINKMAP, &lm) == 0 && lm != nullptr) {
    PhdrQuery q{lm->l_addr, lm->l_name, false, 0, 0};
    dl_iterate_phdr(find_image, &q);
    if (q.found) {
      lib.image_address = q.low;
      lib.image_size = q.high - q.low;
    }
  }
  // The record has 32-bit fields: a 64-bit host whose image lies above 4 GiB passes zeros,
  // which the library takes as nothing to prefetch.
  if (lib.image_size != 0 && lib.image_address + lib.image_size <= (uint64_t{1} << 32)) {
    // The test is on the end of the image, not its start: one at 0xF0000000 of size 0x20000000
    // ends above 4 GiB and takes the other branch.
    lib.preframe_info.dl_vaddr = static_cast<miro_addr_t>(lib.image_address);
    lib.preframe_info.dl_size = static_cast<uint32_t>(lib.image_size);
  } else {
    lib.preframe_info.dl_vaddr = 0;
    lib.preframe_info.dl_size = 0;
  }
  return true;
}

// Function pointers taken from the library dangle after dlclose, so the whole record is reset. No
// stream may still be running.
void unload_library(LoadedLibrary& lib) {
  if (lib.handle != nullptr) dlclose(lib.handle);
  lib = LoadedLibrary();
}

// Median time of 21 copies, which a few slow runs hardly shift. Both buffers are written
// beforehand, so first-touch page faults stay out of the timing.
double memcpy_baseline_ms(size_t bytes) {
  std::vector<uint8_t> src(bytes, 1), dst(bytes, 0);
  std::vector<double> ms;
  for (int i = 0; i < 21; ++i) {
    const int64_t t0 = now_ns();
    std::memcpy(dst.data(), src.data(), bytes);
    asm volatile("" : : "r"(dst.data()) : "memory");  // keep the copy
    ms.push_back(static_cast<double>(now_ns() - t0) / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Starts one thread per stream, holds them all at a common start until each has finished its
// setup, then waits for them and merges their results.
RunResult run_streams(const LoadedLibrary& lib, const RunParams& p) {
  // Read by the library when each stream configures, so set before any stream starts.
  if (!p.threading.empty()) setenv("TARVO_STREAM_THREADING", p.threading.c_str(), 1);
  // An empty string leaves the variable alone, so a value from the environment or an earlier run
  // stays in effect.
  if (!p.stream_output.empty()) setenv("TARVO_STREAM_OUTPUT", p.stream_output.c_str(), 1);
  RunResult r;
  // Sized before any thread starts, because each one writes through a reference to its own
  // element.
  r.streams.resize(p.streams);
  RunShared shared;
  std::vector<std::thread> threads;
  threads.reserve(p.streams);
  for (uint32_t s = 0; s < p.streams; ++s) {
    threads.emplace_back([&lib, &p, s, &shared, &r]() {
      run_stream(lib, p, s, shared, r.streams[s]);
      shared.finished.fetch_add(1, std::memory_order_release);
    });
  }
  while (shared.ready.load(std::memory_order_acquire) < p.streams) std::this_thread::yield();
  // Read before the flag is raised, so no stream can finish its frames earlier than `start`.
  const int64_t start = now_ns();
  shared.go.store(true, std::memory_order_release);

  const uint64_t total = uint64_t{p.frames} * p.streams;
  if (p.progress) {
    // Poll until every thread has ended its frames; the count is only for the eye.
    // Short runs print nothing: the first line comes after a second.
    int64_t last_print = now_ns() + 750 * 1000000LL;
    bool printed = false;
    while (shared.finished.load(std::memory_order_acquire) < p.streams) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // last_print starts 750 ms in the future, so this first holds after 1000 ms and then about
      // every 250 ms.
      if (now_ns() - last_print > 250 * 1000000LL) {
        std::fprintf(stderr, "\rtarvo-host: %u/%llu frames",
                     shared.frames_done.load(std::memory_order_relaxed),
                     static_cast<unsigned long long>(total));
        last_print = now_ns();
        printed = true;
      }
    }
    // Overwrites the progress line with blanks and returns the cursor to its start.
    if (printed) std::fprintf(stderr, "\r%40s\r", "");
  }
  for (std::thread& t : threads) t.join();
  const int64_t end = shared.end_ns.load(std::memory_order_relaxed);
  // end_ns is still 0 when no stream got as far as its frames, which gives a wall time of 0.
  r.wall_seconds = end > start ? static_cast<double>(end - start) / 1e9 : 0.0;
  for (uint32_t s = 0; s < p.streams; ++s) {
    const StreamResult& sr = r.streams[s];
    // One unconfigured stream is enough to mark the whole run as refused.
    if (!sr.configured) r.refused = true;
    // The first error in stream order is kept, which need not be the first in time.
    if (!sr.error.empty() && r.error.empty()) {
      r.error = (p.streams > 1 ? "stream " + std::to_string(s) + ": " : std::string()) + sr.error;
    }
  }
  return r;
}

}  // namespace tarvo_host
