// The host's output-buffer-done callback for tests: records every report. The post-processor
// may report from the worker thread, so the record is locked.
#ifndef TARVO_TESTS_CONTROLLER_HOST_RECORDER_H
#define TARVO_TESTS_CONTROLLER_HOST_RECORDER_H

#include <mutex>
#include <vector>

#include "tarvo_if_app.h"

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
  tarvo_framework_callback_functns_t table() const { return {&HostRecorder::out_buf_done}; }
};

#endif  // TARVO_TESTS_CONTROLLER_HOST_RECORDER_H
