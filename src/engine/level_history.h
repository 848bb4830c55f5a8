// The level history behind the strip chart: the smoothed level of every
// measurement the window took in the last minute, with its arrival time, in
// a ring of fixed size that is allocated once with its owner.
//
// Threads: owned by the user-interface thread, like the maximum hold it is
// cleared with; not shared.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

namespace orbivane {

class LevelHistory {
 public:
  using Clock = std::chrono::steady_clock;
  struct Point {
    Clock::time_point at;
    float db;
  };

  // How far back the chart looks.
  static constexpr std::chrono::seconds WINDOW{60};
  // Room for 60 s at up to 68 measurements a second (the engine publishes
  // about 30); at a faster rate the oldest points go first and the history
  // covers less than the window.
  static constexpr size_t CAPACITY = 4096;

  // Adds a measurement that arrived at `at`. A time before the newest point
  // (a clock that stepped back) is taken as the newest point's time, so the
  // points stay in order.
  void add(Clock::time_point at, float db);
  // Forgets every point older than WINDOW before `now`.
  void expire(Clock::time_point now);
  void clear();

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The i-th point, oldest first; i < size().
  const Point& operator[](size_t i) const { return points_[(first_ + i) % CAPACITY]; }
  const Point& newest() const { return (*this)[count_ - 1]; }

 private:
  std::array<Point, CAPACITY> points_{};
  size_t first_ = 0;
  size_t count_ = 0;
};

}  // namespace orbivane
