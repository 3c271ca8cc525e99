// SPDX-License-Identifier: Apache-2.0
// What a host can learn of one streaming context after the fact: why its configuration was
// refused, what became of its frames, and one sentence on the last refusal or failure. Written
// on the host's calling thread only (the Controller and the composer), read by the status entry
// points of tarvo_status.h on the same thread between callbacks.
#ifndef TARVO_STATUS_LOG_H
#define TARVO_STATUS_LOG_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "tarvo_status.h"

namespace Tarvo {

class StatusLog {
 public:
  // Long enough for the list of reachable sizes of an unreachable request; longer text is cut.
  static constexpr size_t kMessageSize = 384;

  // A configuration was refused (or accepted, with TARVO_STATUS_OK and no message).
  void config_refused(int32_t status, const char* format, ...)
#if defined(__GNUC__) || defined(__clang__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;
  void config_accepted() { status_.config_status = TARVO_STATUS_OK; }

  // A frame was reported through out_buf_done.
  void frame_reported() {
    status_.frame_status = TARVO_STATUS_OK;
    ++status_.frames_reported;
  }
  // A frame ended, or was abandoned, without a report.
  void frame_dropped(int32_t status, const char* format, ...)
#if defined(__GNUC__) || defined(__clang__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;
  void frame_dropped_v(int32_t status, const char* format, va_list args);

  const tarvo_app_status_t& status() const { return status_; }
  const char* message() const { return message_; }

 private:
  tarvo_app_status_t status_{TARVO_STATUS_NOT_CONFIGURED, TARVO_STATUS_OK, 0, 0};
  char message_[kMessageSize] = "";
};

}  // namespace Tarvo

#endif  // TARVO_STATUS_LOG_H
