// Where to point for the chosen channel: the pointing box in the meter
// column and the elevation badge over the map's lower-left corner.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/paint.h"
#include "sat/sat.h"
#include "sat/wmm.h"
#include "settings/settings.h"

namespace orbivane {

struct BadgeShapes {
  ImVec2 min, max;
  ImU32 fill = 0;
  float rounding = 8;
  Label title;
  bool visible = false;  // the satellite stands above the horizon
  // Only when visible:
  Segment horizon;
  std::vector<Segment> zenith;  // dashed
  Polyline arc;
  Segment beam;
  Segment head[2];
  Label value;
  // Only when not visible:
  Label not_visible;
};

// The badge for `aim` of `channel` over a map spanning map_min..map_max.
BadgeShapes badge_shapes(ImVec2 map_min, ImVec2 map_max, const Aim& aim, size_t channel);
void paint(ImDrawList* dl, const BadgeShapes& b);

// The place line's text: the place name, or the coordinates when it is empty.
std::string place_line(const std::string& place, double lat, double lon);

// The pointing box's lines for the stored location and channel; the compass
// line's magnetic model is evaluated through `compass_cache`.
void pointing_box(const Settings& settings, CompassCache& compass_cache);
// The badge for the stored location and channel over the map's region.
void elevation_badge(ImDrawList* dl, ImVec2 min, ImVec2 max, const Settings& settings);

}  // namespace orbivane
