// SPDX-License-Identifier: Apache-2.0
// Who runs the streaming path's vertical pass and post-processing, and when the output rows are
// written. Chosen once per context, at configuration, from the environment variables
// TARVO_STREAM_THREADING and TARVO_STREAM_OUTPUT.
#ifndef TARVO_UTILS_THREADING_STREAM_THREADING_H
#define TARVO_UTILS_THREADING_STREAM_THREADING_H

#include <cstring>

namespace Tarvo {

enum class StreamThreading {
  // The calling thread runs each group's vertical pass inside its process-lines call and the
  // frame's post-processing inside the frame's last call; no library thread runs or wakes.
  kInline,
  // The pool's worker runs the vertical pass and shares the post-processing rows.
  kWorker,
};

constexpr const char* kStreamThreadingVariable = "TARVO_STREAM_THREADING";

// Reads the policy from `text` (the variable's value; null or empty when it is not set, which
// selects kInline). False, leaving `policy` alone, for any other text than "inline" or "worker".
inline bool parse_stream_threading(const char* text, StreamThreading& policy) {
  if (text == nullptr || text[0] == '\0' || std::strcmp(text, "inline") == 0) {
    policy = StreamThreading::kInline;
    return true;
  }
  if (std::strcmp(text, "worker") == 0) {
    policy = StreamThreading::kWorker;
    return true;
  }
  return false;
}

// When the output buffer is written.
enum class StreamOutput {
  // The whole frame in its last call; the buffer is untouched by every other call and by every
  // damaged frame.
  kFrame,
  // Under kInline only: after each call, the output rows (or, under a quarter turn, column
  // chunks) whose intermediate rows are final, into that call's buffer; the rest in the last call.
  kRows,
};

constexpr const char* kStreamOutputVariable = "TARVO_STREAM_OUTPUT";

// Reads the output policy as parse_stream_threading reads the threading one: null or empty
// selects kFrame; false, leaving `policy` alone, for any other text than "frame" or "rows".
inline bool parse_stream_output(const char* text, StreamOutput& policy) {
  if (text == nullptr || text[0] == '\0' || std::strcmp(text, "frame") == 0) {
    policy = StreamOutput::kFrame;
    return true;
  }
  if (std::strcmp(text, "rows") == 0) {
    policy = StreamOutput::kRows;
    return true;
  }
  return false;
}

}  // namespace Tarvo

#endif  // TARVO_UTILS_THREADING_STREAM_THREADING_H
