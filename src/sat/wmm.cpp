/*
 * Evaluates the World Magnetic Model's spherical-harmonic field at a geodetic point and decimal
 * year. Coefficient tables are built once on first use. compass_at calls declination, which calls
 * magnetic_field, which reads model(). CompassCache skips that chain when the position and day
 * have not changed, and compass_text turns the result into a line in one of three languages.
 * decimal_year converts a clock time into the fractional year the model takes.
 */
#include "sat/wmm.h"

#include <array>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "sat/wmm_coefficients.h"

namespace orbivane {
namespace {

using wmm::MAX_DEGREE;
using wmm::MODEL_FILE;

constexpr double DEG_TO_RAD = 0.017453292519943295;
constexpr double RAD_TO_DEG = 57.29577951308232;

// WGS84 ellipsoid and the model's geomagnetic reference radius, km.
constexpr double WGS84_A = 6378.137;
constexpr double WGS84_F = 1 / 298.257223563;
// First eccentricity squared, e² = f(2 − f).
constexpr double WGS84_E2 = WGS84_F * (2 - WGS84_F);
constexpr double REFERENCE_RADIUS = 6371.2;

// How far from a geographic pole the field is evaluated (degrees): far
// enough that 1/cos(latitude) stays finite, near enough to change no
// printed figure.
constexpr double POLE_OFFSET = 1e-7;

// Rows and columns run 0..MAX_DEGREE; degree 0 is never filled from the file and stays zero.
constexpr int N = MAX_DEGREE + 1;
using Table = std::array<std::array<double, N>, N>;

// The coefficients as [n][m] tables, with Schmidt's semi-normalisation
// factors for the Legendre functions: built once.
struct Model {
  Table g{}, h{}, g_dot{}, h_dot{};
  Table schmidt{};
  // Recursion constants ((n−1)² − m²) / ((2n−1)(2n−3)) of the unnormalised
  // associated Legendre functions.
  Table k{};

  Model() {
    // Entries outside 1 ≤ n ≤ MAX_DEGREE, 0 ≤ m ≤ n are skipped so no line can index past a table.
    // Coefficients the file does not give stay zero.
    for (size_t i = 0; i < MODEL_FILE.count && i < wmm::LINES; ++i) {
      const auto& c = MODEL_FILE.lines[i];
      if (c.n < 1 || c.n > MAX_DEGREE || c.m < 0 || c.m > c.n) continue;
      g[c.n][c.m] = c.g;
      h[c.n][c.m] = c.h;
      g_dot[c.n][c.m] = c.g_dot;
      h_dot[c.n][c.m] = c.h_dot;
    }
    // S(n,0) = S(n−1,0)(2n−1)/n, and S(n,m) = S(n,m−1)·√((n−m+1)t/(n+m)), where t is 2 only at m =
    // 1. For example S(2,0) = 1.5, S(2,1) = 1.5·√(4/3) ≈ 1.732 and S(2,2) ≈ 1.732·√(1/4) ≈ 0.866.
    schmidt[0][0] = 1;
    for (int n = 1; n < N; ++n) {
      schmidt[n][0] = schmidt[n - 1][0] * (2.0 * n - 1) / n;
      for (int m = 1; m <= n; ++m) {
        const double twice = m == 1 ? 2.0 : 1.0;
        schmidt[n][m] = schmidt[n][m - 1] * std::sqrt((n - m + 1) * twice / (n + m));
      }
      for (int m = 0; m <= n; ++m) {
        // Zero at n = 1, where no n−2 term exists; k[2][0] = 1/3.
        k[n][m] = n > 1 ? ((n - 1.0) * (n - 1.0) - m * m) / ((2.0 * n - 1) * (2.0 * n - 3)) : 0;
      }
    }
  }
};

const Model& model() {
  // A function-local static is initialised once, even when the first calls come from several
  // threads.
  static const Model m;
  return m;
}

}  // namespace

double wmm_valid_from() { return MODEL_FILE.epoch; }
// The end is exclusive: an epoch of 2025 covers [2025, 2030).
double wmm_valid_until() { return MODEL_FILE.epoch + 5; }
bool wmm_covers(double year) { return year >= wmm_valid_from() && year < wmm_valid_until(); }

MagneticField magnetic_field(double lat, double lon, double height_km, double year) {
  const Model& mod = model();
  // fmax and fmin return the other operand for NaN, so a NaN latitude would land near the south
  // pole; declination filters NaN out before calling.
  lat = std::fmin(std::fmax(lat, -90 + POLE_OFFSET), 90 - POLE_OFFSET);

  // Geodetic to geocentric spherical coordinates.
  const double phi = lat * DEG_TO_RAD;
  const double sin_phi = std::sin(phi), cos_phi = std::cos(phi);
  // rc is the prime-vertical radius of curvature; p and zc are the distances from the axis and
  // from the equatorial plane. r and phi_c are then the geocentric radius and latitude.
  const double rc = WGS84_A / std::sqrt(1 - WGS84_E2 * sin_phi * sin_phi);
  const double p = (rc + height_km) * cos_phi;
  const double zc = (rc * (1 - WGS84_E2) + height_km) * sin_phi;
  const double r = std::hypot(p, zc);
  const double phi_c = std::asin(zc / r);
  // Colatitude θ: cos θ = sin φ', sin θ = cos φ'.
  const double ct = std::sin(phi_c), st = std::cos(phi_c);

  // Unnormalised associated Legendre functions P(n,m)(cos θ) and their
  // derivatives in θ, by the usual three-term recursion.
  Table pnm{}, dpnm{};
  // For m = n−1 the P(n−2,m) term is taken as 0. Differentiating uses d(cosθ)/dθ = −sinθ. For
  // example P(1,0) = cosθ with derivative −sinθ, and P(1,1) = sinθ with derivative cosθ.
  pnm[0][0] = 1;
  for (int n = 1; n < N; ++n) {
    for (int m = 0; m <= n; ++m) {
      if (m == n) {
        pnm[n][m] = st * pnm[n - 1][m - 1];
        dpnm[n][m] = st * dpnm[n - 1][m - 1] + ct * pnm[n - 1][m - 1];
      } else {
        const double p2 = m <= n - 2 ? pnm[n - 2][m] : 0;
        const double dp2 = m <= n - 2 ? dpnm[n - 2][m] : 0;
        pnm[n][m] = ct * pnm[n - 1][m] - mod.k[n][m] * p2;
        dpnm[n][m] = ct * dpnm[n - 1][m] - st * pnm[n - 1][m] - mod.k[n][m] * dp2;
      }
    }
  }

  const double lambda = lon * DEG_TO_RAD;
  std::array<double, N> cos_ml{}, sin_ml{};
  for (int m = 0; m < N; ++m) {
    cos_ml[m] = std::cos(m * lambda);
    sin_ml[m] = std::sin(m * lambda);
  }

  // Coefficients change linearly with time. magnetic_field itself does not check coverage, so a
  // year before the epoch simply gives a negative dt.
  const double dt = year - MODEL_FILE.epoch;
  const double ratio = REFERENCE_RADIUS / r;
  // Multiplied once before each degree, so n = 1 uses (a/r)³, matching the exponent n+2.
  double power = ratio * ratio;  // (a/r)^(n+2), starting at n = 0
  double br = 0, bt = 0, bp = 0;  // radial (out), θ (south), φ (east)
  for (int n = 1; n < N; ++n) {
    power *= ratio;
    double sr = 0, st_sum = 0, sp = 0;
    for (int m = 0; m <= n; ++m) {
      const double g = mod.g[n][m] + dt * mod.g_dot[n][m];
      const double h = mod.h[n][m] + dt * mod.h_dot[n][m];
      const double s = mod.schmidt[n][m];
      const double gc = g * cos_ml[m] + h * sin_ml[m];
      sr += gc * s * pnm[n][m];
      st_sum += gc * s * dpnm[n][m];
      sp += m * (g * sin_ml[m] - h * cos_ml[m]) * s * pnm[n][m];
    }
    br += (n + 1) * power * sr;
    bt -= power * st_sum;
    bp += power * sp;
  }
  // The east component carries a 1/sinθ factor, applied once after the sums; the latitude clamp
  // keeps sinθ away from zero.
  bp /= st;

  // Geocentric north, east, down, then rotated onto the ellipsoid's normal.
  const double xc = -bt, yc = bp, zc_down = -br;
  // The rotation angle between the geocentric and the geodetic vertical.
  const double psi = phi_c - phi;
  MagneticField out;
  out.x = xc * std::cos(psi) - zc_down * std::sin(psi);
  out.y = yc;
  out.z = xc * std::sin(psi) + zc_down * std::cos(psi);
  // h is the horizontal and f the total intensity. Inclination is positive when the field points
  // downward, and declination is positive east of true north.
  out.h = std::hypot(out.x, out.y);
  out.f = std::hypot(out.h, out.z);
  out.inclination = std::atan2(out.z, out.h) * RAD_TO_DEG;
  out.declination = std::atan2(out.y, out.x) * RAD_TO_DEG;
  return out;
}

std::optional<Declination> declination(double lat, double lon, double height_km, double year) {
  // Gives nullopt outside the model's years, for any non-finite input, and when the evaluation
  // itself yields a non-finite declination or intensity.
  if (!wmm_covers(year) || !std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(height_km)) {
    return std::nullopt;
  }
  const MagneticField f = magnetic_field(lat, lon, height_km, year);
  if (!std::isfinite(f.declination) || !std::isfinite(f.h)) return std::nullopt;
  return Declination{f.declination, f.h};
}

Compass compass_at(double lat, double lon, double year) {
  const auto d = declination(lat, lon, 0, year);
  // Without a usable declination the result is a default Compass.
  if (!d) return {};
  Compass c;
  c.declination = d->degrees;
  c.h = d->h;
  // Checked lowest first: below the blackout threshold is Blackout even though it is also below
  // the caution one.
  c.state = d->h < BLACKOUT_BELOW_NT  ? CompassState::Blackout
            : d->h < CAUTION_BELOW_NT ? CompassState::Caution
                                      : CompassState::Usable;
  return c;
}

const Compass& CompassCache::at(double lat, double lon, double year) {
  constexpr double DAY = 1 / 365.25;
  // Positions must match exactly, so a NaN coordinate never matches and recomputes each call.
  // Years within a day match, unless they fall on different sides of the model's coverage.
  // evaluations_ counts the recomputations.
  const bool same = filled_ && lat == lat_ && lon == lon_ && std::fabs(year - year_) < DAY &&
                    wmm_covers(year) == wmm_covers(year_);
  if (!same) {
    compass_ = compass_at(lat, lon, year);
    filled_ = true;
    lat_ = lat;
    lon_ = lon;
    year_ = year;
    ++evaluations_;
  }
  return compass_;
}

double compass_bearing(double true_azimuth, double declination) {
  // fmod keeps the sign of its first argument: azimuth 10 with declination 15 gives −5, shifted to
  // 355.
  double b = std::fmod(true_azimuth - declination, 360.0);
  if (b < 0) b += 360;
  // fmod of a value just below zero can round up to exactly 360.
  return b >= 360 ? 0 : b;
}

std::string compass_text(const Compass& compass, double true_azimuth, uint8_t lang) {
  // Indexed by language: English, German, French.
  static constexpr const char* OUTSIDE[] = {
      "The magnetic model does not cover today's date",
      "Das Magnetfeldmodell deckt das heutige Datum nicht ab",
      "Le modèle magnétique ne couvre pas la date du jour",
  };
  static constexpr const char* BLACKOUT[] = {
      "A compass is unreliable here (too near the magnetic pole)",
      "Kompass hier unzuverlässig (zu nah am Magnetpol)",
      "Boussole peu fiable ici (trop près du pôle magnétique)",
  };
  static constexpr const char* LINE[] = {
      "Compass: {}° (declination {:.1f}° {})",
      "Kompass: {}° (Missweisung {:.1f}° {})",
      "Boussole : {}° (déclinaison {:.1f}° {})",
  };
  static constexpr const char* CAUTION[] = {
      " – unreliable near the magnetic pole",
      " – nahe dem Magnetpol unzuverlässig",
      " – peu fiable près du pôle magnétique",
  };
  static constexpr const char* EAST[] = {"E", "O", "E"};
  static constexpr const char* WEST[] = {"W", "W", "O"};
  // Any language number above 2 reads as English.
  const size_t i = lang <= 2 ? lang : 0;
  if (compass.state == CompassState::OutsideModel) return OUTSIDE[i];
  if (compass.state == CompassState::Blackout) return BLACKOUT[i];
  // Rounded first, so that 359.6° reads 0°, not 360°.
  const long whole = std::lround(compass_bearing(true_azimuth, compass.declination)) % 360;
  // The letter goes with the figure as printed: -0.04° is "0.0° E".
  const double shown = std::round(compass.declination * 10) / 10;
  // fmt::runtime is needed because the format string is picked at run time.
  std::string text = fmt::format(fmt::runtime(LINE[i]), whole, std::fabs(shown),
                                 shown >= 0 ? EAST[i] : WEST[i]);
  if (compass.state == CompassState::Caution) text += CAUTION[i];
  return text;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// algorithm, exact for every int64 year this program meets).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so that the leap day falls last. Negative years are floored into
  // 400-year eras of 146097 days.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The year of a day count since 1970-01-01.
int64_t year_of_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The inverse of days_from_civil. One is added back for January and February, which belong to
  // the previous March-based year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return static_cast<int64_t>(yoe) + era * 400 + (month <= 2);
}

}  // namespace

double decimal_year(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const double frac = duration<double>(t - secs).count();
  const int64_t s = secs.time_since_epoch().count();
  // Floor division keeps times before 1970 on the right day: s = −1 gives day −1.
  const int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  const int64_t year = year_of_days(days);
  const int64_t start = days_from_civil(year, 1, 1);
  const int64_t length = days_from_civil(year + 1, 1, 1) - start;
  // Seconds into the year, over the year's length in seconds. For example, 2024 has 366 days, and
  // 2 July 00:00 is 183 days in, giving 2024.5.
  const double into = static_cast<double>(s - start * 86400) + frac;
  return static_cast<double>(year) + into / (static_cast<double>(length) * 86400);
}

}  // namespace orbivane
