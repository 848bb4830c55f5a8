// The map's geometry without drawing: Web Mercator projection, the tiles a
// view needs and screen offsets around the view's centre.
//
// Every value that ends up as an integer or a float screen position is
// limited first, so any finite location or view centre (1e300 included)
// gives a map and nothing overflows.
//
// Threads: plain values and functions, safe on any thread.
#pragma once

#include <vector>

#include "map/coordinates.h"
#include "map/tiles.h"

namespace orbivane {

// Web Mercator with 256-point tiles: at zoom z the world is 256 * 2^z wide.
constexpr double TILE_SIZE = 256;
constexpr int MIN_ZOOM = 3;
constexpr int MAX_ZOOM = 19;

struct WorldPoint {
  double x = 0;
  double y = 0;
};

// A distance on the screen in points, x to the right and y down.
struct ScreenOffset {
  float x = 0;
  float y = 0;
};

// v limited to lo..hi; NaN counts as lo.
double limit(double v, double lo, double hi);

// A longitude folded into -180 (included) .. 180 (excluded). The map repeats
// every 360 degrees, so a point right-clicked east of the date line names the
// same place as its copy west of it. Exact: values already in range come back
// unchanged. Non-finite values stay as they are.
double wrap_lon(double lon);

// Latitude limited to -85..85 first. Zoom limited to 0..30.
WorldPoint project(LatLon p, int zoom);
LatLon unproject(WorldPoint w, int zoom);

// One square of the tile grid: its key (column wrapped east-west) and its
// top-left corner relative to the region's top-left corner.
struct TileSquare {
  TileKey key;
  ScreenOffset offset;
};

// The squares a width x height view centred on `centre` needs, row by row
// from the top and left to right; rows outside the world are left out.
std::vector<TileSquare> visible_tiles(LatLon centre, int zoom, double width, double height);
// Whether these squares (from visible_tiles) fill the whole view, so that
// nothing drawn beneath them can be seen: false where a row beyond a pole
// is left out, and for none.
bool tiles_cover(const std::vector<TileSquare>& squares, double height);

// Where `p` appears relative to the view's middle, in points.
ScreenOffset view_offset(LatLon p, LatLon centre, int zoom);
// The point shown at `offset` from the view's middle.
LatLon point_at(ScreenOffset offset, LatLon centre, int zoom);
// The view centre after the map was dragged by `delta` points.
LatLon panned(LatLon centre, ScreenOffset delta, int zoom);

}  // namespace orbivane
