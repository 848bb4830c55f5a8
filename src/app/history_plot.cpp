#include "app/history_plot.h"

#include <algorithm>

#include "app/theme.h"

namespace orbivane {
namespace {

constexpr ImU32 GRID = IM_COL32(255, 255, 255, 22);

constexpr double WINDOW_S = std::chrono::duration<double>(LevelHistory::WINDOW).count();
constexpr float TOP_DB = 20;

// The bodies of history_x and history_y, here so that the per-point loop
// inlines them (a position-independent build calls the exported ones
// through the symbol table).
float x_of(ImVec2 min, ImVec2 max, double age_s) {
  // NaN fails both tests and lands on the left edge.
  constexpr double PER_SECOND = 1 / WINDOW_S;
  const double part = age_s <= 0 ? 0 : age_s < WINDOW_S ? age_s * PER_SECOND : 1;
  return max.x - static_cast<float>(part) * (max.x - min.x);
}

float y_of(ImVec2 min, ImVec2 max, float db) {
  const float v = db >= 0 ? std::min(db, TOP_DB) : 0;
  return max.y - v / TOP_DB * (max.y - min.y);
}

}  // namespace

float history_x(ImVec2 min, ImVec2 max, double age_s) { return x_of(min, max, age_s); }

float history_y(ImVec2 min, ImVec2 max, float db) { return y_of(min, max, db); }

void history_shapes(ImVec2 min, ImVec2 max, const LevelHistory& history,
                    LevelHistory::Clock::time_point now, float max_hold, HistoryShapes& out) {
  out.min = min;
  out.max = max;
  out.fill = PLOT_FILL;
  for (size_t i = 0; i < out.time_grid.size(); ++i) {
    const float x = history_x(min, max, 10.0 * double(i + 1));
    out.time_grid[i] = {{x, min.y}, {x, max.y}, GRID, 1};
  }
  for (size_t i = 0; i < out.level_grid.size(); ++i) {
    const float y = history_y(min, max, 5.0f * float(i + 1));
    out.level_grid[i] = {{min.x, y}, {max.x, y}, GRID, 1};
  }
  out.trace.col = PLOT_TRACE;
  out.trace.width = 1.2f;
  out.trace.points.clear();
  out.trace.points.reserve(LevelHistory::CAPACITY);
  // A minute of measurements is several points per pixel column: each
  // column keeps its lowest and highest point, in the order they came,
  // which draws the same envelope with at most two points per pixel.
  bool open = false;
  bool low_first = true;  // the smaller y came first
  int column = 0;
  float x = 0, low = 0, high = 0;
  const auto flush = [&] {
    out.trace.points.push_back({x, low_first ? low : high});
    if (high != low) out.trace.points.push_back({x, low_first ? high : low});
  };
  const float width = max.x - min.x;
  for (size_t i = 0; i < history.size(); ++i) {
    const auto& p = history[i];
    const double age = std::chrono::duration<double>(now - p.at).count();
    const float px = x_of(min, max, age), py = y_of(min, max, p.db);
    // Whole pixels from the left edge; px lies within the rectangle.
    const float from_left = px - min.x;
    const int col = from_left > 0 && from_left <= width ? static_cast<int>(from_left) : 0;
    if (!open || col != column) {
      if (open) flush();
      open = true;
      column = col;
      low = high = py;
    } else if (py < low) {
      low = py;
      low_first = false;
    } else if (py > high) {
      high = py;
      low_first = true;
    }
    x = px;
  }
  if (open) flush();
  out.max_hold.reset();
  if (max_hold > 0.5f) {
    const float y = history_y(min, max, max_hold);
    out.max_hold = Segment{{min.x, y}, {max.x, y}, MAX_HOLD_COLOUR, 1.5f};
  }
  out.span = {"60 s", {min.x + 6, min.y + 4}, Anchor::TopLeft, 10, IM_COL32(255, 255, 255, 150)};
}

void paint(ImDrawList* dl, const HistoryShapes& s) {
  dl->AddRectFilled(s.min, s.max, s.fill, 6);
  for (const Segment& g : s.time_grid) paint(dl, g);
  for (const Segment& g : s.level_grid) paint(dl, g);
  if (s.max_hold) paint(dl, *s.max_hold);
  if (s.trace.points.size() >= 2) paint(dl, s.trace);
  paint(dl, s.span);
}

}  // namespace orbivane
