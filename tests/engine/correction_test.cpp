#include "engine/correction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orbivane {
namespace {

constexpr double CARRIER_HZ = 1537.1e6;
constexpr double QUARTER_HZ = 256000;  // a quarter of 1.024 MS/s
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

TEST(Correction, LimitedToThreeHundredInTenths) {
  const std::pair<double, double> cases[] = {
      {0, 0},         {-26.04, -26.0}, {-26.05, -26.1}, {12.345, 12.3}, {299.96, 300},
      {300.04, 300},  {1e9, 300},      {-INF, -300},    {NaN, 0},       {-0.04, 0},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(limited_ppm(in), out) << in;
    EXPECT_FALSE(std::signbit(limited_ppm(in)) && out == 0) << in << " prints as -0.0";
  }
}

// A stick whose clock is `true_ppm` off tunes to corrected * (1 + true_ppm);
// the carrier then sits this far from its nominal position.
double seen_offset(double true_ppm, double applied_ppm) {
  const double wanted = CARRIER_HZ + QUARTER_HZ;
  const double tuned = corrected_hz(wanted, applied_ppm) * (1 + true_ppm * 1e-6);
  return wanted - tuned;
}

TEST(Correction, TuningFollowsTheRtlSdrSignConvention) {
  // A fast clock (positive ppm) shows carriers too low: tune lower to meet them.
  EXPECT_DOUBLE_EQ(corrected_hz(1e9, 0), 1e9);
  EXPECT_DOUBLE_EQ(corrected_hz(1e9, 100), 1e9 / 1.0001);
  EXPECT_DOUBLE_EQ(corrected_hz(1e9, -26), 1e9 / 0.999974);
  EXPECT_LT(seen_offset(20, 0), 0);
  // The carrier 40 kHz above the channel is a stick 26 ppm slow.
  EXPECT_NEAR(seen_offset(-26.0, 0), 39971.3, 0.1);
  EXPECT_NEAR(seen_offset(-26.0, -26.0), 0, 1e-3);
  // Out-of-range input tunes as its limit does.
  EXPECT_DOUBLE_EQ(corrected_hz(1e9, 1e6), corrected_hz(1e9, 300));
  EXPECT_DOUBLE_EQ(corrected_hz(1e9, NaN), 1e9);
}

TEST(Correction, CentringConvergesOnTheStick) {
  for (double true_ppm : {-26.0, -26.03, 57.7, -299.9, 3.0}) {
    SCOPED_TRACE(true_ppm);
    double ppm = 0;
    for (int press = 0; press < 3; ++press) ppm = centring_ppm(ppm, seen_offset(true_ppm, ppm), CARRIER_HZ);
    EXPECT_NEAR(ppm, true_ppm, 0.05 + 1e-9);
    // Once centred, pressing again changes nothing.
    EXPECT_EQ(centring_ppm(ppm, seen_offset(true_ppm, ppm), CARRIER_HZ), ppm);
    EXPECT_LT(std::fabs(seen_offset(true_ppm, ppm)), 0.05e-6 * CARRIER_HZ + 1);
  }
}

TEST(Correction, CentringStaysWithinTheLimits) {
  const struct {
    double ppm, offset_hz, carrier_hz, expected;
  } cases[] = {
      {0, 40000, CARRIER_HZ, -26.0},
      {0, -40000, CARRIER_HZ, 26.0},
      {-26.0, 40000, CARRIER_HZ, -52.0},
      {290, -100000, CARRIER_HZ, 300},     // would go beyond +300
      {-290, 100000, CARRIER_HZ, -300},
      {12.3, 40000, 0, 12.3},              // no carrier frequency: unchanged
      {12.3, 40000, -1, 12.3},
      {12.3, 40000, NaN, 12.3},
      {12.3, 40000, INF, 12.3},
      {12.3, NaN, CARRIER_HZ, 12.3},
      {12.3, INF, CARRIER_HZ, 12.3},
      {NaN, 40000, CARRIER_HZ, -26.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(centring_ppm(c.ppm, c.offset_hz, c.carrier_hz), c.expected)
        << c.ppm << " " << c.offset_hz << " " << c.carrier_hz;
  }
}

Measurement seen(float snr_db, float offset_hz, float wide_db, float wide_offset_hz) {
  Measurement m;
  m.snr_db = snr_db;
  m.offset_hz = offset_hz;
  m.wide.assign(801, 0.0f);
  m.wide_snr_db = wide_db;
  m.wide_offset_hz = wide_offset_hz;
  return m;
}

TEST(Correction, WhenACarrierCountsAsFound) {
  // The narrow search: 6 dB or more gives a measured correction.
  EXPECT_EQ(measured_ppm(0, seen(6.0f, 4000, 6.0f, 4000), CARRIER_HZ), -2.6);
  EXPECT_FALSE(measured_ppm(0, seen(5.9f, 4000, 5.9f, 4000), CARRIER_HZ));
  EXPECT_FALSE(measured_ppm(0, seen(NAN, 4000, 0, 0), CARRIER_HZ));

  const struct {
    Measurement m;
    bool far;     // the meter offers to centre the band's strongest window
    bool missed;  // the self-test's hint
  } cases[] = {
      {seen(1.0f, 0, 12.0f, 40000), true, true},
      {seen(1.0f, 0, 6.0f, -90000), true, true},
      {seen(1.0f, 0, 5.9f, 40000), false, false},     // too weak to trust
      {seen(3.0f, 0, 12.0f, 40000), false, true},     // the search found something
      {seen(12.0f, 0, 12.0f, 0), false, false},       // the same carrier, inside
      {seen(13.0f, 0, 12.0f, 40000), false, false},   // inside is stronger
      {seen(1.0f, 0, 12.0f, 8000), true, false},      // at the search's edge
      {seen(1.0f, 0, 12.0f, -8001), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m.snr_db << " dB, " << c.m.wide_snr_db << " dB at "
                                    << c.m.wide_offset_hz << " Hz");
    EXPECT_EQ(far_carrier(c.m).has_value(), c.far);
    EXPECT_EQ(missed_carrier(c.m).has_value(), c.missed);
    if (c.missed) {
      EXPECT_EQ(*missed_carrier(c.m), c.m.wide_offset_hz);
    }
  }
  // The demo's and older measurements carry no wide band.
  Measurement narrow_only = seen(1.0f, 0, 12.0f, 40000);
  narrow_only.wide.clear();
  EXPECT_FALSE(far_carrier(narrow_only));
  EXPECT_FALSE(missed_carrier(narrow_only));
}

}  // namespace
}  // namespace orbivane
