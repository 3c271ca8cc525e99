// SPDX-License-Identifier: Apache-2.0
// The worker's pace decisions, over sequences of idle waits as a host would cause them.
#include "utils/threading/idle_pace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Tarvo::IdlePace;

constexpr uint32_t kUs = 1000;

// One idle wait's end, and what the worker must plan for its next wait after it.
struct Step {
  enum Kind { kItem, kRanOut, kParkedEnd } kind;
  bool after_hint;
  bool gap_known;
  uint32_t gap_ns;
  bool woke_waiter;
  bool back_to_back;    // expected afterwards
  bool frame_gap_spin;  // expected afterwards
};

Step item(uint32_t gap_ns, bool b2b, bool gap_spin) {
  return {Step::kItem, false, true, gap_ns, false, b2b, gap_spin};
}
Step hinted(uint32_t gap_ns, bool b2b, bool gap_spin) {
  return {Step::kItem, true, true, gap_ns, false, b2b, gap_spin};
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(IdlePaceTest, PlansEachWaitFromTheWaitsBefore) {
  const uint32_t line = 2 * kUs, between_frames = 150 * kUs, paced = 62 * kUs;
  const Case cases[] = {
      {"frames back to back with hints: never the short spin, the frame-gap spin stays",
       {hinted(between_frames, true, true), item(line, true, true), item(line, true, true),
        hinted(between_frames, true, true), item(line, true, true)}},
      {"paced lines: the short spin and no frame-gap spin from the first long gap on",
       {item(paced, false, false), item(paced, false, false), item(line, true, true)}},
      {"a paced frame starts back to back after its hint, then falls back to the short spin",
       {item(paced, false, false), hinted(30000 * kUs, true, true), item(paced, false, false)}},
      {"a gap after waking a parked waiter is the waiter's latency, not the pace",
       {{Step::kItem, false, true, paced, true, true, true},
        item(paced, false, false),
        {Step::kItem, false, true, line, true, false, false}}},
      {"an unknown gap changes nothing",
       {{Step::kItem, false, false, 0, false, true, true},
        item(paced, false, false),
        {Step::kItem, false, false, 0, false, false, false}}},
      {"a frame-gap spin that ran out waits for a gap it would have covered",
       {{Step::kRanOut, false, false, 0, false, true, false},
        {Step::kParkedEnd, false, false, 30000 * kUs, false, true, false},
        hinted(30000 * kUs, true, false),
        {Step::kParkedEnd, false, false, between_frames, false, true, true},
        hinted(between_frames, true, true)}},
      {"the frame-gap bound itself is not covered",
       {{Step::kRanOut, false, false, 0, false, true, false},
        {Step::kParkedEnd, false, false, IdlePace::kFrameGapSpinNs, false, true, false},
        {Step::kParkedEnd, false, false, IdlePace::kFrameGapSpinNs - 1, false, true, true}}},
      {"the item spin's bound is the first paced gap",
       {item(IdlePace::kIdleSpinNs - 1, true, true), item(IdlePace::kIdleSpinNs, false, false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdlePace pace;
    EXPECT_TRUE(pace.back_to_back());
    EXPECT_TRUE(pace.frame_gap_spin());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      if (s.kind == Step::kItem) {
        pace.item_found({s.gap_known, s.after_hint, s.gap_ns}, s.woke_waiter);
      } else if (s.kind == Step::kRanOut) {
        pace.frame_gap_spin_ran_out();
      } else {
        pace.parked_wait_ended(s.gap_ns);
      }
      EXPECT_EQ(pace.back_to_back(), s.back_to_back);
      EXPECT_EQ(pace.frame_gap_spin(), s.frame_gap_spin);
    }
  }
}

}  // namespace
