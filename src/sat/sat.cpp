#include "sat/sat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "util/numbers.h"

namespace orbivane {
namespace {

constexpr double DEG_TO_RAD = PI / 180;
constexpr double RAD_TO_DEG = 180 / PI;
// Earth's equatorial radius over the geostationary orbit radius.
constexpr double K = 0.15126973247319989;

// "later wins on a tie": the candidate replaces the kept value when not below
// it in the total order, so a NaN location still picks a definite satellite
// and channel.
bool not_below(double candidate, double kept) {
  return total_order_key(candidate) >= total_order_key(kept);
}

constexpr const char* COMPASS[3][16] = {
    {"N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE", "S", "SSW", "SW", "WSW", "W", "WNW", "NW",
     "NNW"},
    {"N", "NNO", "NO", "ONO", "O", "OSO", "SO", "SSO", "S", "SSW", "SW", "WSW", "W", "WNW", "NW",
     "NNW"},
    {"N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE", "S", "SSO", "SO", "OSO", "O", "ONO", "NO",
     "NNO"},
};

}  // namespace

Aim best(size_t channel, double lat, double lon) {
  const Channel& ch = CHANNELS[std::min(channel, CHANNELS.size() - 1)];
  const double phi = lat * DEG_TO_RAD;
  Aim kept{nullptr, 0, 0};
  for (const Satellite& s : ch.sats) {
    const double delta = (s.lon - lon) * DEG_TO_RAD;
    const double c = std::cos(phi) * std::cos(delta);
    const double elevation = std::atan2(c - K, std::sqrt(std::max(1 - c * c, 0.0))) * RAD_TO_DEG;
    // The north-south term may be -0 (observer on the equator under the
    // satellite): atan2 then gives 180°, due south.
    double azimuth = std::atan2(std::sin(delta), -(std::sin(phi) * std::cos(delta))) * RAD_TO_DEG;
    if (azimuth < 0) azimuth += 360;
    if (!kept.sat || not_below(elevation, kept.elevation)) kept = Aim{&s, azimuth, elevation};
  }
  return kept;
}

size_t best_channel(double lat, double lon) {
  size_t chosen = 0;
  double highest = best(0, lat, lon).elevation;
  for (size_t ch = 1; ch < CHANNELS.size(); ++ch) {
    const double e = best(ch, lat, lon).elevation;
    if (not_below(e, highest)) {
      chosen = ch;
      highest = e;
    }
  }
  return chosen;
}

const char* compass_name(double azimuth, uint8_t lang) {
  // Halves round away from zero; negative, NaN and infinite azimuths give
  // north. fmod keeps huge values exact and inside the integer range.
  const double r = std::round(azimuth / 22.5);
  const int index = r > 0 && std::isfinite(r) ? static_cast<int>(std::fmod(r, 16.0)) : 0;
  return COMPASS[lang <= 2 ? lang : 0][index];
}

std::string lon_label(double lon, uint8_t lang) {
  // `lon < 0` is false for -0.0, so negative zero reads as east.
  const char* letter = lon < 0 ? (lang == 2 ? "O" : "W") : (lang == 1 ? "O" : "E");
  return fmt::format("{:.1f}° {}", std::fabs(lon), letter);
}

}  // namespace orbivane
