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

// Reads a policy of two values from `text` (an environment variable's value; null or empty when
// it is not set, which selects the first). False, leaving `policy` alone, for any other text than
// the two names.
template <typename Policy>
bool parse_policy(const char* text, const char* first_name, Policy first, const char* second_name,
                  Policy second, Policy& policy) {
  if (text == nullptr || text[0] == '\0' || std::strcmp(text, first_name) == 0) {
    policy = first;
    return true;
  }
  if (std::strcmp(text, second_name) == 0) {
    policy = second;
    return true;
  }
  return false;
}

// TARVO_STREAM_THREADING: inline (also when unset) or worker.
inline bool parse_stream_threading(const char* text, StreamThreading& policy) {
  return parse_policy(text, "inline", StreamThreading::kInline, "worker", StreamThreading::kWorker,
                      policy);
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

// TARVO_STREAM_OUTPUT: frame (also when unset) or rows.
inline bool parse_stream_output(const char* text, StreamOutput& policy) {
  return parse_policy(text, "frame", StreamOutput::kFrame, "rows", StreamOutput::kRows, policy);
}

}  // namespace Tarvo

#endif  // TARVO_UTILS_THREADING_STREAM_THREADING_H
