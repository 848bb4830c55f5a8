// The World Magnetic Model (WMM2025, NOAA/NCEI and BGS): the Earth's main
// field from its degree-12 spherical harmonic coefficients, which the build
// takes from data/WMM2025.COF, and what a compass user needs from it: the
// declination, the model's blackout and caution zones by horizontal
// intensity, and the compass bearing of a true azimuth.
//
// Threads: pure functions over read-only tables; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orbivane {

// The field at one place and time. Components in nT (north, east, down),
// angles in degrees: inclination positive downwards, declination positive
// east of true north.
struct MagneticField {
  double x = 0, y = 0, z = 0;
  double h = 0;  // horizontal intensity
  double f = 0;  // total intensity
  double inclination = 0;
  double declination = 0;
};

// The model's validity window in decimal years, [from, until): the model's
// epoch and five years on. NOAA's "valid to 31 December 2029" ends where
// 2030.0 begins.
double wmm_valid_from();
double wmm_valid_until();
bool wmm_covers(double year);

// The field at a WGS84 geodetic latitude and longitude (degrees, north and
// east positive) and height above the ellipsoid (km), at a decimal year.
// Evaluates any date, extrapolating the secular variation linearly; the
// caller checks the window. At the geographic poles, where north has no
// direction, the point is taken a hair off the pole on the meridian `lon`,
// the same convention the azimuths use. Non-finite input gives NaNs.
MagneticField magnetic_field(double lat, double lon, double height_km, double year);

struct Declination {
  double degrees;  // east positive
  double h;        // horizontal intensity, nT
};
// The declination and horizontal intensity; absent outside the validity
// window or for a non-finite input.
std::optional<Declination> declination(double lat, double lon, double height_km, double year);

// Near the magnetic poles a compass needle has too little horizontal field
// to settle: the model's blackout zone (H < 2000 nT) shows no bearing, its
// caution zone (2000 ≤ H < 6000 nT) shows it with a warning.
inline constexpr double BLACKOUT_BELOW_NT = 2000;
inline constexpr double CAUTION_BELOW_NT = 6000;

enum class CompassState { OutsideModel, Blackout, Caution, Usable };

// What a compass can tell at a place and time, at sea level. `declination`
// and `h` are set unless the state is OutsideModel (a date outside the
// window or a non-finite position).
struct Compass {
  CompassState state = CompassState::OutsideModel;
  double declination = 0;
  double h = 0;
  bool shows_bearing() const {
    return state == CompassState::Caution || state == CompassState::Usable;
  }
};
Compass compass_at(double lat, double lon, double year);

// The compass answer for the window, which asks every frame: evaluated
// again only for a new position, when the date has moved on by a day, or
// when it crossed an edge of the model's window.
class CompassCache {
 public:
  const Compass& at(double lat, double lon, double year);
  // How many times the model was evaluated.
  size_t evaluations() const { return evaluations_; }

 private:
  bool filled_ = false;
  double lat_ = 0, lon_ = 0, year_ = 0;
  Compass compass_;
  size_t evaluations_ = 0;
};

// Compass (magnetic) bearing of a true azimuth: azimuth − declination, in
// [0, 360).
double compass_bearing(double true_azimuth, double declination);

// The pointing box's compass line in language 0 English, 1 German, 2 French
// (anything else English): the bearing of `true_azimuth` in whole degrees
// with the declination and its hemisphere letter, the caution zone's
// warning after it, or instead the blackout zone's or the date's reason.
std::string compass_text(const Compass& compass, double true_azimuth, uint8_t lang);

// A UTC instant as a decimal year: the year plus the part of that year's
// length (365 or 366 days) gone by.
double decimal_year(std::chrono::system_clock::time_point t);

}  // namespace orbivane
