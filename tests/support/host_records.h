// SPDX-License-Identifier: Apache-2.0
// What a test host needs: a recorder for the output-buffer-done callback and a builder of the
// client's static configuration.
#ifndef TARVO_TESTS_SUPPORT_HOST_RECORDS_H
#define TARVO_TESTS_SUPPORT_HOST_RECORDS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "tarvo_if_app.h"

// Records every buffer-done report. The post-processor may report from the worker thread, so
// the record is locked.
struct HostRecorder {
  std::mutex mutex;
  std::vector<void*> buffers;

  static int out_buf_done(void* ctx, void* buf) {
    HostRecorder* self = static_cast<HostRecorder*>(ctx);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->buffers.push_back(buf);
    return 0;
  }
  std::vector<void*> reports() {
    std::lock_guard<std::mutex> lock(mutex);
    return buffers;
  }
  // Waits a bounded time for n reports and returns what arrived.
  std::vector<void*> wait_for(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reports().size() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return reports();
  }
  tarvo_framework_callback_functns_t table() const { return {&HostRecorder::out_buf_done}; }
};

inline tarvo_static_config_from_client_t client_config(
    uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h, tarvo_format_t in_fmt,
    tarvo_format_t out_fmt = TARVO_FORMAT_RGB888) {
  tarvo_static_config_from_client_t c{};
  c.total_num_clients = 1;
  c.in_width = in_w;
  c.in_height = in_h;
  c.out_width = out_w;
  c.out_height = out_h;
  c.pixel_bit_depth = 8;
  c.in_pixel_format = in_fmt;
  c.out_pixel_format = out_fmt;
  return c;
}

#endif  // TARVO_TESTS_SUPPORT_HOST_RECORDS_H
