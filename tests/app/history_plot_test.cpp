// The level history's strip chart as plain numbers.
#include "app/history_plot.h"

#include <chrono>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace orbivane {
namespace {

using namespace std::chrono_literals;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
const ImVec2 MIN(10, 200), MAX(460, 280);  // 450 wide, 80 high
const LevelHistory::Clock::time_point NOW = LevelHistory::Clock::time_point{} + 1000s;

TEST(HistoryPlot, TimeRunsRightToLeftOverAMinute) {
  const struct {
    double age, x;
  } cases[] = {{0, 460}, {30, 235}, {60, 10}, {90, 10}, {-5, 460}, {double(NaN), 10}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(history_x(MIN, MAX, c.age), c.x) << c.age;
}

TEST(HistoryPlot, GaugeScaleWithValuesHeldAtTheEdges) {
  const struct {
    float db, y;
  } cases[] = {{0, 280}, {10, 240}, {20, 200}, {35, 200}, {-4, 280}, {NaN, 280}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(history_y(MIN, MAX, c.db), c.y) << c.db;
}

TEST(HistoryPlot, TraceGridAndMaxHold) {
  LevelHistory h;
  h.add(NOW - 60s, 0);
  h.add(NOW - 15s, 25);  // beyond the scale: at the top
  h.add(NOW, 5);
  HistoryShapes s;
  history_shapes(MIN, MAX, h, NOW, 12, s);
  ASSERT_EQ(s.trace.points.size(), 3u);
  const ImVec2 expected[] = {{10, 280}, {347.5f, 200}, {460, 260}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(s.trace.points[i].x, expected[i].x) << i;
    EXPECT_FLOAT_EQ(s.trace.points[i].y, expected[i].y) << i;
  }
  for (size_t i = 0; i < s.time_grid.size(); ++i) {
    EXPECT_FLOAT_EQ(s.time_grid[i].a.x, 460 - 75.0f * float(i + 1)) << i;  // every 10 s
    EXPECT_FLOAT_EQ(s.time_grid[i].a.y, 200);
    EXPECT_FLOAT_EQ(s.time_grid[i].b.y, 280);
  }
  for (size_t i = 0; i < s.level_grid.size(); ++i) {
    EXPECT_FLOAT_EQ(s.level_grid[i].a.y, 280 - 20.0f * float(i + 1)) << i;  // every 5 dB
  }
  ASSERT_TRUE(s.max_hold.has_value());
  EXPECT_FLOAT_EQ(s.max_hold->a.y, 232);
  EXPECT_FLOAT_EQ(s.max_hold->b.y, 232);
  EXPECT_FLOAT_EQ(s.max_hold->a.x, 10);
  EXPECT_FLOAT_EQ(s.max_hold->b.x, 460);
}

TEST(HistoryPlot, EachPixelColumnKeepsItsExtremesInTheirOrder) {
  // 0.1 s is 0.75 px here: a burst of points inside one column.
  const struct {
    std::vector<float> db;
    std::vector<float> y;
  } cases[] = {
      {{10, 15, 5, 12}, {220, 260}},  // the highest level came first
      {{10, 5, 15, 12}, {260, 220}},  // the lowest came first
      {{8, 8, 8}, {248}},
  };
  for (const auto& c : cases) {
    LevelHistory h;
    for (size_t i = 0; i < c.db.size(); ++i) {
      h.add(NOW - 30s + std::chrono::milliseconds(10 * i), c.db[i]);
    }
    HistoryShapes s;
    history_shapes(MIN, MAX, h, NOW, 0, s);
    ASSERT_EQ(s.trace.points.size(), c.y.size());
    for (size_t i = 0; i < c.y.size(); ++i) EXPECT_FLOAT_EQ(s.trace.points[i].y, c.y[i]) << i;
  }
  // A full ring over the minute: at most two points per pixel column.
  LevelHistory full;
  for (size_t i = 0; i < LevelHistory::CAPACITY; ++i) {
    full.add(NOW - 60s + std::chrono::microseconds(14648 * i), float(i % 20));
  }
  HistoryShapes s;
  history_shapes(MIN, MAX, full, NOW, 0, s);
  EXPECT_LE(s.trace.points.size(), 2u * 451);
  EXPECT_GE(s.trace.points.size(), 2u * 440);
}

TEST(HistoryPlot, RefillingKeepsTheBufferAndDropsStaleParts) {
  LevelHistory h;
  for (int i = 0; i < 100; ++i) h.add(NOW - std::chrono::milliseconds(100 * (100 - i)), 3);
  HistoryShapes s;
  history_shapes(MIN, MAX, h, NOW, 6, s);
  const ImVec2* buffer = s.trace.points.data();
  EXPECT_TRUE(s.max_hold.has_value());
  // Cleared history and maximum hold: no trace, no line, the same buffer.
  h.clear();
  history_shapes(MIN, MAX, h, NOW, 0, s);
  EXPECT_TRUE(s.trace.points.empty());
  EXPECT_FALSE(s.max_hold.has_value());
  h.add(NOW, 1);
  history_shapes(MIN, MAX, h, NOW, 0.5f, s);
  EXPECT_EQ(s.trace.points.data(), buffer);
  EXPECT_FALSE(s.max_hold.has_value());  // the gauge's rule: above 0.5 dB
}

}  // namespace
}  // namespace orbivane
