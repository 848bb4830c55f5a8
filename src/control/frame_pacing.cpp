/*
 * Keeps the earliest pending request, the input flag, the window's visibility and the last frame's
 * time. next derives the due time from these, turn picks the kind of turn, and started clears what
 * a begun turn answered.
 */
#include "control/frame_pacing.h"

#include <algorithm>

namespace orbivane {

void FramePacing::request(Time due) {
  if (!due_ || due < *due_) due_ = due;
}

void FramePacing::input() { input_ = true; }

void FramePacing::set_shown(bool shown) {
  // What was on screen before is stale: draw the current state at once.
  if (shown && !shown_) input_ = true;
  shown_ = shown;
}

std::optional<FramePacing::Time> FramePacing::next(Time now) const {
  if (shown_ && input_) return now;
  if (!due_) return std::nullopt;
  // Example: a request due 10 ms after a frame at 0 waits until 33 ms.
  return last_ ? std::max(*due_, *last_ + PERIOD) : *due_;
}

FramePacing::Turn FramePacing::turn(Time now) const {
  const std::optional<Time> at = next(now);
  if (!at || *at > now) return Turn::Wait;
  return shown_ ? Turn::Draw : Turn::Update;
}

void FramePacing::started(Turn turn, Time now) {
  if (turn == Turn::Wait) return;
  const bool answered_input = turn == Turn::Draw && input_;
  due_.reset();
  if (turn == Turn::Draw) input_ = false;
  if (answered_input) due_ = now + PERIOD;
  last_ = now;
}

}  // namespace orbivane
