// SPDX-License-Identifier: Apache-2.0
#include "mini_host.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace tool_test {

namespace {

// Loads the library at run time, drives one frame through its callback table and waits for the
// finished buffer. The library gets a Reports object as context and on_done as its callback;
// on_done counts the reports that carry the expected output pointer, which is why that pointer is
// set before the entry call. The calls then run in a fixed order: entry, configuration, pre-frame,
// the line slices, exit.
struct Reports {
  std::atomic<int> buffers{0};
  void* expected = nullptr;
};

int on_done(void* ctx, void* buf) {
  Reports* r = static_cast<Reports*>(ctx);
  // The release pairs with the acquire load in the wait loop, so output written before the report
  // is visible once the count is seen.
  if (buf != nullptr && buf == r->expected) r->buffers.fetch_add(1, std::memory_order_release);
  return 0;
}

}  // namespace

std::vector<uint8_t> run_library_once(const std::vector<uint8_t>& mosaic, uint32_t w, uint32_t h,
                                      tarvo_format_t order, uint32_t out_w, uint32_t out_h,
                                      tarvo_format_t out_format, uint32_t rotation,
                                      std::string& err) {
  void* lib = dlopen(TARVO_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    err = dlerror();
    return {};
  }
  fp_tarvo_app_entry_t entry = nullptr;
  void* sym = dlsym(lib, "app_entry");
  // Copying the bits turns dlsym's object pointer into a function pointer without a cast between
  // the two kinds.
  std::memcpy(&entry, &sym, sizeof sym);
  if (entry == nullptr) {
    err = "no app_entry";
    return {};
  }
  Reports reports;
  // The 256 spare bytes cover the at most 127 that alignment skips: an address 16 past a 128-byte
  // boundary moves up by 112.
  std::vector<uint8_t> out(size_t{out_w} * out_h * 3 + 256);
  // A 128-byte-aligned output inside the vector.
  uint8_t* out_p = out.data() + (128 - reinterpret_cast<uintptr_t>(out.data()) % 128) % 128;
  reports.expected = out_p;
  void* app = nullptr;
  void* sess = nullptr;
  tarvo_app_callbac_functns_t cb{};
  tarvo_framework_callback_functns_t fw{on_done};
  entry(&app, &sess, &reports, &cb, &fw);
  tarvo_static_config_from_client_t in{};
  in.in_width = w;
  in.in_height = h;
  in.out_width = out_w;
  in.out_height = out_h;
  in.in_pixel_format = order;
  in.out_pixel_format = out_format;
  tarvo_static_config_from_app_t answer{};
  answer.numlines_to_process = 0;
  cb.get_config_func_ptr(app, sess, &in, &answer);
  // Zero lines per call would keep the slice loop from advancing, and a stride below the width
  // would make the copied rows overlap.
  if (answer.numlines_to_process == 0 || answer.line_stride_bytes < w) {
    err = "configuration refused";
    cb.exit_func_ptr(app, sess);
    return {};
  }
  const uint32_t stride = answer.line_stride_bytes;
  std::vector<uint8_t> frame(size_t{stride} * h + 256, 0);
  uint8_t* f = frame.data() + (256 - reinterpret_cast<uintptr_t>(frame.data()) % 256) % 256;
  // Spreads packed rows out to the library's stride: with w = 48 and a stride of 64, row 2 moves
  // from offset 96 to 128. The gaps stay zero.
  for (uint32_t y = 0; y < h; ++y) std::memcpy(f + size_t{y} * stride, &mosaic[size_t{y} * w], w);
  tarvo_preframe_clbk_params_t pre{};
  cb.preframe_func_ptr(app, sess, &pre);
  // Each call gets the slice's first row and the number of lines before it, while the output
  // pointer stays that of the whole frame.
  for (uint32_t y = 0; y < h; y += answer.numlines_to_process) {
    tarvo_process_lines_params_t p{};
    p.client_dyn_cfg.num_lines_processed = y;
    p.client_dyn_cfg.orientation_degrees = rotation;
    cb.process_lines_func_ptr(app, sess, out_p, f + size_t{y} * stride, &p);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (reports.buffers.load(std::memory_order_acquire) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  // Exactly one report is required, so a timeout and a duplicate seen by now both fail.
  const bool done = reports.buffers.load(std::memory_order_acquire) == 1;
  cb.exit_func_ptr(app, sess);
  if (!done) {
    err = "no buffer-done report";
    return {};
  }
  return std::vector<uint8_t>(out_p, out_p + size_t{out_w} * out_h * 3);
}

}  // namespace tool_test
