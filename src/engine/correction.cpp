/*
 * Limits a clock correction, turns a wanted frequency into the one to tune, and derives a new
 * correction or a carrier hint from a Measurement's narrow and wide searches.
 */
#include "engine/correction.h"

#include <algorithm>
#include <cmath>

namespace orbivane {

double limited_ppm(double ppm) {
  if (std::isnan(ppm)) return 0.0;
  // For example 12.34 becomes 123.4 tenths, rounded to 123, so 12.3; 500 is clamped to 300 first.
  const double tenths = std::round(std::clamp(ppm, -PPM_LIMIT, PPM_LIMIT) * 10.0);
  // Adding 0.0 turns a rounded -0 into +0, so it prints without a sign.
  return tenths / 10.0 + 0.0;
}

double corrected_hz(double wanted_hz, double ppm) {
  // For example 1,541,450,000 Hz at +10 ppm tunes about 15.4 kHz lower.
  return wanted_hz / (1.0 + limited_ppm(ppm) * 1e-6);
}

double centring_ppm(double ppm, double offset_hz, double carrier_hz) {
  if (!(carrier_hz > 0) || !std::isfinite(carrier_hz) || !std::isfinite(offset_hz)) {
    return limited_ppm(ppm);
  }
  // For example a carrier seen 600 Hz high at 1.5 GHz lowers the correction by 0.4 ppm.
  return limited_ppm(limited_ppm(ppm) - offset_hz / carrier_hz * 1e6);
}

std::optional<double> measured_ppm(double ppm, const Measurement& m, double carrier_hz) {
  if (!(m.snr_db >= CENTRE_MIN_DB)) return std::nullopt;
  return centring_ppm(ppm, m.offset_hz, carrier_hz);
}

std::optional<float> far_carrier(const Measurement& m) {
  // Written as negated comparisons so that a NaN level gives nothing.
  if (m.wide.empty() || !(m.snr_db < FOUND_MIN_DB) || !(m.wide_snr_db >= CENTRE_MIN_DB)) {
    return std::nullopt;
  }
  return m.wide_offset_hz;
}

std::optional<float> missed_carrier(const Measurement& m) {
  if (m.wide.empty() || !(m.wide_snr_db >= CENTRE_MIN_DB) || !(m.wide_snr_db > m.snr_db) ||
      !(std::fabs(m.wide_offset_hz) > SEARCH_HALF_HZ)) {
    return std::nullopt;
  }
  return m.wide_offset_hz;
}

}  // namespace orbivane
