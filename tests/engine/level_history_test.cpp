/*
 * Checks LevelHistory, a ring of fixed capacity that keeps timestamped levels oldest first. add
 * appends a point and drops the oldest once the ring is full; expire removes points more than 60 s
 * older than a given time. Indexing runs from oldest to newest even after the ring wraps.
 */
#include "engine/level_history.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace orbivane {
namespace {

using namespace std::chrono_literals;
using Clock = LevelHistory::Clock;

// A fixed origin well past the clock's zero, so that "60 s before" exists.
const Clock::time_point T0 = Clock::time_point{} + 1000s;

std::vector<float> levels(const LevelHistory& h) {
  std::vector<float> out;
  for (size_t i = 0; i < h.size(); ++i) out.push_back(h[i].db);
  return out;
}

TEST(LevelHistory, KeepsTheLastMinuteOldestFirst) {
  LevelHistory h;
  // Points at 0, 10, ... 90 s; expiring at 90 s keeps 30 s and later, and one millisecond more
  // drops 30 s.
  for (int s = 0; s <= 90; s += 10) h.add(T0 + std::chrono::seconds(s), float(s));
  h.expire(T0 + 90s);
  // 30 s lies exactly 60 s back: still inside.
  EXPECT_EQ(levels(h), (std::vector<float>{30, 40, 50, 60, 70, 80, 90}));
  h.expire(T0 + 90s + 1ms);
  EXPECT_EQ(h[0].db, 40);
  h.expire(T0 + 200s);
  EXPECT_TRUE(h.empty());
}

TEST(LevelHistory, FullRingDropsTheOldestAndWrapsInOrder) {
  LevelHistory h;
  const size_t extra = 7;
  // Adding CAPACITY + 7 points drops the first 7, so the oldest kept level is 7.
  for (size_t i = 0; i < LevelHistory::CAPACITY + extra; ++i) {
    h.add(T0 + std::chrono::milliseconds(i), float(i));
  }
  ASSERT_EQ(h.size(), LevelHistory::CAPACITY);
  EXPECT_EQ(h[0].db, float(extra));
  EXPECT_EQ(h.newest().db, float(LevelHistory::CAPACITY + extra - 1));
  for (size_t i = 1; i < h.size(); ++i) ASSERT_EQ(h[i].db, h[i - 1].db + 1) << i;
  // Expiring across the wrap point keeps the order too.
  h.expire(T0 + 60s + std::chrono::milliseconds(LevelHistory::CAPACITY));
  EXPECT_EQ(h[0].db, float(LevelHistory::CAPACITY));
  EXPECT_EQ(h.size(), extra);
}

TEST(LevelHistory, ClockSteppingBackKeepsThePointsInOrder) {
  LevelHistory h;
  h.add(T0 + 5s, 1);
  // A time earlier than the newest point is stored as that newest time, so the times never run
  // backwards.
  h.add(T0 + 2s, 2);
  EXPECT_EQ(h[1].at, T0 + 5s);
  EXPECT_EQ(levels(h), (std::vector<float>{1, 2}));
}

TEST(LevelHistory, ClearEmptiesAndStartsAfresh) {
  LevelHistory h;
  for (int i = 0; i < 10; ++i) h.add(T0 + std::chrono::seconds(i), 3);
  h.clear();
  EXPECT_TRUE(h.empty());
  h.add(T0, 7);
  EXPECT_EQ(levels(h), (std::vector<float>{7}));
}

}  // namespace
}  // namespace orbivane
