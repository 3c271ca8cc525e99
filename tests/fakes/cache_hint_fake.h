// SPDX-License-Identifier: Apache-2.0
// Recording fake of the cache-hint seam (platform/cache/cache_hint.h). Linking cache_hint.cpp
// from this folder (library tarvo_fake_cache_hint, `CACHE fake` in tarvo_add_test) replaces the
// host implementation: every request is recorded, none is issued, and the busy poll can be
// scripted to report busy for a number of polls.
#ifndef TARVO_TESTS_FAKES_CACHE_HINT_FAKE_H
#define TARVO_TESTS_FAKES_CACHE_HINT_FAKE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cache_hint_fake {

struct request_t {
  uintptr_t address;
  uint16_t rows;
  uint16_t width;
  uint16_t stride;

  bool operator==(const request_t& o) const {
    return address == o.address && rows == o.rows && width == o.width && stride == o.stride;
  }
};

// Forgets the recorded requests and polls and makes the engine idle.
void reset();
// The requests since the last reset, in call order.
std::vector<request_t> requests();
// The next `n` busy polls report busy, later ones idle.
void set_busy_polls(size_t n);
// Busy polls made since the last reset.
size_t poll_count();

}  // namespace cache_hint_fake

#endif  // TARVO_TESTS_FAKES_CACHE_HINT_FAKE_H
