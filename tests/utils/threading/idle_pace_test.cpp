// SPDX-License-Identifier: Apache-2.0
// The worker's pace decisions, over sequences of idle waits as a host would cause them.
#include "utils/threading/idle_pace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Tarvo::IdlePace;

// Replays scripted event sequences against a fresh IdlePace and checks its two decisions after
// every step: whether the worker counts as back to back, and whether it should spin through the
// gap between frames. Each Step names the event, its inputs and both expected answers, and the
// test's switch turns it into one IdlePace call. State carries from step to step within a case, so
// the order of steps is part of what is tested. Gaps are given as numbers, so no real time passes.
constexpr uint32_t kUs = 1000;

// One event of the worker's idle waits, and what it must plan for its next wait after it.
struct Step {
  enum Kind { kItem, kDone, kFrameEnd, kGapOver, kRanOut, kParkedEnd } kind;
  bool after_hint;
  bool gap_known;
  // In nanoseconds. Only kItem and kParkedEnd pass it on; the other kinds ignore it.
  uint32_t gap_ns;
  bool woke_waiter;     // kDone: the completion woke a parked waiter
  bool back_to_back;    // expected afterwards
  bool frame_gap_spin;  // expected afterwards
};

Step item(uint32_t gap_ns, bool b2b, bool gap_spin) {
  return {Step::kItem, false, true, gap_ns, false, b2b, gap_spin};
}
// A gap that ends in a hint does not count as pacing: even 30000 us leaves the worker back to
// back.
Step hinted(uint32_t gap_ns, bool b2b, bool gap_spin) {
  return {Step::kItem, true, true, gap_ns, false, b2b, gap_spin};
}
// gap_known stays false here because only kItem reads it; a kParkedEnd gap is used regardless.
Step event(Step::Kind kind, uint32_t gap_ns, bool b2b, bool gap_spin) {
  return {kind, false, false, gap_ns, false, b2b, gap_spin};
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(IdlePaceTest, PlansEachWaitFromTheWaitsBefore) {
  // In nanoseconds: 2000 is below the item spin's bound, 62000 is long enough to count as paced,
  // and 150000 is still short enough for the frame-gap spin to cover.
  const uint32_t line = 2 * kUs, between_frames = 150 * kUs, paced = 62 * kUs;
  // Expects the frame-gap spin to be on, so it fits only a back-to-back pace with no earlier spin
  // that ran out. Other cases spell out their own kFrameEnd step.
  const Step frame_end = event(Step::kFrameEnd, 0, true, true);
  const Step gap_over = event(Step::kGapOver, 0, true, false);
  const Case cases[] = {
      {"frames back to back: the item spin within frames, the frame-gap spin after each",
       {item(line, true, false), frame_end, gap_over, hinted(between_frames, true, false),
        item(line, true, false), frame_end, gap_over, hinted(between_frames, true, false)}},
      {"no frame-gap spin before the host says its frame ends",
       {item(line, true, false), item(line, true, false)}},
      {"paced lines: the short spin, and no frame-gap spin at the frame's end",
       {item(paced, false, false), item(paced, false, false),
        event(Step::kFrameEnd, 0, false, false), item(line, true, true)}},
      {"a paced frame starts back to back after its hint, then falls back to the short spin",
       {item(paced, false, false), hinted(30000 * kUs, true, false), item(paced, false, false)}},
      {"a host that had to be woken waits for the worker: back to back, its gap not counted",
       {item(paced, false, false),
        {Step::kDone, false, false, 0, true, true, false},
        item(paced, true, false),
        {Step::kDone, false, false, 0, false, true, false},
        item(paced, false, false)}},
      {"an unknown gap changes nothing",
       {{Step::kItem, false, false, 0, false, true, false},
        item(paced, false, false),
        {Step::kItem, false, false, 0, false, false, false}}},
      {"a frame-gap spin that ran out waits for a gap it would have covered",
       {frame_end, gap_over, event(Step::kRanOut, 0, true, false),
        event(Step::kFrameEnd, 0, true, false), event(Step::kParkedEnd, 30000 * kUs, true, false),
        hinted(30000 * kUs, true, false), event(Step::kParkedEnd, between_frames, true, true),
        gap_over, frame_end}},
      {"the frame-gap bound itself is not covered",
       {event(Step::kRanOut, 0, true, false), event(Step::kFrameEnd, 0, true, false),
        event(Step::kParkedEnd, IdlePace::kFrameGapSpinNs, true, false),
        event(Step::kParkedEnd, IdlePace::kFrameGapSpinNs - 1, true, true)}},
      {"the item spin's bound is the first paced gap",
       {item(IdlePace::kIdleSpinNs - 1, true, false), item(IdlePace::kIdleSpinNs, false, false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdlePace pace;
    EXPECT_TRUE(pace.back_to_back());
    EXPECT_FALSE(pace.frame_gap_spin());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      switch (s.kind) {
        case Step::kItem:
          // The two flags go in the opposite order to their order in Step. Both are bool, so a
          // swap would still compile.
          pace.item_found({s.gap_known, s.after_hint, s.gap_ns});
          break;
        case Step::kDone:
          pace.item_done(s.woke_waiter);
          // The item spin's length is checked only here, since it depends on whether this
          // completion woke a waiter.
          EXPECT_EQ(pace.item_spin_ns(),
                    s.woke_waiter ? IdlePace::kWokeWaiterSpinNs : IdlePace::kIdleSpinNs);
          break;
        case Step::kFrameEnd:
          pace.frame_ended();
          break;
        case Step::kGapOver:
          pace.frame_gap_over();
          break;
        case Step::kRanOut:
          pace.frame_gap_spin_ran_out();
          break;
        case Step::kParkedEnd:
          pace.parked_wait_ended(s.gap_ns);
          break;
      }
      // Both answers are checked after every event, so one that disturbs the other decision fails
      // at its own step.
      EXPECT_EQ(pace.back_to_back(), s.back_to_back);
      EXPECT_EQ(pace.frame_gap_spin(), s.frame_gap_spin);
    }
  }
}

}  // namespace
