// The map view's geometry: zoom steps, arrows, the attribution box and the
// background's band that the window clears.
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/map_view.h"

namespace orbivane {
namespace {

// The comparison uses an absolute tolerance on each axis; a NaN in either point makes it false.
bool near(ImVec2 a, ImVec2 b, float tol = 1e-3f) {
  return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol;
}

TEST(MapZoom, AccumulatorStepsBeyondFiftyPoints) {
  struct Case {
    const char* what;
    int zoom;
    float acc, pinch, scroll;
    int to_zoom;
    float to_acc;
  };
  // Scrolls gather in the accumulator and step only beyond 50 points: 30 then 25 gives 55, so the
  // zoom goes 10 to 11 and the accumulator resets. A pinch adds 160·ln(factor): 1.1 gives 15.25,
  // while 2 gives 110.9 and still moves only one step. At the bounds 19 and 3 the zoom stays, but
  // the accumulator is still cleared. A zero or NaN pinch counts as no pinch, and an infinite
  // scroll leaves the accumulator at 5.
  const Case cases[] = {
      {"first scroll gathers", 10, 0, 1, 30, 10, 30},
      {"second scroll steps up and resets", 10, 30, 1, 25, 11, 0},
      {"downward steps down", 10, -30, 1, -25, 9, 0},
      {"exactly 50 waits", 10, 0, 1, 50, 10, 50},
      {"opposite input cancels", 10, 40, 1, -40, 10, 0},
      {"pinch to twice the size", 10, 0, 2, 0, 11, 0},
      {"pinch to half the size", 10, 0, 0.5f, 0, 9, 0},
      {"small pinch gathers", 10, 0, 1.1f, 0, 10, 160 * std::log(1.1f)},
      {"top stays", 19, 45, 1, 20, 19, 0},
      {"bottom stays", 3, -45, 1, -20, 3, 0},
      {"zero pinch is no pinch", 10, 0, 0, 10, 10, 10},
      {"not-a-number pinch is no pinch", 10, 0, std::nanf(""), 10, 10, 10},
      {"infinite scroll is ignored", 10, 5, 1, INFINITY, 10, 5},
  };
  for (const auto& c : cases) {
    const ZoomStep z = zoom_by_input(c.zoom, c.acc, c.pinch, c.scroll);
    EXPECT_EQ(z.zoom, c.to_zoom) << c.what;
    EXPECT_NEAR(z.accumulator, c.to_acc, 1e-4) << c.what;
  }
}

// The factor is now over last, so 0.4 over 0.2 gives 2. A zero, NaN or infinite spread gives 1,
// which leaves the zoom alone.
TEST(MapZoom, PinchFactorFromTheFingerSpread) {
  const struct {
    float last, now, factor;
  } cases[] = {{0.2f, 0.4f, 2}, {0.4f, 0.2f, 0.5f}, {0, 0.3f, 1}, {0.3f, 0, 1}, {0, 0, 1},
               {std::nanf(""), 0.3f, 1}, {INFINITY, 0.3f, 1}};
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(pinch_factor(c.last, c.now), c.factor) << c.last << " " << c.now;
  }
}

// The results match stepping once and then holding the zoom within 3 to 19. So 0 goes in to 3, and
// 25 comes out at 19 in either direction.
TEST(MapZoom, Buttons) {
  const std::pair<int, int> in[] = {{3, 4}, {17, 18}, {18, 19}, {19, 19}, {0, 3}, {25, 19}};
  for (const auto& [from, to] : in) EXPECT_EQ(zoom_in(from), to) << from;
  const std::pair<int, int> out[] = {{19, 18}, {4, 3}, {3, 3}, {0, 3}, {25, 19}};
  for (const auto& [from, to] : out) EXPECT_EQ(zoom_out(from), to) << from;
}

// The shaft is 0.32 of the view's shorter side, held between 70 and 170. Azimuth turns clockwise
// from north with screen y pointing down, so east at 90° puts the tip 128 to the right. The
// current channel's arrow is 5 wide and opaque; the others are 3 wide at alpha 191.
TEST(MapArrows, ShapesFromTheMarker) {
  const ImU32 blue = IM_COL32(40, 130, 255, 255);
  struct Case {
    const char* what;
    ImVec2 min, max, marker;
    double azimuth;
    bool current;
    ImVec2 tip;
    float width;
    ImU32 col;
  };
  const Case cases[] = {
      // 0.32 x 400 = 128
      {"east, current", {0, 0}, {600, 400}, {300, 200}, 90, true, {428, 200}, 5, blue},
      // 0.32 x 1000 limited to 170
      {"north, other", {0, 0}, {1000, 1000}, {500, 500}, 0, false, {500, 330}, 3,
       IM_COL32(40, 130, 255, 191)},
      // 0.32 x 100 raised to 70
      {"south in a small view", {0, 0}, {100, 100}, {50, 50}, 180, true, {50, 120}, 5, blue},
  };
  for (const auto& c : cases) {
    const ArrowShapes a = arrow_shapes(c.marker, c.min, c.max, c.azimuth, blue, c.current, "x",
                                       ImVec2(10, 10));
    EXPECT_TRUE(near(a.line.a, c.marker)) << c.what;
    EXPECT_TRUE(near(a.line.b, c.tip, 1e-3f)) << c.what;
    EXPECT_EQ(a.line.width, c.width) << c.what;
    EXPECT_EQ(a.line.col, c.col) << c.what;
    EXPECT_EQ(a.shadow.width, c.width + 2) << c.what;
    EXPECT_EQ(a.shadow.col, IM_COL32(0, 0, 0, 110)) << c.what;
    EXPECT_TRUE(near(a.shadow.b, c.tip, 1e-3f)) << c.what;
    EXPECT_EQ(a.tag.fill, c.col) << c.what;
    EXPECT_EQ(a.tag.label.size, c.current ? 13 : 12) << c.what;
    const double az = c.azimuth * 3.14159265358979323846 / 180;
    for (int k = 0; k < 2; ++k) {
      // Each barb turns 2.6 rad, about 149°, from the heading, so both point back toward the
      // marker, 16 points long.
      const double h = az + (k == 0 ? 2.6 : -2.6);
      // The same convention as the shaft: x grows with sin and y shrinks with cos of the angle.
      const ImVec2 end(float(c.tip.x + 16 * std::sin(h)), float(c.tip.y - 16 * std::cos(h)));
      EXPECT_TRUE(near(a.head[k].a, c.tip, 1e-3f)) << c.what;
      EXPECT_TRUE(near(a.head[k].b, end, 1e-3f)) << c.what << " head " << k;
      EXPECT_EQ(a.head[k].width, c.width);
    }
  }
}

TEST(MapArrows, LabelBoxStaysFourPointsInside) {
  // Text 80 x 13 gives a box of 90 x 18.
  struct Case {
    const char* what;
    ImVec2 marker;
    double azimuth;
    ImVec2 box_min;
  };
  const ImVec2 rmin(100, 50), rmax(700, 450);  // 600 x 400: arrows 128 long
  const Case cases[] = {
      // Centre at tip + 22 east = (250 + 150, 250): box from (355, 241).
      {"inside: centred 22 beyond the tip", {250, 250}, 90, {355, 241}},
      {"beyond the right edge", {650, 250}, 90, {700 - 4 - 90, 241}},
      {"beyond the top edge", {400, 100}, 0, {355, 50 + 4}},
      {"beyond the left and bottom edges", {110, 440}, 225, {100 + 4, 450 - 4 - 18}},
      {"marker far outside", {-1e6f, -1e6f}, 45, {104, 54}},
  };
  // The label box is the text plus 10 by 5, centred 22 beyond the tip, then pushed 4 inside the
  // region. In the right-edge case the tip is at 778 and the centre at 800, so the box is moved
  // back to x 606.
  for (const auto& c : cases) {
    const ArrowShapes a = arrow_shapes(c.marker, rmin, rmax, c.azimuth, IM_COL32_WHITE, true,
                                       "AOR-E  249° WSW", ImVec2(80, 13));
    EXPECT_TRUE(near(a.tag.min, c.box_min, 1e-2f))
        << c.what << ": " << a.tag.min.x << "," << a.tag.min.y;
    EXPECT_TRUE(near(a.tag.max, ImVec2(c.box_min.x + 90, c.box_min.y + 18), 1e-2f)) << c.what;
    EXPECT_TRUE(near(a.tag.label.pos, ImVec2(c.box_min.x + 5, c.box_min.y + 2.5f), 1e-2f)) << c.what;
    EXPECT_EQ(a.tag.rounding, 5);
    EXPECT_EQ(a.tag.label.text, "AOR-E  249° WSW");
  }
}

// The current index moves to the end and the others keep their order, so the current arrow is
// painted over the rest.
TEST(MapArrows, CurrentChannelIsDrawnLast) {
  EXPECT_EQ(arrow_order(0), (std::vector<size_t>{1, 2, 0}));
  EXPECT_EQ(arrow_order(1), (std::vector<size_t>{0, 2, 1}));
  EXPECT_EQ(arrow_order(2), (std::vector<size_t>{0, 1, 2}));
}

// The box is the text plus 6 by 3, set 2 in from the corner (500, 400): from (412, 383) to (498,
// 398). The text sits 3 and 1.5 inside the box.
TEST(MapView, AttributionInTheCorner) {
  const BoxedLabel b = attribution(ImVec2(500, 400), ImVec2(80, 12));
  EXPECT_TRUE(near(b.min, ImVec2(412, 383)));
  EXPECT_TRUE(near(b.max, ImVec2(498, 398)));
  EXPECT_TRUE(near(b.label.pos, ImVec2(415, 384.5f)));
  EXPECT_EQ(b.label.text, "© OpenStreetMap");
  EXPECT_EQ(b.label.size, 10);
  EXPECT_EQ(b.fill, IM_COL32(255, 255, 255, 200));
}

// What the window clears under the map: the band between the rounded
// corners, only where the map is in view.
TEST(MapView, BackdropBandBetweenTheCornersAndInView) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    ImVec2 min, max, clip_min, clip_max;
    std::optional<Band> band;
  } cases[] = {
      {"in full view", {490, 52}, {930, 700}, {490, 52}, {930, 700}, Band{{490, 58}, {930, 694}}},
      // The narrow arrangement scrolls the map in from below the column.
      {"top scrolled out", {12, 600}, {388, 938}, {12, 52}, {388, 708}, Band{{12, 606}, {388, 708}}},
      {"only a rounded strip in view", {12, 700}, {388, 1038}, {12, 52}, {388, 705}, std::nullopt},
      {"out of view", {12, 800}, {388, 1138}, {12, 52}, {388, 708}, std::nullopt},
      {"too low for a band", {0, 0}, {400, 12}, {0, 0}, {400, 12}, std::nullopt},
      {"not a number", {nan, 0}, {400, 300}, {0, 0}, {400, 300}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The band is the map with 6 cut from its top and bottom, then limited to the clip rectangle.
    // When the map starts at 700, the band would start at 706, which is past the clip's 705, so
    // there is none. A map only 12 high leaves nothing, and a NaN gives no band at all.
    const std::optional<Band> band = backdrop_band(c.min, c.max, c.clip_min, c.clip_max, 6);
    ASSERT_EQ(band.has_value(), c.band.has_value());
    if (!band) continue;
    EXPECT_TRUE(near(band->min, c.band->min));
    EXPECT_TRUE(near(band->max, c.band->max));
  }
}

}  // namespace
}  // namespace orbivane
