// How the map's zoom follows the wheel, a pinch and the zoom buttons.
//
// Threads: plain functions, safe anywhere.
#pragma once

namespace orbivane {

// Scroll and pinch gather in the accumulator; beyond 50 points either way
// the zoom takes one step (limited to 3..19) and the accumulator restarts.
struct ZoomStep {
  int zoom;
  float accumulator;
};
ZoomStep zoom_by_input(int zoom, float accumulator, float pinch_factor, float scroll_points);
// The zoom factor of a pinch from the fingers' distance in the last frame
// and in this one: 1 unless both are positive.
float pinch_factor(float last_spread, float spread);
// The "+" and "-" buttons: one step from the zoom limited to 2..18 / 4..20.
int zoom_in(int zoom);
int zoom_out(int zoom);

}  // namespace orbivane
