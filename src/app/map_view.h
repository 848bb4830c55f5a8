// The map view: tiles around the antenna location, the pointing arrows, the
// marker and the elevation badge.
#pragma once

#include <optional>

#include <imgui.h>

namespace orbivane {

class App;

struct LatLon {
  double lat = 0;
  double lon = 0;
};

// The view's own fields in the application object; not stored.
struct MapState {
  LatLon centre;                 // shown in the middle of the view
  float zoom_accumulator = 0;    // scroll and pinch gathered toward the next step
  std::optional<LatLon> pending; // the point last right-clicked
};

// Draws the view into a region of `size` at the cursor and handles its input.
void map_view(App& app, ImVec2 size);

}  // namespace orbivane
