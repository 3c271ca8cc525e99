// SPDX-License-Identifier: Apache-2.0
#include "cache/cache_hint.h"

#include <mutex>

#include "cache_hint_fake.h"

namespace cache_hint_fake {
namespace {

// Records each fetch request, with its address kept as an integer, and counts busy polls. The two
// C entry points and the test controls share one state behind its mutex, so they can run on
// different threads, and requests() hands back a copy that later fetches don't change.
struct state_t {
  std::mutex mutex;
  std::vector<request_t> requests;
  size_t busy_left = 0;
  size_t polls = 0;
};

state_t& state() {
  static state_t s;
  return s;
}

}  // namespace

void reset() {
  state_t& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.requests.clear();
  s.busy_left = 0;
  s.polls = 0;
}

std::vector<request_t> requests() {
  state_t& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.requests;
}

void set_busy_polls(size_t n) {
  state_t& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.busy_left = n;
}

size_t poll_count() {
  state_t& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.polls;
}

}  // namespace cache_hint_fake

extern "C" void cache_hint_l2_fetch(const void* start, uint16_t rows, uint16_t width,
                                    uint16_t stride) {
  cache_hint_fake::state_t& s = cache_hint_fake::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.requests.push_back({reinterpret_cast<uintptr_t>(start), rows, width, stride});
}

// The poll is counted before the budget is checked, so idle answers count too: after
// set_busy_polls(2), three polls return 1, 1, 0 and add 3.
extern "C" int cache_hint_l2_busy(void) {
  cache_hint_fake::state_t& s = cache_hint_fake::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.polls;
  if (s.busy_left == 0) return 0;
  --s.busy_left;
  return 1;
}
