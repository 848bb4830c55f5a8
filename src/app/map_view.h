// The map view: tiles around the antenna location, the pointing arrows, the
// marker, the elevation badge, the attribution and the zoom buttons.
//
// The geometry is plain functions over doubles (the projection and visible
// tiles in map/projection.h, zoom steps in map/zoom.h, arrows) that the draw
// pass only paints. Every value that ends up as an integer or a float screen position is
// limited first, so any finite location or view centre (1e300 included) draws
// a map and nothing overflows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/paint.h"
#include "control/controller.h"
#include "map/projection.h"
#include "map/tiles.h"
#include "map/zoom.h"

namespace orbivane {

class Host;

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

// The map's background is a rectangle with rounded corners. Filled by the
// toolkit, a software renderer shades each of its pixels like a texture;
// cleared by the window before the frame it costs next to nothing. This is
// the part the window may clear: the band between the rounded corners
// (`rounding` high at top and bottom), cut to the clip rectangle. Nothing
// when the map is too low to have such a band or the band is out of view.
struct Band {
  ImVec2 min, max;
};
std::optional<Band> backdrop_band(ImVec2 min, ImVec2 max, ImVec2 clip_min, ImVec2 clip_max,
                                  float rounding);

// Textures made and freed by the window.
std::unique_ptr<TextureSink> host_textures(Host& host);

// Draws the view into a region of `size` at the cursor from the controller's
// map state and settings, and hands its input to the controller.
void map_view(Controller& control, Host& host, ImVec2 size);

}  // namespace orbivane
