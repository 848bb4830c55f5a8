// The map view's geometry: projection, visible tiles, panning, zoom steps,
// arrows and the attribution box.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "app/map_view.h"

namespace orbivane {
namespace {

bool near(ImVec2 a, ImVec2 b, float tol = 1e-3f) {
  return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol;
}

TEST(MapProjection, RoundTrip) {
  const LatLon points[] = {{0, 0},        {53.55, 9.99},   {-33.86, 151.21},
                           {84.9, -179.9}, {-84.9, 179.9}, {12.3456789, -45.6789012}};
  for (int zoom : {0, 3, 10, 19}) {
    for (const LatLon& p : points) {
      const LatLon back = unproject(project(p, zoom), zoom);
      EXPECT_NEAR(back.lat, p.lat, 1e-9) << zoom << " " << p.lat << "," << p.lon;
      EXPECT_NEAR(back.lon, p.lon, 1e-9) << zoom << " " << p.lat << "," << p.lon;
    }
  }
}

TEST(MapProjection, KnownPointsAndTheLatitudeLimit) {
  EXPECT_NEAR(project({0, 0}, 0).x, 128, 1e-9);
  EXPECT_NEAR(project({0, 0}, 0).y, 128, 1e-9);
  EXPECT_NEAR(project({0, 180}, 3).x, 2048, 1e-9);
  EXPECT_NEAR(project({0, -180}, 3).x, 0, 1e-9);
  // Latitudes beyond 85 are drawn at 85 (the world's edge lies at 85.05).
  const double top = project({85, 0}, 3).y;
  EXPECT_GT(top, 0);
  EXPECT_LT(top, 4);
  const struct {
    double lat, as;
  } clamped[] = {{89, 85}, {90, 85}, {1e300, 85}, {-89, -85}, {-1e300, -85}};
  for (const auto& c : clamped) {
    EXPECT_EQ(project({c.lat, 0}, 7).y, project({c.as, 0}, 7).y) << c.lat;
  }
  EXPECT_TRUE(near(view_offset({89, 9.99}, {85, 9.99}, 12), ImVec2(0, 0)));
}

TEST(MapTiles, RowByRowWithEastWestWrap) {
  // Zoom 3: the world is 2048 points wide, so a 3000-point view shows some
  // columns twice. Centre (0, 0): x0 = 1024 - 1500 = -476, y0 = 1024 - 300 = 724.
  const auto tiles = visible_tiles({0, 0}, 3, 3000, 600);
  const std::vector<uint32_t> columns = {6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1};
  ASSERT_EQ(tiles.size(), columns.size() * 4);
  for (size_t i = 0; i < tiles.size(); ++i) {
    const size_t row = i / columns.size(), col = i % columns.size();
    EXPECT_EQ(tiles[i].key.z, 3);
    EXPECT_EQ(tiles[i].key.x, columns[col]) << i;
    EXPECT_EQ(tiles[i].key.y, 2 + row) << i;
    const float left = (static_cast<float>(col) - 2) * 256 + 476;
    const float top = static_cast<float>(2 + row) * 256 - 724;
    EXPECT_TRUE(near(tiles[i].offset, ImVec2(left, top))) << i;
  }
}

TEST(MapTiles, RowsOutsideTheWorldAreSkipped) {
  struct Case {
    const char* what;
    LatLon centre;
    double height;
    uint32_t first_row, last_row;
  };
  const Case cases[] = {
      {"north edge", {85, 0}, 1000, 0, 1},
      {"south edge", {-85, 0}, 1000, 6, 7},
      {"taller than the world", {0, 0}, 3000, 0, 7},
  };
  for (const auto& c : cases) {
    const auto tiles = visible_tiles(c.centre, 3, 200, c.height);
    ASSERT_FALSE(tiles.empty()) << c.what;
    EXPECT_EQ(tiles.front().key.y, c.first_row) << c.what;
    EXPECT_EQ(tiles.back().key.y, c.last_row) << c.what;
    for (const auto& t : tiles) EXPECT_LT(t.key.y, 8u) << c.what;
  }
}

TEST(MapTiles, AnyFiniteCentreGivesAFewValidTiles) {
  const LatLon centres[] = {{1e300, 1e300}, {-1e300, -1e300}, {0, 1e300}, {0, -1e300},
                            {0, 1e17},      {0, 180},         {0, -180}};
  for (const LatLon& c : centres) {
    for (int zoom : {3, 19}) {
      const auto tiles = visible_tiles(c, zoom, 800, 600);
      EXPECT_LE(tiles.size(), 20u) << c.lon;
      EXPECT_FALSE(tiles.empty()) << c.lon;
      for (const auto& t : tiles) {
        EXPECT_LT(t.key.x, 1u << zoom);
        EXPECT_LT(t.key.y, 1u << zoom);
        EXPECT_GT(t.offset.x, -256.5f);
        EXPECT_LE(t.offset.x, 800);
      }
    }
  }
  // A centre a whole turn away shows the same squares.
  const auto a = visible_tiles({53.55, 9.99}, 17, 800, 600);
  const auto b = visible_tiles({53.55, 369.99}, 17, 800, 600);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].key, b[i].key);
    EXPECT_TRUE(near(a[i].offset, b[i].offset, 1.0f));
  }
}

TEST(MapView, MarkerOffsetAndPointerInverse) {
  const LatLon centre{53.55, 9.99};
  EXPECT_TRUE(near(view_offset(centre, centre, 17), ImVec2(0, 0)));
  // The same huge longitude at both ends is the middle, not a lost digit.
  EXPECT_TRUE(near(view_offset({10, 1e300}, {10, 1e300}, 17), ImVec2(0, 0)));
  // Far away ends far outside the view, yet finite.
  const ImVec2 far = view_offset({10, 1e300}, {10, -1e300}, 17);
  EXPECT_TRUE(std::isfinite(far.x));
  EXPECT_GT(far.x, 1e5f);

  // East is right, north is up; one world width per 360 degrees.
  EXPECT_TRUE(near(view_offset({0, 90}, {0, 0}, 3), ImVec2(512, 0)));
  EXPECT_LT(view_offset({10, 0}, {0, 0}, 3).y, 0);

  const ImVec2 offsets[] = {{0, 0}, {123.5f, -77.25f}, {-400, 300}, {5, 5}};
  for (const ImVec2& o : offsets) {
    const LatLon p = point_at(o, centre, 15);
    EXPECT_TRUE(near(view_offset(p, centre, 15), o)) << o.x << "," << o.y;
  }
}

TEST(MapView, LongitudesFoldIntoOneTurn) {
  const struct {
    double lon, wrapped;
  } cases[] = {
      {0, 0},
      {9.99, 9.99},
      {-180, -180},
      {179.99999999999997, 179.99999999999997},  // in range: unchanged to the last bit
      {180, -180},
      {180.001, -179.999},
      {359.5, -0.5},
      {360, 0},
      {540, -180},
      {-180.5, 179.5},
      {-540.25, 179.75},
      {1080 + 12.5, 12.5},
  };
  for (const auto& c : cases) {
    const double w = wrap_lon(c.lon);
    EXPECT_NEAR(w, c.wrapped, 1e-9) << c.lon;
    EXPECT_GE(w, -180) << c.lon;
    EXPECT_LT(w, 180) << c.lon;
  }
  EXPECT_EQ(wrap_lon(179.99999999999997), 179.99999999999997);
  for (double huge : {1e300, -1e300, 1.7976931348623157e308}) {
    EXPECT_GE(wrap_lon(huge), -180) << huge;
    EXPECT_LT(wrap_lon(huge), 180) << huge;
  }
  EXPECT_TRUE(std::isnan(wrap_lon(NAN)));
}

TEST(MapView, PanningMovesTheCentreAgainstTheDrag) {
  struct Case {
    ImVec2 drag;
    LatLon from, to;
  };
  const Case cases[] = {
      {{256, 0}, {0, 0}, {0, -360}},  // a whole world at zoom 0, not wrapped
      {{-64, 0}, {0, 0}, {0, 90}},
      {{0, 0}, {53.55, 9.99}, {53.55, 9.99}},
  };
  for (const auto& c : cases) {
    const LatLon p = panned(c.from, c.drag, 0);
    EXPECT_NEAR(p.lat, c.to.lat, 1e-9);
    EXPECT_NEAR(p.lon, c.to.lon, 1e-9);
  }
  EXPECT_GT(panned({0, 0}, ImVec2(0, 20), 3).lat, 0);  // dragging down shows the north
  const LatLon huge = panned({1e300, 1e300}, ImVec2(30, 40), 19);
  EXPECT_TRUE(std::isfinite(huge.lat) && std::isfinite(huge.lon));
  EXPECT_LE(huge.lat, 85.06);
}

TEST(MapZoom, AccumulatorStepsBeyondFiftyPoints) {
  struct Case {
    const char* what;
    int zoom;
    float acc, pinch, scroll;
    int to_zoom;
    float to_acc;
  };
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

TEST(MapZoom, PinchFactorFromTheFingerSpread) {
  const struct {
    float last, now, factor;
  } cases[] = {{0.2f, 0.4f, 2}, {0.4f, 0.2f, 0.5f}, {0, 0.3f, 1}, {0.3f, 0, 1}, {0, 0, 1},
               {std::nanf(""), 0.3f, 1}, {INFINITY, 0.3f, 1}};
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(pinch_factor(c.last, c.now), c.factor) << c.last << " " << c.now;
  }
}

TEST(MapZoom, Buttons) {
  const std::pair<int, int> in[] = {{3, 4}, {17, 18}, {18, 19}, {19, 19}, {0, 3}, {25, 19}};
  for (const auto& [from, to] : in) EXPECT_EQ(zoom_in(from), to) << from;
  const std::pair<int, int> out[] = {{19, 18}, {4, 3}, {3, 3}, {0, 3}, {25, 19}};
  for (const auto& [from, to] : out) EXPECT_EQ(zoom_out(from), to) << from;
}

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
      const double h = az + (k == 0 ? 2.6 : -2.6);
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

TEST(MapArrows, CurrentChannelIsDrawnLast) {
  EXPECT_EQ(arrow_order(0), (std::vector<size_t>{1, 2, 0}));
  EXPECT_EQ(arrow_order(1), (std::vector<size_t>{0, 2, 1}));
  EXPECT_EQ(arrow_order(2), (std::vector<size_t>{0, 1, 2}));
}

TEST(MapView, AttributionInTheCorner) {
  const BoxedLabel b = attribution(ImVec2(500, 400), ImVec2(80, 12));
  EXPECT_TRUE(near(b.min, ImVec2(412, 383)));
  EXPECT_TRUE(near(b.max, ImVec2(498, 398)));
  EXPECT_TRUE(near(b.label.pos, ImVec2(415, 384.5f)));
  EXPECT_EQ(b.label.text, "© OpenStreetMap");
  EXPECT_EQ(b.label.size, 10);
  EXPECT_EQ(b.fill, IM_COL32(255, 255, 255, 200));
}

}  // namespace
}  // namespace orbivane
