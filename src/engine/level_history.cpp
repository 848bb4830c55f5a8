/*
 * Keeps the points as a ring of count_ entries starting at first_; add appends after the newest,
 * overwriting the oldest slot once all CAPACITY are used, and expire drops old points from the
 * front.
 */
#include "engine/level_history.h"

#include <algorithm>

namespace orbivane {

void LevelHistory::add(Clock::time_point at, float db) {
  if (count_ > 0) at = std::max(at, newest().at);
  if (count_ == CAPACITY) {
    first_ = (first_ + 1) % CAPACITY;
    --count_;
  }
  points_[(first_ + count_) % CAPACITY] = {at, db};
  ++count_;
}

void LevelHistory::expire(Clock::time_point now) {
  const Clock::time_point oldest_kept = now - WINDOW;
  while (count_ > 0 && (*this)[0].at < oldest_kept) {
    first_ = (first_ + 1) % CAPACITY;
    --count_;
  }
}

void LevelHistory::clear() {
  first_ = 0;
  count_ = 0;
}

}  // namespace orbivane
