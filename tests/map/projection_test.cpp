// The map's geometry without a window: projection, visible tiles and
// offsets around the view's centre, panning.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "map/projection.h"

namespace orbivane {
namespace {

// Compares both axes within tol points, because float screen offsets rarely match exactly after
// rounding.
bool near(ScreenOffset a, ScreenOffset b, float tol = 1e-3f) {
  return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol;
}

// Each point must survive project then unproject to within 1e-9 degrees at zooms 0, 3, 10 and 19.
// The points at ±84.9 and ±179.9 lie inside the 85-degree limit, so they are not clamped.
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
  // The world is 256 points wide at zoom 0 and doubles with each zoom step, so (0, 0) lands at its
  // middle, 128 by 128. At zoom 3 the width is 2048, which puts longitude 180 on the right edge
  // and -180 at 0.
  EXPECT_NEAR(project({0, 0}, 0).x, 128, 1e-9);
  EXPECT_NEAR(project({0, 0}, 0).y, 128, 1e-9);
  EXPECT_NEAR(project({0, 180}, 3).x, 2048, 1e-9);
  EXPECT_NEAR(project({0, -180}, 3).x, 0, 1e-9);
  // Latitudes beyond 85 are drawn at 85 (the world's edge lies at 85.05).
  const double top = project({85, 0}, 3).y;
  // At zoom 3, latitude 85 lies within 4 points of the world's top edge, yet still inside it.
  EXPECT_GT(top, 0);
  EXPECT_LT(top, 4);
  const struct {
    double lat, as;
  } clamped[] = {{89, 85}, {90, 85}, {1e300, 85}, {-89, -85}, {-1e300, -85}};
  // The check is exact equality: anything past ±85, even 1e300, must project to the very same y as
  // ±85 itself.
  for (const auto& c : clamped) {
    EXPECT_EQ(project({c.lat, 0}, 7).y, project({c.as, 0}, 7).y) << c.lat;
  }
  // The marker at 89 and the centre at 85 clamp to the same row, so the marker sits on the centre.
  EXPECT_TRUE(near(view_offset({89, 9.99}, {85, 9.99}, 12), ScreenOffset{0, 0}));
}

TEST(MapTiles, RowByRowWithEastWestWrap) {
  // Zoom 3: the world is 2048 points wide, so a 3000-point view shows some
  // columns twice. Centre (0, 0): x0 = 1024 - 1500 = -476, y0 = 1024 - 300 = 724.
  const auto tiles = visible_tiles({0, 0}, 3, 3000, 600);
  // Columns run from floor(-476 / 256) = -2 to floor((-476 + 3000) / 256) = 9, twelve in all, each
  // folded into 0..7. So -2 and -1 show columns 6 and 7, and 8 and 9 show 0 and 1 again. Rows run
  // from floor(724 / 256) = 2 to floor(1324 / 256) = 5.
  const std::vector<uint32_t> columns = {6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1};
  // Tiles come row by row, left to right, so index i is row i / 12 and column i % 12.
  ASSERT_EQ(tiles.size(), columns.size() * 4);
  for (size_t i = 0; i < tiles.size(); ++i) {
    const size_t row = i / columns.size(), col = i % columns.size();
    EXPECT_EQ(tiles[i].key.z, 3);
    EXPECT_EQ(tiles[i].key.x, columns[col]) << i;
    EXPECT_EQ(tiles[i].key.y, 2 + row) << i;
    // Offsets give each tile's top-left corner relative to the view's top-left corner. The first
    // tile starts at -2 * 256 + 476 = -36, and row 2 starts at 512 - 724 = -212.
    const float left = (static_cast<float>(col) - 2) * 256 + 476;
    const float top = static_cast<float>(2 + row) * 256 - 724;
    EXPECT_TRUE(near(tiles[i].offset, ScreenOffset{left, top})) << i;
  }
}

TEST(MapTiles, RowsOutsideTheWorldAreSkippedAndLeaveTheViewUncovered) {
  struct Case {
    const char* what;
    LatLon centre;
    double height;
    uint32_t first_row, last_row;
    bool covers;
  };
  // At zoom 3, a 1000-point view centred near the top spans roughly y -500 to 500, so only rows 0
  // and 1 exist and the part above the world stays bare. A 2048-point view centred at (0, 0) spans
  // exactly 0 to 2048, so it is covered edge to edge.
  const Case cases[] = {
      {"north edge", {85, 0}, 1000, 0, 1, false},
      {"south edge", {-85, 0}, 1000, 6, 7, false},
      {"taller than the world", {0, 0}, 3000, 0, 7, false},
      {"within the world", {0, 0}, 600, 2, 5, true},
      {"the whole world, edge to edge", {0, 0}, 2048, 0, 7, true},
  };
  for (const auto& c : cases) {
    const auto tiles = visible_tiles(c.centre, 3, 200, c.height);
    ASSERT_FALSE(tiles.empty()) << c.what;
    EXPECT_EQ(tiles.front().key.y, c.first_row) << c.what;
    EXPECT_EQ(tiles.back().key.y, c.last_row) << c.what;
    for (const auto& t : tiles) EXPECT_LT(t.key.y, 8u) << c.what;
    EXPECT_EQ(tiles_cover(tiles, c.height), c.covers) << c.what;
  }
  // An empty tile list covers nothing.
  EXPECT_FALSE(tiles_cover({}, 600));
}

TEST(MapTiles, AnyFiniteCentreGivesAFewValidTiles) {
  const LatLon centres[] = {{1e300, 1e300}, {-1e300, -1e300}, {0, 1e300}, {0, -1e300},
                            {0, 1e17},      {0, 180},         {0, -180}};
  for (const LatLon& c : centres) {
    for (int zoom : {3, 19}) {
      const auto tiles = visible_tiles(c, zoom, 800, 600);
      // An 800 by 600 view needs at most 5 columns and 4 rows, so at most 20 tiles. Huge or edge
      // longitudes must still fold into valid keys and offsets.
      EXPECT_LE(tiles.size(), 20u) << c.lon;
      EXPECT_FALSE(tiles.empty()) << c.lon;
      for (const auto& t : tiles) {
        EXPECT_LT(t.key.x, 1u << zoom);
        EXPECT_LT(t.key.y, 1u << zoom);
        // The leftmost tile starts less than one tile width left of the view, with half a point
        // allowed for rounding.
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
    // Offsets may differ by up to a point, because 369.99 and 9.99 round differently.
    EXPECT_TRUE(near(a[i].offset, b[i].offset, 1.0f));
  }
}

TEST(MapView, MarkerOffsetAndPointerInverse) {
  const LatLon centre{53.55, 9.99};
  // view_offset gives a point's screen offset from the view centre, so equal points give zero.
  EXPECT_TRUE(near(view_offset(centre, centre, 17), ScreenOffset{0, 0}));
  // The same huge longitude at both ends is the middle, not a lost digit.
  EXPECT_TRUE(near(view_offset({10, 1e300}, {10, 1e300}, 17), ScreenOffset{0, 0}));
  // Far away ends far outside the view, yet finite.
  const ScreenOffset far = view_offset({10, 1e300}, {10, -1e300}, 17);
  // The offset must stay finite however far apart the two wrapped longitudes land.
  EXPECT_TRUE(std::isfinite(far.x));
  EXPECT_GT(far.x, 1e5f);

  // East is right, north is up; one world width per 360 degrees.
  EXPECT_TRUE(near(view_offset({0, 90}, {0, 0}, 3), ScreenOffset{512, 0}));
  // A point north of the centre has a negative y, so screen y grows southwards. Likewise, 90
  // degrees east at zoom 3 is a quarter of 2048, that is 512 points.
  EXPECT_LT(view_offset({10, 0}, {0, 0}, 3).y, 0);

  const ScreenOffset offsets[] = {{0, 0}, {123.5f, -77.25f}, {-400, 300}, {5, 5}};
  for (const ScreenOffset& o : offsets) {
    // point_at must undo view_offset for the same centre and zoom, including fractional and
    // negative offsets.
    const LatLon p = point_at(o, centre, 15);
    EXPECT_TRUE(near(view_offset(p, centre, 15), o)) << o.x << "," << o.y;
  }
}

// wrap_lon folds any longitude into [-180, 180). For example, 180 becomes -180, -540.25 + 720 =
// 179.75, and 1092.5 - 1080 = 12.5.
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
  // Values already in range must come back bit for bit, not just within 1e-9, so the fold must
  // leave them untouched.
  EXPECT_EQ(wrap_lon(179.99999999999997), 179.99999999999997);
  // Even the largest doubles fold into range, while NaN stays NaN.
  for (double huge : {1e300, -1e300, 1.7976931348623157e308}) {
    EXPECT_GE(wrap_lon(huge), -180) << huge;
    EXPECT_LT(wrap_lon(huge), 180) << huge;
  }
  EXPECT_TRUE(std::isnan(wrap_lon(NAN)));
}

// At zoom 0 the world is 256 points wide. A 256-point drag to the right therefore moves the centre
// a whole 360 degrees west, and a 64-point drag left moves it 90 degrees east. panned leaves the
// longitude unwrapped.
TEST(MapView, PanningMovesTheCentreAgainstTheDrag) {
  struct Case {
    ScreenOffset drag;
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
  EXPECT_GT(panned({0, 0}, ScreenOffset{0, 20}, 3).lat, 0);  // dragging down shows the north
  // Panning from a huge, clamped centre must still give finite values, with the latitude no
  // further north than the world's edge near 85.05.
  const LatLon huge = panned({1e300, 1e300}, ScreenOffset{30, 40}, 19);
  EXPECT_TRUE(std::isfinite(huge.lat) && std::isfinite(huge.lon));
  EXPECT_LE(huge.lat, 85.06);
}

}  // namespace
}  // namespace orbivane
