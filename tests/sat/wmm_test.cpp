/*
 * Tests the built-in World Magnetic Model. magnetic_field() gives declination, inclination and
 * horizontal intensity H for a place, height and decimal year. declination() returns the same
 * figures behind the model's validity window. compass_at() and CompassCache grade H into usable,
 * caution or blackout. compass_bearing() and compass_text() turn a true azimuth into the reading
 * shown to the user, and decimal_year() supplies the year the model needs from a clock time.
 * Expected figures come from published reference tables and are compared within their printed
 * rounding.
 */
#include "sat/wmm.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "sat/wmm_coefficients.h"

namespace orbivane {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The test points of NOAA's WMM2025 technical report: two dates, sea level
// and 100 km, three places. Declination as printed there, two decimals.
struct ReportCase {
  // Longitudes in this table run past 180 (240), so the model is fed angles outside [-180, 180].
  double year, height_km, lat, lon, declination;
};
constexpr ReportCase REPORT[] = {
    {2025.0, 0, 80, 0, 1.28},       {2025.0, 0, 0, 120, -0.16},
    {2025.0, 0, -80, 240, 68.78},   {2025.0, 100, 80, 0, 0.85},
    {2025.0, 100, 0, 120, -0.15},   {2025.0, 100, -80, 240, 68.21},
    {2027.5, 0, 80, 0, 2.59},       {2027.5, 0, 0, 120, -0.24},
    {2027.5, 0, -80, 240, 68.49},   {2027.5, 100, 80, 0, 2.16},
    {2027.5, 100, 0, 120, -0.23},   {2027.5, 100, -80, 240, 67.93},
};

// Rows of NOAA's file of WMM2025 test values (WMM2025_TEST_VALUES.txt):
// declination and inclination to two decimals, H to six.
struct ValueCase {
  // h is the horizontal intensity in nanotesla.
  double year, height_km, lat, lon, declination, inclination, h;
};
// Heights up to 96 km and latitudes from -85° to 89° reach near both poles, where declination
// swings widely, for example -99.77° at 89° N.
constexpr ValueCase VALUES[] = {
    {2025.0, 28, 89, -121, -99.77, 88.47, 1504.298146},
    {2025.0, 65, 43, 93, 0.50, 64.10, 24300.764692},
    {2025.0, 51, -33, 109, -5.49, -67.50, 21838.046477},
    {2025.0, 94, -29, -110, 15.74, -38.25, 24181.990098},
    {2025.0, 66, 14, 143, -0.19, 12.82, 35003.635649},
    {2025.5, 6, -36, -137, 20.28, -52.11, 25353.230658},
    {2025.5, 8, -66, 17, -33.14, -59.55, 18154.870136},
    {2025.5, 8, -52, -75, 14.91, -49.63, 20005.506364},
    {2025.5, 69, 38, -144, 12.93, 56.97, 23096.337032},
    {2025.5, 22, -37, 140, 9.28, -68.62, 21688.847590},
    {2026.0, 74, -57, 3, -22.51, -58.65, 14362.206593},
    {2026.0, 62, -14, 99, -1.43, -44.70, 33448.275663},
    {2026.0, 69, 23, 63, 1.17, 35.92, 34565.858527},
    {2026.0, 46, -24, -122, 14.01, -34.17, 26638.500090},
    {2026.0, 34, -19, 43, -14.98, -52.33, 20212.448819},
    {2026.5, 14, 0, 80, -3.10, -17.15, 39489.089663},
    {2026.5, 12, 33, -145, 11.96, 52.51, 24672.289649},
    {2027.0, 37, -66, -5, -17.22, -59.04, 17159.836500},
    {2027.0, 44, 22, 174, 6.46, 31.89, 28867.487799},
    {2027.0, 67, -47, -32, -13.52, -57.98, 12805.786103},
    {2027.5, 73, -72, 95, -102.64, -76.49, 13306.747292},
    {2027.5, 8, 62, 53, 19.39, 76.67, 12997.751893},
    {2027.5, 96, -46, -85, 17.93, -47.37, 19914.457641},
    {2028.0, 49, 20, 167, 5.10, 26.82, 30251.262453},
    {2028.0, 86, -85, -79, 41.09, -70.25, 16867.459172},
    {2028.5, 28, 54, -120, 15.43, 73.74, 15286.094495},
    {2028.5, 59, 32, 163, 0.15, 43.10, 28217.204381},
    {2029.0, 58, 32, 19, 4.11, 46.03, 29434.989012},
    {2029.5, 33, 17, 5, 0.89, 13.77, 34026.126581},
};

// Half a unit of the second decimal: the printed angles are rounded.
constexpr double TWO_DECIMALS = 0.005 + 1e-9;
// The file prints H to a millionth of a nT, but the last three of those
// digits do not survive a change in the order of the floating-point sums:
// this double-precision evaluation agrees to 7e-4 nT (3e-8 relative).
constexpr double H_TOLERANCE_NT = 1e-3;

TEST(MagneticModel, MatchesTheReportTable) {
  for (const auto& c : REPORT) {
    SCOPED_TRACE(testing::Message() << c.year << " " << c.height_km << " km " << c.lat << "," << c.lon);
    // Rows list year, height, lat, lon, but magnetic_field() takes lat, lon, height, year, so the
    // arguments are reordered here.
    const MagneticField f = magnetic_field(c.lat, c.lon, c.height_km, c.year);
    EXPECT_NEAR(f.declination, c.declination, TWO_DECIMALS);
  }
}

TEST(MagneticModel, MatchesNoaaTestValues) {
  for (const auto& c : VALUES) {
    SCOPED_TRACE(testing::Message() << c.year << " " << c.height_km << " km " << c.lat << "," << c.lon);
    const MagneticField f = magnetic_field(c.lat, c.lon, c.height_km, c.year);
    EXPECT_NEAR(f.declination, c.declination, TWO_DECIMALS);
    EXPECT_NEAR(f.inclination, c.inclination, TWO_DECIMALS);
    EXPECT_NEAR(f.h, c.h, H_TOLERANCE_NT);
    // declination() is the same figure with its window check.
    const auto d = declination(c.lat, c.lon, c.height_km, c.year);
    // Every row lies inside 2025 to 2030, so an empty optional means the window check failed;
    // ASSERT stops before d is dereferenced.
    ASSERT_TRUE(d.has_value());
    // EXPECT_EQ rather than NEAR: the two entry points must give bit-identical doubles.
    EXPECT_EQ(d->degrees, f.declination);
    EXPECT_EQ(d->h, f.h);
  }
}

// Checks a known value of the final coefficient line, n = m = 12, so that a truncated or
// misordered table is caught.
TEST(MagneticModel, BuiltInTableIsTheWholeFile) {
  EXPECT_EQ(wmm::MODEL_FILE.epoch, 2025.0);
  EXPECT_STREQ(wmm::MODEL_FILE.name, "WMM-2025");
  // count must equal LINES before lines[LINES - 1] is read; ASSERT stops the test otherwise.
  ASSERT_EQ(wmm::MODEL_FILE.count, wmm::LINES);
  const auto& last = wmm::MODEL_FILE.lines[wmm::LINES - 1];
  EXPECT_EQ(last.n, 12);
  EXPECT_EQ(last.m, 12);
  EXPECT_EQ(last.h_dot, -0.1);
}

// The window is half-open: 2025.0 is covered, 2030.0 is not, and NaN is outside. wmm_covers,
// declination and compass_at must all agree on every row.
TEST(MagneticModel, ValidFrom2025UpToButNotIncluding2030) {
  struct Case {
    double year;
    bool covered;
  } cases[] = {
      {2024.999999, false}, {2025.0, true},  {2027.3, true},
      {2029.999999, true},  {2030.0, false}, {NaN, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(wmm_covers(c.year), c.covered);
    EXPECT_EQ(declination(52.5, 13.4, 0, c.year).has_value(), c.covered);
    EXPECT_EQ(compass_at(52.5, 13.4, c.year).state == CompassState::OutsideModel, !c.covered);
  }
}

// Any non-finite latitude, longitude or height gives an empty optional, and the compass then
// reports OutsideModel, the same state as an uncovered date.
TEST(MagneticModel, NonFinitePositionHasNoDeclination) {
  EXPECT_FALSE(declination(NaN, 13.4, 0, 2026.0));
  EXPECT_FALSE(declination(52.5, INFINITY, 0, 2026.0));
  EXPECT_FALSE(declination(52.5, 13.4, NaN, 2026.0));
  EXPECT_EQ(compass_at(NaN, 0, 2026.0).state, CompassState::OutsideModel);
}

// In the standard model's sums, the east component is divided by the cosine of latitude, which is
// zero at the poles. The result there must still be finite and lie within 0.01° of a point 1e-4°
// away.
TEST(MagneticModel, GeographicPolesGiveAFiniteField) {
  for (double lat : {90.0, -90.0}) {
    SCOPED_TRACE(lat);
    const auto d = declination(lat, 30, 0, 2026.0);
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(std::isfinite(d->degrees));
    // Just off the pole on the same meridian: the same figure.
    const auto near = declination(lat > 0 ? lat - 1e-4 : lat + 1e-4, 30, 0, 2026.0);
    EXPECT_NEAR(d->degrees, near->degrees, 0.01);
  }
}

// The zone depends on H alone. Below BLACKOUT_BELOW_NT it is blackout, from there up to
// CAUTION_BELOW_NT it is caution, and above that it is usable. shows_bearing() is false only for
// blackout, so a caution zone still shows a bearing.
TEST(Compass, ZonesByHorizontalIntensity) {
  struct Case {
    const char* place;
    double lat, lon;
    CompassState state;
  } cases[] = {
      // H about 1500 nT near the north geographic pole (NOAA's first test value).
      {"near the north pole", 89, -121, CompassState::Blackout},
      // Northern Canada near the dip pole's path.
      {"Alert, Nunavut", 82.5, -62.3, CompassState::Caution},
      {"Berlin", 52.5, 13.4, CompassState::Usable},
      {"Quito", -0.2, -78.5, CompassState::Usable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    const Compass compass = compass_at(c.lat, c.lon, 2026.0);
    EXPECT_EQ(compass.state, c.state) << "H " << compass.h;
    EXPECT_EQ(compass.shows_bearing(), c.state != CompassState::Blackout);
    const double h = compass.h;
    EXPECT_EQ(c.state == CompassState::Blackout, h < BLACKOUT_BELOW_NT);
    EXPECT_EQ(c.state == CompassState::Caution, h >= BLACKOUT_BELOW_NT && h < CAUTION_BELOW_NT);
  }
}

TEST(Compass, CacheEvaluatesOncePerPlaceAndDay) {
  CompassCache cache;
  // One hour as a share of a 365-day year: 1 / 8760, about 1.14e-4.
  const double hour = 1 / (365.0 * 24);
  EXPECT_EQ(cache.at(52.5, 13.4, 2027.0).state, CompassState::Usable);
  // Nineteen further readings, all within the same day at the same place, must reuse the first
  // evaluation.
  for (int i = 1; i < 20; ++i) cache.at(52.5, 13.4, 2027.0 + i * hour);
  EXPECT_EQ(cache.evaluations(), 1u);
  cache.at(48.1, 11.6, 2027.0);  // moved
  EXPECT_EQ(cache.evaluations(), 2u);
  cache.at(48.1, 11.6, 2027.0 + 25 * hour);  // a day later
  EXPECT_EQ(cache.evaluations(), 3u);
  // An hour across the window's end is enough to drop the bearing.
  cache.at(48.1, 11.6, 2030.0 - hour / 2);
  EXPECT_EQ(cache.at(48.1, 11.6, 2030.0 + hour / 2).state, CompassState::OutsideModel);
  // Identical answers to the uncached function.
  const Compass direct = compass_at(-33.9, 151.2, 2026.5);
  const Compass cached = cache.at(-33.9, 151.2, 2026.5);
  EXPECT_EQ(cached.declination, direct.declination);
  EXPECT_EQ(cached.h, direct.h);
}

// bearing = azimuth - declination, wrapped into [0, 360). 2 - 5 = -3 gives 357; 358 + 5 = 363
// gives 3; 10 - 370 = -360 gives 0. -1e-17 must come out as 0, even though adding 360 to it rounds
// to exactly 360.
TEST(Compass, BearingIsAzimuthMinusDeclinationWrapped) {
  struct Case {
    double azimuth, declination, bearing;
  } cases[] = {
      {2, 5, 357},    {165.5, 5.2, 160.3}, {358, -5, 3},
      {0, 0, 0},      {359.9, -0.1, 0},    {180, -180, 0},
      {10, 370, 0},   {-1e-17, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.azimuth << " " << c.declination);
    const double b = compass_bearing(c.azimuth, c.declination);
    EXPECT_GE(b, 0.0);
    EXPECT_LT(b, 360.0);
    EXPECT_NEAR(b, c.bearing, 1e-9);
  }
}

TEST(Compass, PointingBoxLineInEachLanguage) {
  const Compass usable{CompassState::Usable, 5.23, 18000};
  const Compass west{CompassState::Usable, -12.46, 18000};
  const Compass caution{CompassState::Caution, -38.84, 3500};
  const Compass blackout{CompassState::Blackout, -97.1, 1500};
  const Compass outside{};
  struct Case {
    const Compass* compass;
    double azimuth;
    uint8_t lang;
    const char* text;
  } cases[] = {
      {&usable, 165.5, 0, "Compass: 160° (declination 5.2° E)"},
      {&usable, 165.5, 1, "Kompass: 160° (Missweisung 5.2° O)"},
      {&usable, 165.5, 2, "Boussole : 160° (déclinaison 5.2° E)"},
      {&west, 200, 0, "Compass: 212° (declination 12.5° W)"},
      {&west, 200, 1, "Kompass: 212° (Missweisung 12.5° W)"},
      {&west, 200, 2, "Boussole : 212° (déclinaison 12.5° O)"},
      // Wraps, and 359.6° rounds to 0°, not 360°.
      {&usable, 2, 0, "Compass: 357° (declination 5.2° E)"},
      {&usable, 4.83, 0, "Compass: 0° (declination 5.2° E)"},
      {&caution, 92.7, 0, "Compass: 132° (declination 38.8° W) – unreliable near the magnetic pole"},
      {&caution, 92.7, 1, "Kompass: 132° (Missweisung 38.8° W) – nahe dem Magnetpol unzuverlässig"},
      {&caution, 92.7, 2,
       "Boussole : 132° (déclinaison 38.8° O) – peu fiable près du pôle magnétique"},
      {&blackout, 34, 0, "A compass is unreliable here (too near the magnetic pole)"},
      {&blackout, 34, 1, "Kompass hier unzuverlässig (zu nah am Magnetpol)"},
      {&blackout, 34, 2, "Boussole peu fiable ici (trop près du pôle magnétique)"},
      {&outside, 34, 0, "The magnetic model does not cover today's date"},
      {&outside, 34, 1, "Das Magnetfeldmodell deckt das heutige Datum nicht ab"},
      {&outside, 34, 2, "Le modèle magnétique ne couvre pas la date du jour"},
      {&usable, 165.5, 9, "Compass: 160° (declination 5.2° E)"},
  };
  for (const auto& c : cases) EXPECT_EQ(compass_text(*c.compass, c.azimuth, c.lang), c.text);
  // The hemisphere letter follows the printed figure.
  EXPECT_EQ(compass_text({CompassState::Usable, -0.04, 20000}, 10, 0),
            "Compass: 10° (declination 0.0° E)");
}

// A year's fraction is the seconds since 1 January 00:00 UTC divided by that year's length. 183
// days into a 366-day year is exactly .5, and instants before 1970 work as negative Unix seconds.
TEST(DecimalYear, UtcInstantsAsFractionsOfTheirYear) {
  using namespace std::chrono;
  const auto at = [](int64_t unix_seconds) { return system_clock::time_point(seconds(unix_seconds)); };
  struct Case {
    int64_t unix_seconds;
    double year;
  } cases[] = {
      {1735689600, 2025.0},                  // 2025-01-01T00:00Z
      {1735689600 + 365 * 86400 / 2, 2025.5},
      {1767225600, 2026.0},                  // 2026-01-01T00:00Z
      {1893456000, 2030.0},                  // 2030-01-01T00:00Z
      {1893455999, 2030.0 - 1.0 / (365 * 86400)},
      {1830297600 + 183 * 86400, 2028.5},    // 2028 is a leap year: 366 days
      {0, 1970.0},
      {-86400, 1970.0 - 1.0 / 365},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unix_seconds);
    EXPECT_NEAR(decimal_year(at(c.unix_seconds)), c.year, 1e-9);
  }
  // One second before 2030 is still covered while 2030.0 itself is not, so coverage ends at the
  // first instant of 2030.
  EXPECT_TRUE(wmm_covers(decimal_year(at(1893455999))));
  EXPECT_FALSE(wmm_covers(decimal_year(at(1893456000))));
}

}  // namespace
}  // namespace orbivane
