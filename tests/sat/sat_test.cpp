/*
 * Checks the satellite pointing helpers. best() picks, among a channel's satellites, the one
 * standing highest over a latitude and longitude and returns its azimuth and elevation.
 * best_channel() picks the channel whose satellite stands highest. compass_name() and lon_label()
 * turn angles into text in three languages. The tables fix the tie rules, out-of-range channel and
 * language numbers, and the ranges the outputs keep even for non-finite input.
 */
#include "sat/sat.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace orbivane {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// 165.5° / 22.5° = 7.36, which rounds to point 7, SSE; German writes east as O, hence SSO.
TEST(Best, BerlinSeesAlphasatSouthSouthEast) {
  const Aim aim = best(0, 52.5, 13.4);
  EXPECT_EQ(aim.sat->name, "Alphasat (I-4A F4)");
  EXPECT_NEAR(aim.azimuth, 165.5, 0.05);
  EXPECT_NEAR(aim.elevation, 29.0, 0.05);
  EXPECT_STREQ(compass_name(aim.azimuth, 0), "SSE");
  EXPECT_STREQ(compass_name(aim.azimuth, 1), "SSO");
}

// At the equator under the channel 0 satellite at 25° E, elevation is exactly 90°, and the
// azimuth, meaningless there, is reported as 180°.
TEST(Best, ObserverUnderTheSatelliteLooksStraightUpFacingSouth) {
  const Aim aim = best(0, 0.0, 25.0);
  EXPECT_DOUBLE_EQ(aim.elevation, 90.0);
  EXPECT_DOUBLE_EQ(aim.azimuth, 180.0);
}

struct ChoiceCase {
  size_t channel;
  double lat, lon;
  const char* name;
};

// Within a channel, the satellite with the higher elevation wins. When two elevations are equal,
// even with both below the horizon, the later table entry is chosen.
TEST(Best, PicksTheHighestSatelliteLaterOneOnATie) {
  const ChoiceCase cases[] = {
      {1, 52.5, -54.0, "Inmarsat 3-F5"},
      {1, 52.5, 143.5, "Inmarsat 4-F1"},
      // 98.75° from both satellites: bit-identical elevations, both below
      // the horizon.
      {1, 0.0, 44.75, "Inmarsat 4-F1"},
      {1, 40.0, 44.75, "Inmarsat 4-F1"},
      // Out-of-table channel numbers read as the last channel.
      {7, 52.5, 13.4, "Inmarsat 4-F3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channel << " at " << c.lat << "," << c.lon);
    const Aim aim = best(c.channel, c.lat, c.lon);
    EXPECT_EQ(aim.sat->name, c.name);
  }
  EXPECT_NEAR(best(1, 52.5, -54.0).elevation, 30.0, 0.5);
  const Aim tie = best(1, 0.0, 44.75);
  EXPECT_LT(tie.azimuth, 180.0);  // 4-F1 lies east of the observer
}

// best never returns an empty aim: from Berlin the channel 2 satellite is below the horizon yet is
// still returned, with its azimuth in [0, 360).
TEST(Best, SatelliteBelowTheHorizonStillReturnedWithNegativeElevation) {
  const Aim aim = best(2, 52.5, 13.4);
  EXPECT_EQ(aim.sat->name, "Inmarsat 4-F3");
  EXPECT_LT(aim.elevation, 0.0);
  EXPECT_GE(aim.azimuth, 0.0);
  EXPECT_LT(aim.azimuth, 360.0);
}

// The grid has 25 latitudes by 32 longitudes over every channel. Azimuth must stay in [0, 360) and
// elevation in [-90, 90] at each point.
TEST(Best, AzimuthStaysInsideItsRange) {
  for (double lat = -89.5; lat < 90; lat += 7.25) {
    for (double lon = -180; lon <= 180; lon += 11.5) {
      for (size_t ch = 0; ch < CHANNELS.size(); ++ch) {
        const Aim aim = best(ch, lat, lon);
        ASSERT_GE(aim.azimuth, 0.0) << lat << "," << lon;
        ASSERT_LT(aim.azimuth, 360.0) << lat << "," << lon;
        ASSERT_GE(aim.elevation, -90.0);
        ASSERT_LE(aim.elevation, 90.0);
      }
    }
  }
}

// NaN or infinite coordinates still yield a satellite pointer and a channel index inside the
// table, so a caller can index with the result directly.
TEST(Best, NonFiniteLocationStillNamesASatellite) {
  for (double v : {NaN, INF, -INF}) {
    EXPECT_NE(best(1, v, 0.0).sat, nullptr);
    EXPECT_NE(best(1, 0.0, v).sat, nullptr);
    EXPECT_LT(best_channel(v, v), CHANNELS.size());
  }
}

// The two tie rows sit exactly halfway in longitude between neighbouring channels' satellites:
// -14.5 is the midpoint of 25 and -54, and -76 the midpoint of -54 and -98. The later channel must
// win.
TEST(BestChannel, HighestSatelliteWinsAndTiesGoToTheHigherChannel) {
  struct Case {
    double lat, lon;
    size_t channel;
  } cases[] = {
      {52.5, 13.4, 0},
      {52.5, -54.0, 1},
      {35.0, -100.0, 2},
      {-33.9, 151.2, 1},
      // Equally far from channel 0 (25° E) and channel 1's 54° W.
      {50.0, -14.5, 1},
      // Equally far from channel 1's 54° W and channel 2 (98° W).
      {50.0, -76.0, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(best_channel(c.lat, c.lon), c.channel) << c.lat << "," << c.lon;
  }
  // These confirm that the rows are exact ties, so the higher channel comes from the tie rule and
  // not from a rounding difference.
  EXPECT_EQ(best(0, 50.0, -14.5).elevation, best(1, 50.0, -14.5).elevation);
  EXPECT_EQ(best(1, 50.0, -76.0).elevation, best(2, 50.0, -76.0).elevation);
}

// One input and the text expected for it in English, German and French.
struct PerLang {
  double value;
  const char* en;
  const char* de;
  const char* fr;
};

// Languages past French read as English.
template <class F>
void expect_per_lang(const PerLang& c, F text) {
  SCOPED_TRACE(c.value);
  EXPECT_EQ(std::string(text(c.value, 0)), c.en);
  EXPECT_EQ(std::string(text(c.value, 1)), c.de);
  EXPECT_EQ(std::string(text(c.value, 2)), c.fr);
  // 3 is the first code past French and 255 the largest byte value.
  EXPECT_EQ(std::string(text(c.value, 3)), c.en);
  EXPECT_EQ(std::string(text(c.value, 255)), c.en);
}

// Each point spans 22.5° centred on its name. A boundary goes to the later point: 11.25 / 22.5 =
// 0.5 rounds up to NNE, and 348.75 / 22.5 = 15.5 rounds to 16, which wraps to N. Values past 360
// wrap (371.25 gives NNE). Negative angles here read as N rather than wrapping, -100 included, and
// so do NaN and both infinities.
TEST(CompassName, SixteenPointsWithHalvesRoundedUp) {
  const PerLang cases[] = {
      {0.0, "N", "N", "N"},
      {11.24, "N", "N", "N"},
      {11.25, "NNE", "NNO", "NNE"},
      {67.5, "ENE", "ONO", "ENE"},
      {90.0, "E", "O", "E"},
      {157.5, "SSE", "SSO", "SSE"},
      {180.0, "S", "S", "S"},
      {202.5, "SSW", "SSW", "SSO"},
      {247.5, "WSW", "WSW", "OSO"},
      {270.0, "W", "W", "O"},
      {292.5, "WNW", "WNW", "ONO"},
      {337.5, "NNW", "NNW", "NNO"},
      {348.74, "NNW", "NNW", "NNO"},
      {348.75, "N", "N", "N"},
      {360.0, "N", "N", "N"},
      {371.25, "NNE", "NNO", "NNE"},
      {-0.1, "N", "N", "N"},
      {-100.0, "N", "N", "N"},
      {NaN, "N", "N", "N"},
      {INF, "N", "N", "N"},
      {-INF, "N", "N", "N"},
      {1e300, "N", "N", "N"},  // a multiple of 16 steps
  };
  for (const auto& c : cases) expect_per_lang(c, compass_name);
}

// The magnitude is printed to one decimal with a hemisphere letter, west for negative values.
// -54.04 rounds to 54.0, and minus zero counts as east like zero.
TEST(LonLabel, MagnitudeWithHemisphereLetterPerLanguage) {
  const PerLang cases[] = {
      {25.0, "25.0° E", "25.0° O", "25.0° E"},
      {-98.0, "98.0° W", "98.0° W", "98.0° O"},
      {143.5, "143.5° E", "143.5° O", "143.5° E"},
      {-54.04, "54.0° W", "54.0° W", "54.0° O"},
      {0.0, "0.0° E", "0.0° O", "0.0° E"},
      {-0.0, "0.0° E", "0.0° O", "0.0° E"},
  };
  for (const auto& c : cases) expect_per_lang(c, lon_label);
}

}  // namespace
}  // namespace orbivane
