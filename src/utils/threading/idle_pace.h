// SPDX-License-Identifier: Apache-2.0
// What a worker has learned of its host's pace, which decides how long its next idle wait
// spins before it parks. Kept apart from the thread so that the decisions can be checked on
// sequences of waits without a clock (thread.cpp says why each bound is what it is).
#ifndef TARVO_UTILS_THREADING_IDLE_PACE_H
#define TARVO_UTILS_THREADING_IDLE_PACE_H

#include <cstdint>

namespace Tarvo {

class IdlePace {
 public:
  // Between two items of a frame delivered back to back the worker spins this long.
  static constexpr uint32_t kIdleSpinNs = 20000;
  // After its completion had to wake the host: the host's wake-up (30 to 40 us on a virtual
  // machine) and its next pair.
  static constexpr uint32_t kWokeWaiterSpinNs = 100000;
  // Between two frames delivered back to back: the host's own work between its last call of a
  // frame and the next frame's hint (a read of the next frame from memory takes 0.1 ms or more).
  static constexpr uint32_t kFrameGapSpinNs = 500000;

  // How an idle wait ended.
  struct Found {
    bool gap_known;   // gap_ns holds the time from going idle to the item
    bool after_hint;  // the item followed a pre-frame hint taken in this wait
    uint32_t gap_ns;
  };

  // Whether the next wait spins kIdleSpinNs (items back to back) or only a few polls (paced).
  bool back_to_back() const { return back_to_back_; }
  // Whether a back-to-back wait that outlasts kIdleSpinNs keeps spinning, up to
  // kFrameGapSpinNs from going idle, for the next frame's hint: only after the host said that
  // its frame ends, and only while its frames have come that close.
  bool frame_gap_spin() const { return back_to_back_ && frame_ended_ && frame_gap_spin_; }

  // The worker finished an item and goes idle. `woke_waiter`: the completion had to wake a
  // parked waiter; the host was waiting for the worker, so it delivers back to back, and the
  // gap to its next item holds its own wake-up latency, which says nothing of its pace.
  void item_done(bool woke_waiter) {
    woke_waiter_ = woke_waiter;
    if (woke_waiter) back_to_back_ = true;
  }
  // How long a back-to-back wait spins for the next item before the frame-gap spin or a park.
  uint32_t item_spin_ns() const { return woke_waiter_ ? kWokeWaiterSpinNs : kIdleSpinNs; }
  // An item came.
  void item_found(const Found& found) {
    if (found.after_hint) {
      back_to_back_ = true;  // a frame begins: assume its items come back to back
    } else if (found.gap_known && !woke_waiter_) {
      back_to_back_ = found.gap_ns < kIdleSpinNs;
    }
  }
  // The host's frame ends: the next long wait may be the gap before its next frame.
  void frame_ended() { frame_ended_ = true; }
  // A hint was taken, or the frame-gap spin began: the gap it was for is over.
  void frame_gap_over() { frame_ended_ = false; }
  // The frame-gap spin ran out: the host's frames are further apart than it spins for.
  void frame_gap_spin_ran_out() { frame_gap_spin_ = false; }
  // A parked wait was ended by an item or a hint that the host gave `gap_ns` after the worker
  // went idle: a gap the frame-gap spin would have covered turns it back on.
  void parked_wait_ended(uint32_t gap_ns) {
    if (gap_ns < kFrameGapSpinNs) frame_gap_spin_ = true;
  }

 private:
  bool back_to_back_ = true;
  bool woke_waiter_ = false;
  bool frame_ended_ = false;
  bool frame_gap_spin_ = true;
};

}  // namespace Tarvo

#endif  // TARVO_UTILS_THREADING_IDLE_PACE_H
