// SPDX-License-Identifier: Apache-2.0
// A host linked against libtarvo the ordinary way (-ltarvo, no dlopen) that has classes and a
// function of its own with the names libtarvo exports: ThreadPool, Thread, ScopedLock, get_r.
// Their bodies differ from the library's and count every call. Built twice, with them
// (TARVO_INTERPOSE=1) and without; each run prints a digest of the frames it received and the
// statuses of the converter, and the test wants the two outputs equal and none of the host's
// functions called by the library.
//
// Linked with the static libtarvo.a (TARVO_STATIC_HOST=1) the interposing host defines more:
// is_bayer, and the C-linkage names of the library's OS and cache layers. In an archive of
// plain objects those either clash with the library's at the link or, where the host defines
// every name of one member, silently replace it.
#include <tarvo/tarvo_convert.h>
#include <tarvo/tarvo_if_app.h>
#include <tarvo/tarvo_status.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_records.h"

#ifndef TARVO_STATIC_HOST
#define TARVO_STATIC_HOST 0
#endif

#if TARVO_INTERPOSE
#include <dlfcn.h>

namespace {
int g_calls = 0;  // calls of the host's own functions below, whoever makes them
}

// Same names and parameter types as the library's, so the same mangled names; nothing else in
// common. Were the library's own calls bound to these, the pool would never start.
struct miro_mutex_t {
  int unused;
};
class Thread {
 public:
  struct work_item_t {
    void (*fcn)(void*);
    void* args;
  };
  Thread();
  ~Thread();
  int init(const char* name, void* stack, size_t size);
  int run(const work_item_t& work);
  int wait();
  int term();
};
class ThreadPool {
 public:
  ThreadPool();
  ~ThreadPool();
  int init(int num_threads, void* stack, size_t size);
  int run(unsigned int thread_id, const Thread::work_item_t& work);
  int run(const Thread::work_item_t& work);
  int wait(unsigned int thread_id);
  int wait();
  int term();
};
class ScopedLock {
 public:
  explicit ScopedLock(miro_mutex_t& m);
  ~ScopedLock();

 private:
  miro_mutex_t& m_;
};
uint8_t get_r(tarvo_format_t format, int i, const uint8_t* src, size_t line_size);

Thread::Thread() { ++g_calls; }
Thread::~Thread() { ++g_calls; }
int Thread::init(const char*, void*, size_t) { return ++g_calls; }
int Thread::run(const work_item_t&) { return ++g_calls; }
int Thread::wait() { return ++g_calls; }
int Thread::term() { return ++g_calls; }
ThreadPool::ThreadPool() { ++g_calls; }
ThreadPool::~ThreadPool() { ++g_calls; }
int ThreadPool::init(int, void*, size_t) { return ++g_calls; }
int ThreadPool::run(unsigned int, const Thread::work_item_t&) { return ++g_calls; }
int ThreadPool::run(const Thread::work_item_t&) { return ++g_calls; }
int ThreadPool::wait(unsigned int) { return ++g_calls; }
int ThreadPool::wait() { return ++g_calls; }
int ThreadPool::term() { return ++g_calls; }
ScopedLock::ScopedLock(miro_mutex_t& m) : m_(m) { ++g_calls; }
ScopedLock::~ScopedLock() { m_.unused = ++g_calls; }
uint8_t get_r(tarvo_format_t, int, const uint8_t*, size_t) {
  return static_cast<uint8_t>(++g_calls);
}

#if TARVO_STATIC_HOST
// Refuses every format: were the library's own check bound to it, every configuration and
// every converter would be refused.
bool is_bayer(tarvo_format_t) {
  ++g_calls;
  return false;
}
// The library's C-linkage internal names, with bodies that do nothing but count. Their
// parameters do not matter to the linker.
#define TARVO_HOST_OWN(name) \
  extern "C" int name() { return ++g_calls; }
TARVO_HOST_OWN(cache_hint_l2_busy)
TARVO_HOST_OWN(cache_hint_l2_fetch)
TARVO_HOST_OWN(miro_mutex_destroy)
TARVO_HOST_OWN(miro_mutex_init)
TARVO_HOST_OWN(miro_mutex_lock)
TARVO_HOST_OWN(miro_mutex_unlock)
TARVO_HOST_OWN(miro_posix_min_given_stack)
TARVO_HOST_OWN(miro_posix_thread_on_given_stack)
TARVO_HOST_OWN(miro_thread_attr_init)
TARVO_HOST_OWN(miro_thread_create)
TARVO_HOST_OWN(miro_thread_get_id)
TARVO_HOST_OWN(miro_thread_get_priority)
TARVO_HOST_OWN(miro_thread_join)
TARVO_HOST_OWN(miro_thread_sleep_us)
TARVO_HOST_OWN(miro_thread_yield)
TARVO_HOST_OWN(miro_word_wait)
TARVO_HOST_OWN(miro_word_wake)
#undef TARVO_HOST_OWN
// The same for two C++ names of the OS layer.
unsigned platform_usable_cpus() { return static_cast<unsigned>(++g_calls); }
int platform_wait_word(const void*, unsigned) { return ++g_calls; }
#endif

namespace {

// The host uses its own classes as any program would; returns the number of calls it made.
int use_own_classes() {
  miro_mutex_t m{0};
  Thread::work_item_t item{nullptr, nullptr};
  {
    ThreadPool pool;     // ThreadPool() and ~ThreadPool(): 2
    Thread t;            // Thread() and ~Thread(): 2
    ScopedLock lock(m);  // 2
    t.init("host", nullptr, 0);
    t.run(item);
    t.wait();
    t.term();
    pool.init(1, nullptr, 0);
    pool.run(0, item);
    pool.run(item);
    pool.wait(0);
    pool.wait();
    pool.term();
  }
  get_r(TARVO_FORMAT_BAYER_BGGR, 0, nullptr, 0);
  int calls = 6 + 4 + 6 + 1;
#if TARVO_STATIC_HOST
  is_bayer(TARVO_FORMAT_BAYER_GBRG);
  miro_mutex_lock();
  cache_hint_l2_fetch();
  platform_usable_cpus();
  calls += 4;
#endif
  return calls;
}

// The names resolve to the host's definitions for every library loaded after it: the case the
// library has to withstand. Without that the test would prove nothing. (In a static link the
// host's calls above, counted, show that its definitions are the ones the linker chose.)
bool host_definitions_are_global() {
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&use_own_classes), &self) == 0) return false;
  for (const char* name : {"_ZN10ThreadPool4waitEv", "_ZN10ScopedLockC1ER12miro_mutex_t"}) {
    Dl_info where{};
    void* sym = dlsym(RTLD_DEFAULT, name);
    if (sym == nullptr || dladdr(sym, &where) == 0 || where.dli_fbase != self.dli_fbase) {
      std::printf("setup: %s is not the host's\n", name);
      return false;
    }
  }
  return true;
}

}  // namespace
#endif

namespace {

struct Reports {
  int buffers = 0;
  int nulls = 0;
};

int out_buf_done(void* ctx, void* buf) {
  Reports* r = static_cast<Reports*>(ctx);
  if (buf != nullptr) {
    ++r->buffers;
  } else {
    ++r->nulls;
  }
  return 0;
}

uint64_t fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

struct Case {
  uint32_t in_w, in_h, out_w, out_h;
  tarvo_format_t in_fmt, out_fmt;
  uint32_t rotations[2];  // one frame each
};

// Runs one context over two frames of a fixed pattern; prints one line per frame. False when
// the library refused or a frame was not reported.
bool run_case(const Case& c) {
  Reports reports;
  tarvo_framework_callback_functns_t fw{&out_buf_done};
  tarvo_app_callbac_functns_t cb{};
  void* ctx = nullptr;
  void* sess = nullptr;
  app_entry(&ctx, &sess, &reports, &cb, &fw);
  if (ctx == nullptr) return false;

  tarvo_static_config_from_client_t in =
      client_config(c.in_w, c.in_h, c.out_w, c.out_h, c.in_fmt, c.out_fmt);
  tarvo_static_config_from_app_t answer{};
  cb.get_config_func_ptr(ctx, nullptr, &in, &answer);
  const uint32_t stride = answer.line_stride_bytes;
  const uint32_t align = answer.line_alignment_boundary_bytes;
  const uint32_t lines = answer.numlines_to_process;
  bool ok = stride >= c.in_w && align != 0 && lines != 0;
  if (ok) {
    const size_t frame_bytes = static_cast<size_t>(stride) * c.in_h;
    uint8_t* frame = static_cast<uint8_t*>(std::aligned_alloc(align, frame_bytes));
    for (size_t y = 0; y < c.in_h; ++y) {
      for (size_t x = 0; x < stride; ++x) {
        frame[y * stride + x] = static_cast<uint8_t>((x * 7 + y * 13 + (x * y >> 5)) & 0xff);
      }
    }
    std::vector<uint8_t> out(static_cast<size_t>(c.out_w) * c.out_h * 3);
    for (int f = 0; f < 2 && ok; ++f) {
      std::memset(out.data(), 0, out.size());
      const int before = reports.buffers;
      for (uint32_t line = 0; line < c.in_h; line += lines) {
        tarvo_process_lines_params_t p{};
        p.client_dyn_cfg.total_num_clients = 1;
        p.client_dyn_cfg.frm_cnt = static_cast<uint32_t>(f);
        p.client_dyn_cfg.num_lines_processed = line;
        p.client_dyn_cfg.orientation_degrees = c.rotations[f];
        cb.process_lines_func_ptr(ctx, nullptr, out.data(),
                                  frame + static_cast<size_t>(line) * stride, &p);
      }
      ok = reports.buffers == before + 1;
      std::printf("%ux%u -> %ux%u fmt %d rot %u: %s %016llx\n", c.in_w, c.in_h, c.out_w, c.out_h,
                  static_cast<int>(c.out_fmt), c.rotations[f], ok ? "reported" : "NOT REPORTED",
                  static_cast<unsigned long long>(fnv1a(out.data(), out.size())));
    }
    std::free(frame);
  } else {
    std::printf("%ux%u -> %ux%u: configuration refused\n", c.in_w, c.in_h, c.out_w, c.out_h);
  }
  cb.exit_func_ptr(ctx, nullptr);
  return ok;
}

// The whole-frame converter: a GBRG frame converted (the format check is the library's own),
// and two refusals, each printed by its status text.
bool run_converter() {
  const uint32_t w = 640, h = 480;
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i * 31) >> 3);
  tarvo_converter_config_t cfg{};
  cfg.in_width = w;
  cfg.in_height = h;
  cfg.in_format = TARVO_FORMAT_BAYER_GBRG;
  cfg.out_width = 160;
  cfg.out_height = 120;
  cfg.out_format = TARVO_FORMAT_RGB888;
  cfg.num_threads = 2;
  tarvo_converter_t* conv = nullptr;
  const int32_t created = tarvo_converter_create(&cfg, &conv);
  std::printf("converter GBRG: %s\n", tarvo_status_text(created));
  bool ok = created == TARVO_STATUS_OK;
  if (ok) {
    std::vector<uint8_t> out(tarvo_converter_output_size(conv));
    const int32_t ran = tarvo_converter_run(conv, frame.data(), w, 90, out.data(), out.size());
    std::printf("converter run: %s %016llx\n", tarvo_status_text(ran),
                static_cast<unsigned long long>(fnv1a(out.data(), out.size())));
    const int32_t odd = tarvo_converter_run(conv, frame.data(), w, 45, out.data(), out.size());
    std::printf("converter run at 45 degrees: %s\n", tarvo_status_text(odd));
    ok = ran == TARVO_STATUS_OK && odd == TARVO_STATUS_ROTATION_NOT_QUARTER_TURN;
  }
  tarvo_converter_destroy(conv);
  cfg.in_format = TARVO_FORMAT_RGB888;
  tarvo_converter_t* none = nullptr;
  const int32_t refused = tarvo_converter_create(&cfg, &none);
  std::printf("converter RGB888 input: %s\n", tarvo_status_text(refused));
  return ok && refused == TARVO_STATUS_UNSUPPORTED_INPUT_FORMAT && none == nullptr;
}

}  // namespace

int main() {
#if TARVO_INTERPOSE
  const int own_calls = use_own_classes();
  if (g_calls != own_calls || (!TARVO_STATIC_HOST && !host_definitions_are_global())) {
    std::printf("setup: the host's own definitions are not in use\n");
    return 2;
  }
#endif
  const Case cases[] = {
      {1920, 1080, 224, 224, TARVO_FORMAT_BAYER_BGGR, TARVO_FORMAT_RGB888, {0, 90}},
      {640, 480, 160, 120, TARVO_FORMAT_BAYER_GRBG, TARVO_FORMAT_RGB8_PLANAR, {270, 180}},
  };
  bool ok = true;
  for (const Case& c : cases) ok = run_case(c) && ok;
  ok = run_converter() && ok;
#if TARVO_INTERPOSE
  if (g_calls != own_calls) {
    std::printf("the library called the host's functions %d times\n", g_calls - own_calls);
    ok = false;
  }
#endif
  return ok ? 0 : 1;
}
