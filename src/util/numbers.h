// Numbers: π, reading decimal text, saturating conversions and the total
// order of floating-point values.
//
// Threads: constants and pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace orbivane {

constexpr double PI = 3.14159265358979323846;
// π and 2π rounded once to single precision, for the float paths (window,
// oscillators, gauge drawing).
constexpr float PI_F = static_cast<float>(PI);
constexpr float TWO_PI_F = static_cast<float>(2 * PI);

// A decimal number: optional sign, digits with an optional fraction, an
// optional exponent. Nothing else, no blanks; no infinities, no NaN, nothing
// out of the type's range. The float form rounds the text once, straight to
// single precision.
std::optional<double> parse_decimal(std::string_view text);
std::optional<float> parse_decimal_f32(std::string_view text);

// A rate or frequency for a vendor call taking 32 bits: values beyond
// 4294967295 saturate, negative values and NaN give 0, fractions are cut.
inline uint32_t to_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// Keys whose unsigned order is the IEEE total order of the values:
// -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN. A NaN thus still sorts,
// and a choice among values with a NaN stays definite.
inline uint32_t total_order_key(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

inline uint64_t total_order_key(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return (b & 0x8000000000000000u) ? ~b : (b | 0x8000000000000000u);
}

// The float whose key is `k`: the inverse of total_order_key(float).
inline float from_total_order_key(uint32_t k) {
  const uint32_t b = (k & 0x80000000u) ? (k & 0x7fffffffu) : ~k;
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

}  // namespace orbivane
