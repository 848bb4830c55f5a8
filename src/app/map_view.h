// The map view: tiles around the antenna location, the pointing arrows, the
// marker, the elevation badge, the attribution and the zoom buttons.
//
// The geometry is plain functions over doubles (projection, visible tiles,
// zoom steps, arrows) that the draw pass only paints. Every value that ends
// up as an integer or a float screen position is limited first, so any finite
// location or view centre (1e300 included) draws a map and nothing overflows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/paint.h"
#include "tiles/tiles.h"

namespace orbivane {

class App;
class Host;

struct LatLon {
  double lat = 0;
  double lon = 0;
};

// The view's own fields in the application object; not stored.
struct MapState {
  LatLon centre;                 // shown in the middle of the view
  float zoom_accumulator = 0;    // scroll and pinch gathered toward the next step
  std::optional<LatLon> pending; // the point last right-clicked
  float pinch_spread = 0;        // distance of two touching fingers last frame; 0: no pinch
};

// Web Mercator with 256-point tiles: at zoom z the world is 256 * 2^z wide.
constexpr double TILE_SIZE = 256;
constexpr int MIN_ZOOM = 3;
constexpr int MAX_ZOOM = 19;

struct WorldPoint {
  double x = 0;
  double y = 0;
};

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
  ImVec2 offset;
};

// The squares a width x height view centred on `centre` needs, row by row
// from the top and left to right; rows outside the world are left out.
std::vector<TileSquare> visible_tiles(LatLon centre, int zoom, double width, double height);

// Where `p` appears relative to the view's middle, in points.
ImVec2 view_offset(LatLon p, LatLon centre, int zoom);
// The point shown at `offset` from the view's middle.
LatLon point_at(ImVec2 offset, LatLon centre, int zoom);
// The view centre after the map was dragged by `delta` points.
LatLon panned(LatLon centre, ImVec2 delta, int zoom);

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

// A text on a rounded box.
struct BoxedLabel {
  ImVec2 min, max;
  ImU32 fill = 0;
  float rounding = 0;
  Label label;
};

struct ArrowShapes {
  Segment shadow;
  Segment line;
  Segment head[2];
  BoxedLabel tag;
};

// One pointing arrow from the marker toward `azimuth` (degrees), its label
// box kept 4 points inside the region. `colour` is the opaque channel colour;
// `text_size` the measured size of the label text at its font size
// (13 for the current channel, 12 for the others).
ArrowShapes arrow_shapes(ImVec2 marker, ImVec2 region_min, ImVec2 region_max, double azimuth,
                         ImU32 colour, bool current, std::string text, ImVec2 text_size);
float arrow_font_size(bool current);

// The channels in drawing order: the others in channel order, the current
// channel last (on top).
std::vector<size_t> arrow_order(size_t current);

// The attribution box in the region's bottom-right corner.
BoxedLabel attribution(ImVec2 region_max, ImVec2 text_size);

// Textures made and freed by the window.
std::unique_ptr<TextureSink> host_textures(Host& host);

// Draws the view into a region of `size` at the cursor and handles its input.
void map_view(App& app, ImVec2 size);

}  // namespace orbivane
