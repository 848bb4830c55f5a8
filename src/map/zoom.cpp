/*
 * Turns wheel scroll, pinch spread and the zoom buttons into whole zoom steps, carrying partial
 * input between frames in an accumulator.
 */
#include "map/zoom.h"

#include <algorithm>
#include <cmath>

#include "map/projection.h"

namespace orbivane {

ZoomStep zoom_by_input(int zoom, float accumulator, float pinch_factor, float scroll_points) {
  if (!(pinch_factor > 0) || !std::isfinite(pinch_factor)) pinch_factor = 1;
  if (!std::isfinite(scroll_points)) scroll_points = 0;
  // A pinch counts through its logarithm, so spreading the fingers to twice their distance adds
  // 160 × ln 2 ≈ 111 points and takes one step at once.
  float acc = accumulator + 160 * std::log(pinch_factor) + scroll_points;
  if (!std::isfinite(acc)) acc = 0;
  if (std::fabs(acc) > 50) {
    return {std::clamp(zoom + (acc > 0 ? 1 : -1), MIN_ZOOM, MAX_ZOOM), 0};
  }
  return {zoom, acc};
}

float pinch_factor(float last_spread, float spread) {
  if (!(last_spread > 0) || !(spread > 0) || !std::isfinite(last_spread) || !std::isfinite(spread)) {
    return 1;
  }
  return spread / last_spread;
}

int zoom_in(int zoom) { return std::clamp(zoom, 2, 18) + 1; }
int zoom_out(int zoom) { return std::clamp(zoom, 4, 20) - 1; }

}  // namespace orbivane
