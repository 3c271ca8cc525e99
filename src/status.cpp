// SPDX-License-Identifier: Apache-2.0
// The status log of a context and the status entry points of tarvo_status.h.
#include <cstdarg>
#include <cstdio>

#include "controller.h"
#include "status_log.h"
#include "tarvo_status.h"

namespace Tarvo {
namespace {

// Turns printf-style reports of refused configurations and dropped frames into a status record
// plus one bounded text, and lets C callers read both. Refusals and drops set separate status
// fields but share one message buffer, so the later report replaces the earlier text. The C
// readers take the context as an opaque pointer, treat it as a Controller and leave its log
// unchanged.
void format_message(char (&message)[StatusLog::kMessageSize], const char* format, va_list args) {
  // Longer text is cut to 383 characters plus the terminator. A negative result is a formatting
  // error, after which the buffer is emptied so that readers still get a terminated string.
  if (std::vsnprintf(message, sizeof(message), format, args) < 0) message[0] = '\0';
}

}  // namespace

void StatusLog::config_refused(int32_t status, const char* format, ...) {
  status_.config_status = status;
  va_list args;
  va_start(args, format);
  format_message(message_, format, args);
  va_end(args);
}

void StatusLog::frame_dropped(int32_t status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  frame_dropped_v(status, format, args);
  va_end(args);
}

// Takes a started va_list so that variadic callers can forward theirs; the caller still owns
// va_end.
void StatusLog::frame_dropped_v(int32_t status, const char* format, va_list args) {
  status_.frame_status = status;
  ++status_.frames_dropped;
  format_message(message_, format, args);
}

}  // namespace Tarvo

extern "C" {

// Returns string literals, never null, so callers must not free or modify the result.
TARVO_API const char* tarvo_status_text(int32_t status) {
  switch (status) {
    case TARVO_STATUS_OK:
      return "success";
    case TARVO_STATUS_NOT_CONFIGURED:
      return "not configured";
    case TARVO_STATUS_ALREADY_CONFIGURED:
      return "already configured";
    case TARVO_STATUS_NULL_ARGUMENT:
      return "null argument";
    case TARVO_STATUS_BAD_SIZE:
      return "odd or zero size";
    case TARVO_STATUS_UNSUPPORTED_INPUT_FORMAT:
      return "unsupported input format";
    case TARVO_STATUS_UNSUPPORTED_OUTPUT_FORMAT:
      return "unsupported output format";
    case TARVO_STATUS_UNREACHABLE_SIZE:
      return "unreachable output size";
    case TARVO_STATUS_SIZE_OVERFLOW:
      return "size overflow";
    case TARVO_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case TARVO_STATUS_LINE_OUT_OF_ORDER:
      return "line out of order";
    case TARVO_STATUS_LINE_REFUSED:
      return "line refused";
    case TARVO_STATUS_ROTATION_NOT_QUARTER_TURN:
      return "rotation not a quarter turn";
    case TARVO_STATUS_ROTATION_CHANGED:
      return "rotation changed within a frame";
    case TARVO_STATUS_STAGE_FAILED:
      return "pipeline stage failed";
    case TARVO_STATUS_FRAME_ABANDONED:
      return "frame abandoned";
    case TARVO_STATUS_BUSY:
      return "busy";
    case TARVO_STATUS_BAD_ARGUMENT:
      return "argument out of range";
    default:
      return "unknown status";
  }
}

TARVO_API int32_t tarvo_app_get_status(void* app_context_p, tarvo_app_status_t* status_p) {
  if (app_context_p == nullptr || status_p == nullptr) return TARVO_STATUS_NULL_ARGUMENT;
  *status_p = static_cast<const Tarvo::Controller*>(app_context_p)->status_log().status();
  // OK only means the record was copied: after a dropped frame the failure is in frame_status, not
  // in this return value.
  return TARVO_STATUS_OK;
}

// Points into the log's own buffer, so the next refusal or drop changes the text under the caller.
TARVO_API const char* tarvo_app_status_message(void* app_context_p) {
  if (app_context_p == nullptr) return "";
  return static_cast<const Tarvo::Controller*>(app_context_p)->status_log().message();
}

}  // extern "C"
