// The level history's strip chart under the spectrum: the last minute of
// the smoothed level, now at the right edge, on the gauge's 0–20 dB scale,
// with the maximum hold as a line and a faint grid every 10 s and 5 dB.
// Computed as plain shapes first; the shapes' buffers are kept between
// frames, so a steady frame allocates nothing.
//
// Threads: user-interface thread only.
#pragma once

#include <array>
#include <chrono>
#include <optional>

#include <imgui.h>

#include "app/paint.h"
#include "engine/level_history.h"

namespace orbivane {

struct HistoryShapes {
  ImVec2 min, max;
  ImU32 fill = 0;
  std::array<Segment, 5> time_grid;   // 10, 20 … 50 s ago
  std::array<Segment, 3> level_grid;  // 5, 10 and 15 dB
  Polyline trace;                     // drawn from two points on
  std::optional<Segment> max_hold;    // only above 0.5 dB, as on the gauge
  Label span;
};

// Where a point `age_s` seconds old lies: now at the right edge, a minute
// ago at the left; older points and NaN are held at the left edge, future
// ones at the right.
float history_x(ImVec2 min, ImVec2 max, double age_s);
// The height of a level: 0 dB at the bottom, 20 dB at the top; values beyond
// the scale and NaN are held at the nearer edge (NaN at the bottom).
float history_y(ImVec2 min, ImVec2 max, float db);

// Fills `out` for the rectangle min..max at the instant `now`.
void history_shapes(ImVec2 min, ImVec2 max, const LevelHistory& history,
                    LevelHistory::Clock::time_point now, float max_hold, HistoryShapes& out);
void paint(ImDrawList* dl, const HistoryShapes& s);

}  // namespace orbivane
