// Frequency correction of a receiver's clock, in parts per million, and the
// arithmetic that measures it from where a known carrier shows up.
//
// Convention as in the common RTL-SDR tools: a positive correction means the
// receiver's clock runs fast, so its carriers show up too low.
//
// Threads: pure functions, callable from any thread.
#pragma once

#include <optional>

#include "engine/engine.h"

namespace orbivane {

constexpr double PPM_LIMIT = 300.0;
// Level a carrier needs before its offset is trusted for a correction.
constexpr float CENTRE_MIN_DB = 6.0f;
// Below this level the narrow search counts as having found nothing.
constexpr float FOUND_MIN_DB = 3.0f;
// Half width of the narrow carrier search, in Hz.
constexpr float SEARCH_HALF_HZ = 8000.0f;

// Within +-300 and rounded to 0.1; anything that is not a number gives 0.
double limited_ppm(double ppm);

// The frequency to tune so that a receiver `ppm` off lands on `wanted_hz`.
double corrected_hz(double wanted_hz, double ppm);

// The correction that moves a carrier seen at `offset_hz` from its nominal
// position (the carrier at `carrier_hz`) onto it, starting from `ppm`.
// Limited as above; `ppm` unchanged when the carrier frequency is not a
// positive number or the offset not finite.
double centring_ppm(double ppm, double offset_hz, double carrier_hz);

// The correction measured from the narrow search: only when its carrier
// reads at least CENTRE_MIN_DB.
std::optional<double> measured_ppm(double ppm, const Measurement& m, double carrier_hz);

// The band's strongest window when the narrow search finds nothing (under
// FOUND_MIN_DB) and that window stands CENTRE_MIN_DB over the noise: its
// offset in Hz. What the meter offers to centre.
std::optional<float> far_carrier(const Measurement& m);

// The self-test's hint: the band's strongest window when it lies outside the
// narrow search, reads at least CENTRE_MIN_DB and more than the narrow level.
std::optional<float> missed_carrier(const Measurement& m);

}  // namespace orbivane
