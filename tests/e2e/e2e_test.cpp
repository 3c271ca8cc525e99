// SPDX-License-Identifier: Apache-2.0
// End-to-end: the built libtarvo.so loaded with dlopen and driven as a host drives it. Output
// bytes are compared with an independent model: the scalar kernel references for the
// demosaic and the filters, then the post-processing reference.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dl_host.h"
#include "guarded_buffer.h"
#include "host_records.h"
#include "reference/default_tables_ref.h"
#include "reference/kernels_ref.h"
#include "reference/post_proc_ref.h"
#include "tarvo_if_app.h"
#include "test_random.h"

namespace {

using Tarvo::frame_params_t;

// --- The model. ---

// The pipeline's built-in white balance and gamma, from the loaded library's own queries.
struct Defaults {
  Tarvo::white_balance_params_t wb[3];
  Tarvo::gamma_correction_params_t gamma[3];
  bool ok = false;
  Defaults() {
    void* const h = library().handle;
    const auto wb_fn = reinterpret_cast<decltype(&tarvo_default_white_balance)>(
        h != nullptr ? dlsym(h, "tarvo_default_white_balance") : nullptr);
    const auto gamma_fn = reinterpret_cast<decltype(&tarvo_default_gamma)>(
        h != nullptr ? dlsym(h, "tarvo_default_gamma") : nullptr);
    ok = wb_fn != nullptr && gamma_fn != nullptr;
    if (ok) tarvo_ref::default_tables(wb, gamma, wb_fn, gamma_fn);
  }
};

// Largest factor that divides `dim` exactly and keeps at least `desired`: 0 when none.
int pick_factor(std::initializer_list<int> factors_desc, uint32_t dim, uint32_t desired) {
  for (int f : factors_desc) {
    if (dim % f == 0 && dim / f >= desired) return f;
  }
  return 0;
}

// The intermediate planar frame for one Bayer frame (rows `stride` bytes apart) and a
// desired size; `g` receives its geometry.
std::vector<uint8_t> model_intermediate(tarvo_format_t fmt, const uint8_t* frame, uint32_t w,
                                        uint32_t h, uint32_t stride, uint32_t desired_w,
                                        uint32_t desired_h, frame_params_t& g) {
  const uint32_t rgb_lines = h >> 1;
  const int fh = pick_factor({8, 4, 2}, w, desired_w);
  const int fv = pick_factor({4, 2, 1}, rgb_lines, desired_h);
  EXPECT_NE(fh, 0);
  EXPECT_NE(fv, 0);
  if (fh == 0 || fv == 0) return {};
  const uint32_t out_w = w / fh;
  const uint32_t out_h = rgb_lines / fv;
  g = frame_params_t{{out_w, out_h}, (out_w + 127) & ~127u, out_h, TARVO_FORMAT_RGB8_PLANAR};

  std::vector<kernels_ref::Rows> rows(rgb_lines);
  for (uint32_t j = 0; j < rgb_lines; ++j) {
    rows[j] =
        kernels_ref::hls_ref(fh, fmt, frame + 2 * j * stride, frame + (2 * j + 1) * stride, w);
  }
  const int top = fv == 1 ? 0 : (fv == 2 ? 1 : 3);
  const int window = top + fv + top;
  std::vector<uint8_t> out(3 * static_cast<size_t>(g.stride) * g.num_scanlines);
  std::vector<const uint8_t*> ptrs(window);
  for (uint32_t r = 0; r < out_h; ++r) {
    const int v = static_cast<int>(r) * fv;
    for (int p = 0; p < 3; ++p) {
      for (int k = 0; k < window; ++k) {
        int line = v - top + k;
        line = line < 0 ? 0 : (line > static_cast<int>(rgb_lines) - 1 ? rgb_lines - 1 : line);
        ptrs[k] = rows[line].plane[p].data();
      }
      const std::vector<uint8_t> row = kernels_ref::vls_ref(fv, ptrs.data(), out_w);
      std::memcpy(out.data() + (p * static_cast<size_t>(g.num_scanlines) + r) * g.stride,
                  row.data(), out_w);
    }
  }
  return out;
}

// --- The streaming path's policies. ---

// An environment variable for the contexts configured while it lives (null: unset); the old
// value comes back.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name_);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name_, value, 1);
    } else {
      unsetenv(name_);
    }
  }
  ~EnvVar() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// TARVO_STREAM_THREADING and TARVO_STREAM_OUTPUT (null: unset).
struct Policy {
  const char* threading;
  const char* output;
};

class PolicyEnv {
 public:
  explicit PolicyEnv(const Policy& p)
      : threading_("TARVO_STREAM_THREADING", p.threading),
        output_("TARVO_STREAM_OUTPUT", p.output) {}

 private:
  EnvVar threading_;
  EnvVar output_;
};

// Every policy the variables name, and the default (both unset).
const Policy kPolicies[] = {
    {"inline", "frame"}, {"worker", "frame"}, {nullptr, nullptr}, {"inline", "rows"}};
const Policy kRowsPolicy = {"inline", "rows"};

std::string policy_name(const Policy& p) {
  return std::string(p.threading != nullptr ? p.threading : "(unset)") + "/" +
         (p.output != nullptr ? p.output : "(unset)");
}

// Threads of this process.
// The threads of this process that still run. A joined thread may stay listed for a moment
// as it is torn down (state Z or X), so those are not counted.
size_t live_thread_count() {
  size_t n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string stat = "/proc/self/task/" + std::string(e->d_name) + "/stat";
    FILE* f = std::fopen(stat.c_str(), "r");
    if (f == nullptr) continue;  // gone since the listing
    char line[512] = {};
    const size_t got = std::fread(line, 1, sizeof(line) - 1, f);
    std::fclose(f);
    // The state follows the command's closing parenthesis.
    const char* paren = std::strrchr(line, ')');
    const char state = got > 0 && paren != nullptr && paren[1] == ' ' ? paren[2] : '?';
    n += state != 'Z' && state != 'X';
  }
  closedir(dir);
  return n;
}

// The count once it has held still for a few reads: a thread of an earlier test that was
// joined may still be leaving the listing.
size_t thread_count() {
  size_t last = live_thread_count();
  for (int same = 0, tries = 0; same < 3 && tries < 1000; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const size_t now = live_thread_count();
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

// --- Driving a frame. ---

// Configures a 640x480 to 100x60 context; the answer as the library left it (zero if refused).
tarvo_static_config_from_app_t configure_640(Session& s, tarvo_format_t in_fmt,
                                             tarvo_format_t out_fmt) {
  tarvo_static_config_from_client_t in = client_config(640, 480, 100, 60, in_fmt, out_fmt);
  tarvo_static_config_from_app_t answer{};
  s.cb.get_config_func_ptr(s.context, nullptr, &in, &answer);
  return answer;
}

// Pushes the Bayer pair at `line` of `frame`, copied into `pair` (a host buffer of two strides
// whose end touches a protected page).
void push_pair(Session& s, GuardedBuffer& pair, const uint8_t* frame, uint32_t stride,
               uint32_t line, void* dst, uint32_t orientation, uint32_t frm_cnt) {
  std::memcpy(pair.data(), frame + static_cast<size_t>(line) * stride, 2 * stride);
  tarvo_process_lines_params_t p{};
  p.client_dyn_cfg.total_num_clients = 1;
  p.client_dyn_cfg.idx = 0;
  p.client_dyn_cfg.frm_cnt = frm_cnt;
  p.client_dyn_cfg.num_lines_processed = line;
  p.client_dyn_cfg.orientation_degrees = orientation;
  s.cb.process_lines_func_ptr(s.context, nullptr, dst, pair.data(), &p);
}

// Pushes Bayer lines [0, stop) two per call; the pair at line `skip` is left out.
void push_lines(Session& s, const uint8_t* frame, uint32_t stride, uint32_t stop, void* dst,
                uint32_t orientation, uint32_t frm_cnt, uint32_t skip = UINT32_MAX) {
  GuardedBuffer pair(2 * static_cast<size_t>(stride));
  for (uint32_t line = 0; line < stop; line += 2) {
    if (line != skip) push_pair(s, pair, frame, stride, line, dst, orientation, frm_cnt);
  }
}

struct PipelineCase {
  uint32_t in_w, in_h, out_w, out_h;
  bool every_order = true;  // else BGGR only (a large frame)
};

// The output the model gives for a Bayer frame of `c` (rows `stride` bytes apart) turned by
// `orientation`; bytes outside the image are 0xCD. Empty if the model has no geometry for it.
std::vector<uint8_t> model_output(const Defaults& defaults, const PipelineCase& c,
                                  tarvo_format_t in_fmt, const uint8_t* frame, uint32_t stride,
                                  uint32_t orientation, const frame_params_t& out_params) {
  const bool transposed = orientation == 90 || orientation == 270;
  frame_params_t g{};
  const std::vector<uint8_t> intermediate =
      model_intermediate(in_fmt, frame, c.in_w, c.in_h, stride, transposed ? c.out_h : c.out_w,
                         transposed ? c.out_w : c.out_h, g);
  if (intermediate.empty()) return {};
  std::vector<uint8_t> expected(tarvo_ref::output_frame_size(out_params), 0xCD);
  if (!tarvo_ref::post_proc(expected.data(), intermediate.data(), g, out_params,
                            static_cast<int>(orientation), defaults.wb, defaults.gamma)) {
    return {};
  }
  return expected;
}

// Configures `s` for `c` under the policies of the environment: the answer's stride, or 0 when
// the configuration was refused.
uint32_t configure_case(Session& s, const PipelineCase& c, tarvo_format_t in_fmt,
                        tarvo_format_t out_fmt) {
  tarvo_static_config_from_client_t in =
      client_config(c.in_w, c.in_h, c.out_w, c.out_h, in_fmt, out_fmt);
  tarvo_static_config_from_app_t answer{};
  s.cb.get_config_func_ptr(s.context, nullptr, &in, &answer);
  if (s.status().config_status != TARVO_STATUS_OK) return 0;
  EXPECT_EQ(answer.numlines_to_process, 2u);
  return answer.line_stride_bytes;
}

// Bytes where `got` and `want` differ, and the first of them.
size_t count_mismatches(const uint8_t* got, const std::vector<uint8_t>& want, size_t& first) {
  size_t n = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    if (got[i] != want[i] && n++ == 0) first = i;
  }
  return n;
}

const char* format_name(tarvo_format_t f) {
  switch (f) {
    case TARVO_FORMAT_BAYER_BGGR:
      return "BGGR";
    case TARVO_FORMAT_BAYER_RGGB:
      return "RGGB";
    case TARVO_FORMAT_BAYER_GRBG:
      return "GRBG";
    case TARVO_FORMAT_BAYER_GBRG:
      return "GBRG";
    case TARVO_FORMAT_RGB8_PLANAR:
      return "planar";
    case TARVO_FORMAT_RGB888:
      return "RGB888";
    default:
      return "?";
  }
}

TEST(EndToEnd, LibraryLoadsAndExportsTheEntryPoint) {
  Library& lib = library();
  ASSERT_NE(lib.handle, nullptr) << lib.error;
  EXPECT_NE(lib.entry, nullptr);
  ASSERT_NE(lib.engg_ts, nullptr);
  // Zero-terminated within its 82 bytes, zero-padded after the text, naming the build.
  const size_t len = strnlen(lib.engg_ts, 82);
  ASSERT_LT(len, 82u);
  for (size_t i = len; i < 82; ++i) EXPECT_EQ(lib.engg_ts[i], '\0') << i;
  const std::string ts(lib.engg_ts, len);
  EXPECT_NE(ts.find(TARVO_EXPECTED_BUILD_ID), std::string::npos) << ts;
  EXPECT_NE(ts.find(':'), std::string::npos) << ts;  // the build time
}

// Each frame of one configuration: its orientation, and how the host damages it (an
// unfinished frame, or a pair left out); a damaged frame is never reported and the next one is
// whole again.
enum class Damage { kNone, kAbandoned, kPairMissing };
struct FrameStep {
  uint32_t orientation;
  Damage damage;
};

TEST(EndToEnd, WholeFramesMatchTheModel) {
  ASSERT_NE(library().entry, nullptr) << library().error;
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  const Defaults defaults;
  ASSERT_TRUE(defaults.ok) << "the library has no default-table queries";

  const PipelineCase sizes[] = {
      {960, 720, 224, 160},  // horizontal 4, vertical 2; transposed: 4 and 1
      {256, 128, 64, 32},    // horizontal 4, vertical 2; transposed: 8 and 1
      {640, 480, 100, 60},   // horizontal 4, vertical 4; transposed: 8 and 2
      {970, 300, 120, 50},   // only the plain demosaic divides 970; vertical 2, transposed 1
      // Rows wider than a column chunk; turned, nine chunks of a quarter turn. Vertical 4,
      // transposed 1.
      {2064, 2064, 1032, 8, false},
  };
  const tarvo_format_t bayer_orders[] = {TARVO_FORMAT_BAYER_BGGR, TARVO_FORMAT_BAYER_RGGB,
                                         TARVO_FORMAT_BAYER_GRBG, TARVO_FORMAT_BAYER_GBRG};
  const tarvo_format_t out_formats[] = {TARVO_FORMAT_RGB888, TARVO_FORMAT_RGB8_PLANAR};
  // One configuration sees every orientation, the rotation changing from frame to frame (and
  // staying for two), with damaged frames in between.
  const FrameStep steps[] = {
      {0, Damage::kNone},   {90, Damage::kNone},       {90, Damage::kAbandoned},
      {90, Damage::kNone},  {0, Damage::kPairMissing}, {0, Damage::kNone},
      {270, Damage::kNone}, {180, Damage::kAbandoned}, {180, Damage::kNone}};

  for (const Policy& policy : kPolicies) {
    const PolicyEnv env(policy);
    for (const PipelineCase& c : sizes) {
      for (tarvo_format_t in_fmt : bayer_orders) {
        if (!c.every_order && in_fmt != TARVO_FORMAT_BAYER_BGGR) continue;
        for (tarvo_format_t out_fmt : out_formats) {
          SCOPED_TRACE(testing::Message() << policy_name(policy) << ": " << c.in_w << "x" << c.in_h
                                          << " -> " << c.out_w << "x" << c.out_h << " "
                                          << format_name(in_fmt) << " -> " << format_name(out_fmt));
          Session s;
          ASSERT_TRUE(s.open);
          const uint32_t stride = configure_case(s, c, in_fmt, out_fmt);
          ASSERT_EQ(stride, (c.in_w + 255) & ~255u) << s.message();

          const frame_params_t out_params{{c.out_w, c.out_h}, c.out_w, c.out_h, out_fmt};
          const size_t out_size = tarvo_ref::output_frame_size(out_params);
          GuardedBuffer dst(out_size);
          std::vector<uint8_t> frame(static_cast<size_t>(stride) * c.in_h);
          size_t frames = 0;
          uint32_t delivered = 0;
          for (const FrameStep& step : steps) {
            SCOPED_TRACE(testing::Message()
                         << "frame " << delivered << ", orientation " << step.orientation);
            // Padding bytes of every line are random too: the host's stride gap.
            fill_random(frame.data(), frame.size(), rng);
            std::memset(dst.data(), 0xCD, out_size);
            if (step.damage != Damage::kNone) {
              const bool abandoned = step.damage == Damage::kAbandoned;
              push_lines(s, frame.data(), stride, abandoned ? c.in_h / 2 : c.in_h, dst.data(),
                         step.orientation, delivered++, abandoned ? UINT32_MAX : c.in_h / 2);
              continue;
            }

            const std::vector<uint8_t> expected = model_output(
                defaults, c, in_fmt, frame.data(), stride, step.orientation, out_params);
            ASSERT_EQ(expected.size(), out_size);
            push_lines(s, frame.data(), stride, c.in_h, dst.data(), step.orientation, delivered++);
            ++frames;
            const std::vector<void*> reports = s.host.wait_for(frames);
            ASSERT_EQ(reports.size(), frames);
            EXPECT_EQ(reports.back(), dst.data());
            size_t first = 0;
            const size_t mismatches = count_mismatches(dst.data(), expected, first);
            EXPECT_EQ(mismatches, 0u)
                << "first at byte " << first << ": got " << int(dst.data()[first]) << ", model "
                << int(expected[first]);
          }
          s.exit();
          // Every whole frame was reported by the post-processor, no damaged one, and no null
          // report at exit.
          EXPECT_EQ(s.host.reports().size(), frames);
        }
      }
    }
  }
}

// The policies change who runs the passes and when the output is written, nothing else the host
// sees: the answer record is the same, and only the worker policy starts a thread. Any other
// value, and rows with the worker, is refused with a sentence that names the variable.
TEST(EndToEnd, StreamPolicies) {
  ASSERT_NE(library().entry, nullptr) << library().error;
  constexpr size_t kNum = sizeof(kPolicies) / sizeof(kPolicies[0]);
  tarvo_static_config_from_app_t answers[kNum];
  for (size_t k = 0; k < kNum; ++k) {
    const Policy& policy = kPolicies[k];
    SCOPED_TRACE(policy_name(policy));
    const PolicyEnv env(policy);
    const size_t before = thread_count();
    Session s;
    ASSERT_TRUE(s.open);
    answers[k] = configure_640(s, TARVO_FORMAT_BAYER_BGGR, TARVO_FORMAT_RGB888);
    ASSERT_EQ(s.status().config_status, TARVO_STATUS_OK);
    std::vector<uint8_t> frame(768 * 480, 0x40);
    std::vector<uint8_t> dst(3 * 100 * 60);
    push_lines(s, frame.data(), 768, 480, dst.data(), 0, 0);
    ASSERT_EQ(s.host.wait_for(1), std::vector<void*>{dst.data()});
    const bool worker = policy.threading != nullptr && std::strcmp(policy.threading, "worker") == 0;
    EXPECT_EQ(thread_count(), before + (worker ? 1 : 0));
    s.exit();
    EXPECT_EQ(std::memcmp(&answers[k], &answers[0], sizeof(answers[0])), 0);
  }
  struct Refused {
    Policy policy;
    const char* says;  // in the sentence
  };
  const Refused refused[] = {
      {{"Inline", nullptr}, "TARVO_STREAM_THREADING"},
      {{"workers", "rows"}, "TARVO_STREAM_THREADING"},
      {{"2", nullptr}, "TARVO_STREAM_THREADING"},
      {{" inline", nullptr}, "TARVO_STREAM_THREADING"},
      {{nullptr, "Rows"}, "TARVO_STREAM_OUTPUT"},
      {{"inline", "row"}, "TARVO_STREAM_OUTPUT"},
      {{nullptr, "frame "}, "TARVO_STREAM_OUTPUT"},
      {{"inline", "1"}, "frame or rows"},
      {{"worker", "rows"}, "TARVO_STREAM_THREADING=inline"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(policy_name(r.policy));
    const PolicyEnv env(r.policy);
    Session s;
    ASSERT_TRUE(s.open);
    const tarvo_static_config_from_app_t answer =
        configure_640(s, TARVO_FORMAT_BAYER_BGGR, TARVO_FORMAT_RGB888);
    EXPECT_EQ(s.status().config_status, TARVO_STATUS_BAD_ARGUMENT);
    EXPECT_NE(s.message().find(r.says), std::string::npos) << s.message();
    EXPECT_EQ(answer.numlines_to_process, 0u);
  }
}

// Bytes of `buf` that are no longer the sentinel 0xCD, and of those, how many differ from `want`.
size_t written_bytes(const uint8_t* buf, const std::vector<uint8_t>& want, size_t& wrong) {
  size_t n = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    if (buf[i] == 0xCD) continue;
    ++n;
    wrong += buf[i] != want[i];
  }
  return n;
}

// Under rows the output is written within the calls that finish the intermediate rows it reads:
// after every call but a frame's last, each byte is either untouched or already the frame's final
// byte (a row rendered before its intermediate rows were final would hold the previous frame's
// bytes), some are written, and only the last call completes and reports the frame.
TEST(EndToEnd, RowsAreWrittenAsTheyAreFinal) {
  ASSERT_NE(library().entry, nullptr) << library().error;
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  const Defaults defaults;
  ASSERT_TRUE(defaults.ok);
  const PolicyEnv env(kRowsPolicy);
  // Upright: vertical 4 over 80 rows. Turned: vertical 2, the output two column chunks wide.
  const PipelineCase c{640, 640, 160, 40};
  for (tarvo_format_t out_fmt : {TARVO_FORMAT_RGB888, TARVO_FORMAT_RGB8_PLANAR}) {
    Session s;
    ASSERT_TRUE(s.open);
    const uint32_t stride = configure_case(s, c, TARVO_FORMAT_BAYER_GRBG, out_fmt);
    ASSERT_NE(stride, 0u) << s.message();
    const frame_params_t out_params{{c.out_w, c.out_h}, c.out_w, c.out_h, out_fmt};
    const size_t out_size = tarvo_ref::output_frame_size(out_params);
    GuardedBuffer dst(out_size);
    GuardedBuffer pair(2 * static_cast<size_t>(stride));
    std::vector<uint8_t> frame(static_cast<size_t>(stride) * c.in_h);
    uint32_t frames = 0;
    for (uint32_t orientation : {0u, 180u, 90u, 270u, 90u, 0u}) {
      SCOPED_TRACE(testing::Message() << format_name(out_fmt) << ", frame " << frames
                                      << ", orientation " << orientation);
      fill_random(frame.data(), frame.size(), rng);
      const std::vector<uint8_t> expected = model_output(
          defaults, c, TARVO_FORMAT_BAYER_GRBG, frame.data(), stride, orientation, out_params);
      ASSERT_EQ(expected.size(), out_size);
      std::memset(dst.data(), 0xCD, out_size);
      size_t early = 0;
      for (uint32_t line = 0; line + 2 < c.in_h; line += 2) {
        push_pair(s, pair, frame.data(), stride, line, dst.data(), orientation, frames);
        size_t wrong = 0;
        const size_t written = written_bytes(dst.data(), expected, wrong);
        ASSERT_EQ(wrong, 0u) << "after line " << line;
        ASSERT_GE(written, early) << "after line " << line;
        early = written;
      }
      EXPECT_GT(early, 0u);
      // Rows, but no report, before the last call.
      EXPECT_EQ(s.host.reports().size(), frames);
      push_pair(s, pair, frame.data(), stride, c.in_h - 2, dst.data(), orientation, frames);
      ++frames;
      ASSERT_EQ(s.host.wait_for(frames).size(), frames);
      EXPECT_EQ(s.host.reports().back(), dst.data());
      size_t first = 0;
      EXPECT_EQ(count_mismatches(dst.data(), expected, first), 0u) << "first at byte " << first;
    }
  }
}

// A call of a frame that brings another output buffer ends the early rows for that frame: the
// buffer of its last call gets the whole frame within that call and is the one reported, and no
// buffer is written after the change but in the last call. The next frame writes early again.
TEST(EndToEnd, RowsFollowTheBufferOfTheLastCall) {
  ASSERT_NE(library().entry, nullptr) << library().error;
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  const Defaults defaults;
  ASSERT_TRUE(defaults.ok);
  const PolicyEnv env(kRowsPolicy);
  const PipelineCase c{640, 640, 160, 40};
  struct Case {
    uint32_t to_b;       // the first call with buffer B
    uint32_t back_to_a;  // the first call with buffer A again (past the frame: never)
  };
  const Case cases[] = {{320, 640}, {638, 640}, {160, 480}};
  Session s;
  ASSERT_TRUE(s.open);
  const uint32_t stride = configure_case(s, c, TARVO_FORMAT_BAYER_BGGR, TARVO_FORMAT_RGB888);
  ASSERT_NE(stride, 0u) << s.message();
  const frame_params_t out_params{{c.out_w, c.out_h}, c.out_w, c.out_h, TARVO_FORMAT_RGB888};
  const size_t out_size = tarvo_ref::output_frame_size(out_params);
  GuardedBuffer a(out_size), b(out_size), pair(2 * static_cast<size_t>(stride));
  std::vector<uint8_t> frame(static_cast<size_t>(stride) * c.in_h);
  uint32_t frames = 0;
  for (const Case& k : cases) {
    for (uint32_t orientation : {0u, 90u}) {
      SCOPED_TRACE(testing::Message() << "B from line " << k.to_b << ", A again from line "
                                      << k.back_to_a << ", orientation " << orientation);
      fill_random(frame.data(), frame.size(), rng);
      const std::vector<uint8_t> expected = model_output(
          defaults, c, TARVO_FORMAT_BAYER_BGGR, frame.data(), stride, orientation, out_params);
      ASSERT_EQ(expected.size(), out_size);
      std::memset(a.data(), 0xCD, out_size);
      std::memset(b.data(), 0xCD, out_size);
      std::vector<uint8_t> a_at_change;
      const uint32_t last = c.in_h - 2;
      for (uint32_t line = 0; line < last; line += 2) {
        const bool to_b = line >= k.to_b && line < k.back_to_a;
        if (line == k.to_b) a_at_change.assign(a.data(), a.data() + out_size);
        push_pair(s, pair, frame.data(), stride, line, to_b ? b.data() : a.data(), orientation,
                  frames);
      }
      if (a_at_change.empty()) a_at_change.assign(a.data(), a.data() + out_size);
      // Before the last call: A as the change left it, B never written.
      EXPECT_EQ(std::memcmp(a.data(), a_at_change.data(), out_size), 0);
      EXPECT_EQ(std::count(b.data(), b.data() + out_size, 0xCD), static_cast<ptrdiff_t>(out_size));
      const bool last_b = last >= k.to_b && last < k.back_to_a;
      GuardedBuffer& whole = last_b ? b : a;
      GuardedBuffer& other = last_b ? a : b;
      const std::vector<uint8_t> other_before(other.data(), other.data() + out_size);
      push_pair(s, pair, frame.data(), stride, last, whole.data(), orientation, frames);
      ++frames;
      ASSERT_EQ(s.host.wait_for(frames).size(), frames);
      EXPECT_EQ(s.host.reports().back(), whole.data());
      size_t first = 0;
      EXPECT_EQ(count_mismatches(whole.data(), expected, first), 0u) << "first at byte " << first;
      EXPECT_EQ(std::memcmp(other.data(), other_before.data(), out_size), 0);

      // The next frame, all in B: written early again.
      fill_random(frame.data(), frame.size(), rng);
      const std::vector<uint8_t> next = model_output(defaults, c, TARVO_FORMAT_BAYER_BGGR,
                                                     frame.data(), stride, orientation, out_params);
      std::memset(b.data(), 0xCD, out_size);
      push_lines(s, frame.data(), stride, last, b.data(), orientation, frames);
      size_t wrong = 0;
      EXPECT_GT(written_bytes(b.data(), next, wrong), 0u);
      EXPECT_EQ(wrong, 0u);
      push_pair(s, pair, frame.data(), stride, last, b.data(), orientation, frames);
      ++frames;
      ASSERT_EQ(s.host.wait_for(frames).size(), frames);
      EXPECT_EQ(count_mismatches(b.data(), next, first), 0u) << "first at byte " << first;
    }
  }
}

TEST(EndToEnd, ConfigurationAnswer) {
  ASSERT_NE(library().entry, nullptr) << library().error;
  struct Case {
    uint32_t in_w, in_h, out_w, out_h;
    int32_t mips_total, mips_per_thread;
  };
  const Case cases[] = {{640, 480, 160, 120, 122, 61},
                        {1280, 720, 320, 180, 366, 183},
                        {1920, 1080, 480, 270, 609, 304},
                        {3840, 2160, 960, 540, 1922, 961}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_w << "x" << c.in_h);
    Session s;
    ASSERT_TRUE(s.open);
    tarvo_static_config_from_client_t in = client_config(
        c.in_w, c.in_h, c.out_w, c.out_h, TARVO_FORMAT_BAYER_BGGR, TARVO_FORMAT_RGB888);
    tarvo_static_config_from_app_t answer;
    std::memset(&answer, 0xEE, sizeof(answer));
    s.cb.get_config_func_ptr(s.context, nullptr, &in, &answer);
    EXPECT_EQ(answer.line_stride_bytes, (c.in_w + 255) & ~255u);
    EXPECT_EQ(answer.line_alignment_boundary_bytes, 256u);
    EXPECT_EQ(answer.numlines_to_process, 2u);
    EXPECT_EQ(answer.perf_votes.mips_total, c.mips_total);
    EXPECT_EQ(answer.perf_votes.mips_per_thread, c.mips_per_thread);
    EXPECT_EQ(answer.perf_votes.bus_bw, 307200000u);
    EXPECT_EQ(answer.perf_votes.usage_percentage, 100);
  }
}

TEST(EndToEnd, FailedConfigurationLeavesEveryByteAndExitReportsOnce) {
  ASSERT_NE(library().entry, nullptr) << library().error;
  const tarvo_static_config_from_client_t cases[] = {
      client_config(960, 720, 224, 160, TARVO_FORMAT_RGB888, TARVO_FORMAT_RGB888),
      client_config(960, 720, 481, 160, TARVO_FORMAT_BAYER_RGGB, TARVO_FORMAT_RGB888),
      client_config(65536, 65536, 64, 64, TARVO_FORMAT_BAYER_RGGB, TARVO_FORMAT_RGB888),
  };
  for (const tarvo_static_config_from_client_t& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_width << "x" << c.in_height << " -> " << c.out_width
                                    << " format " << int(c.in_pixel_format));
    Session s;
    ASSERT_TRUE(s.open);
    tarvo_static_config_from_client_t in = c;
    tarvo_static_config_from_app_t answer, before;
    std::memset(&answer, 0x6B, sizeof(answer));
    std::memcpy(&before, &answer, sizeof(answer));
    s.cb.get_config_func_ptr(s.context, nullptr, &in, &answer);
    EXPECT_EQ(std::memcmp(&answer, &before, sizeof(answer)), 0);
    // The host can ask why.
    EXPECT_NE(s.status().config_status, TARVO_STATUS_OK);
    EXPECT_FALSE(s.message().empty());
    // Lines on an unbuilt pipeline are ignored.
    std::vector<uint8_t> frame(1024 * 4);
    std::vector<uint8_t> dst(64);
    push_lines(s, frame.data(), 1024, 4, dst.data(), 0, 0);
    s.exit();
    EXPECT_EQ(s.host.reports(), std::vector<void*>{nullptr});
  }
}

TEST(EndToEnd, ExitReportsANullBufferOnlyInTheMiddleOfAFrame) {
  ASSERT_NE(library().entry, nullptr) << library().error;
  for (bool mid_frame : {true, false}) {
    SCOPED_TRACE(mid_frame ? "mid frame" : "after a finished frame");
    Session s;
    ASSERT_TRUE(s.open);
    const tarvo_static_config_from_app_t answer =
        configure_640(s, TARVO_FORMAT_BAYER_GBRG, TARVO_FORMAT_RGB8_PLANAR);
    ASSERT_EQ(answer.line_stride_bytes, 768u);
    std::vector<uint8_t> frame(768 * 480, 0x40);
    std::vector<uint8_t> dst(3 * 100 * 60);
    tarvo_preframe_clbk_params_t pre{{0x40000000u, 3 * 4096 + 17}};
    s.cb.preframe_func_ptr(s.context, nullptr, &pre);  // any address is harmless
    push_lines(s, frame.data(), 768, 480, dst.data(), 90, 0);
    ASSERT_EQ(s.host.wait_for(1), std::vector<void*>{dst.data()});
    if (mid_frame) push_lines(s, frame.data(), 768, 240, dst.data(), 0, 1);
    s.exit();
    std::vector<void*> expected{dst.data()};
    if (mid_frame) expected.push_back(nullptr);
    EXPECT_EQ(s.host.reports(), expected);
  }
}

}  // namespace
