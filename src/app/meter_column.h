// The meter column: receiver row, channel buttons, pointing box, level
// gauge, readouts, spectrum strip, controls, status and the advert ticker.
// The gauge and the spectrum are computed as plain shapes first.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/paint.h"

namespace orbivane {

constexpr float COLUMN_WIDTH = 470;
constexpr float GAUGE_HEIGHT = 230;
// The gauge gives up height, down to MIN_GAUGE_HEIGHT, so that the rest of
// the column stays in view.
constexpr float MIN_GAUGE_HEIGHT = 140;
// The spectrum and the level history below it share this height.
constexpr float SPECTRUM_HEIGHT = 60;
constexpr float HISTORY_HEIGHT = 52;

// The gauge's height in a column that must fit `fit_height` while everything
// else in it takes `rest`: GAUGE_HEIGHT when there is room, else whole points
// of what is left, but not below MIN_GAUGE_HEIGHT (the column then scrolls).
// A fit height or rest of 0 or less (not known) gives GAUGE_HEIGHT.
float gauge_height(float fit_height, float rest);

// Angle in degrees (from +x, y down) of a level in dB on the gauge: 150° at
// 0 dB over the top to 390° at 20 dB; outside values and NaN are limited.
float gauge_angle(float db);

struct GaugeShapes {
  ImVec2 centre;
  float radius = 0;
  std::vector<Polyline> bands;      // 0–3, 3–8, 8–20 dB, in drawing order
  std::vector<Segment> ticks;       // 0..20 dB
  std::vector<Label> labels;        // tick numbers and the caption
  std::optional<Segment> max_hold;  // only above 0.5 dB
  Segment needle;
  float hub_radius = 8;
  ImU32 hub_col = 0;
};

// The gauge in the rectangle min..max; `text` is the toolkit's text colour.
GaugeShapes gauge_shapes(ImVec2 min, ImVec2 max, float level, float max_hold, ImU32 text);

struct SpectrumShapes {
  ImVec2 min, max;
  ImU32 fill = 0;
  ImVec2 band_min, band_max;  // the analyser's peak search range
  ImU32 band_col = 0;
  std::vector<Segment> centre;  // dashed
  std::optional<Polyline> trace;
  Label span;
};

// The trace's points: the bins spread over the width, −3 dB at the bottom
// and +22 dB at the top (outside values and NaN are limited). Fewer than two
// values give no points.
std::vector<ImVec2> spectrum_points(ImVec2 min, ImVec2 max, const std::vector<float>& values);
SpectrumShapes spectrum_shapes(ImVec2 min, ImVec2 max, const std::vector<float>& values);

// "{:.1} dB" of the big readout, and the two lines beside it.
std::string level_text(float db);
std::string max_hold_text(float db);
std::string offset_text(float hz);

}  // namespace orbivane
