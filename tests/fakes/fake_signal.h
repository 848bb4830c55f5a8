// What the simulated vendor libraries put on the air: one unmodulated
// carrier at an absolute RF frequency in complex Gaussian noise, as seen by
// a receiver tuned to some centre frequency. Retuning moves the carrier in
// the baseband and keeps its phase continuous, as a real front end would.
//
// Levels are in full-scale units (1.0 = the converter's limit per component).
// Deterministic for a given seed, so a scenario gives the same samples on
// every run. Header only: each fake library compiles its own copy.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace orbivane::fake {

class CarrierInNoise {
 public:
  // carrier_hz: absolute RF frequency of the carrier; amplitude: its peak
  // amplitude; noise: standard deviation of each noise component.
  CarrierInNoise(double carrier_hz, double amplitude, double noise,
                 uint64_t seed = 0x9E3779B97F4A7C15ull)
      : carrier_hz_(carrier_hz), amplitude_(amplitude), noise_(noise), state_(seed | 1) {}

  // The receiver's centre frequency and sample rate; the carrier lands at
  // carrier - centre in the baseband (aliased when outside +-rate/2).
  void tune(double centre_hz, double rate) {
    centre_hz_ = centre_hz;
    rate_ = rate > 0 ? rate : 1.0;
  }

  double baseband_offset() const { return carrier_hz_ - centre_hz_; }

  std::complex<float> next() {
    const double two_pi = 6.283185307179586;
    phase_ += two_pi * baseband_offset() / rate_;
    phase_ = std::fmod(phase_, two_pi);
    const double i = amplitude_ * std::cos(phase_) + noise_ * gaussian();
    const double q = amplitude_ * std::sin(phase_) + noise_ * gaussian();
    return {static_cast<float>(i), static_cast<float>(q)};
  }

  void fill(std::complex<float>* out, size_t count) {
    for (size_t k = 0; k < count; ++k) out[k] = next();
  }

 private:
  // xorshift64 and Box-Muller: cheap, portable and good enough for noise.
  double uniform() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<double>(state_ >> 11) * (1.0 / 9007199254740992.0);
  }
  double gaussian() {
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    const double u1 = std::max(uniform(), 1e-300);
    const double u2 = uniform();
    const double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(6.283185307179586 * u2);
    has_spare_ = true;
    return r * std::cos(6.283185307179586 * u2);
  }

  double carrier_hz_;
  double amplitude_;
  double noise_;
  double centre_hz_ = 0;
  double rate_ = 1.0;
  double phase_ = 0;
  uint64_t state_;
  double spare_ = 0;
  bool has_spare_ = false;
};

// Scenario settings come from environment variables, read when the vendor
// call that needs them is made, so one test process can run several scenarios.
inline double env_double(const char* name, double fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  const double d = std::strtod(v, &end);
  return end != v ? d : fallback;
}

inline std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Splits text at every separator; an empty text gives no pieces.
inline std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// A comma-separated list of integers; unparseable items count as 0.
inline std::vector<long long> env_ints(const char* name) {
  std::vector<long long> out;
  for (const std::string& item : split(env_text(name), ',')) {
    out.push_back(std::strtoll(item.c_str(), nullptr, 10));
  }
  return out;
}

}  // namespace orbivane::fake
