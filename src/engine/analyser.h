// Turns a block of complex baseband samples into one Measurement: carrier
// level over the noise floor, carrier offset from -fs/4, a smoothed
// spectrum of +-25 kHz, and the same spectrum and strongest carrier over the
// whole +-100 kHz noise band. Owned by one engine thread; never shared.
#pragma once

#include <cstddef>
#include <optional>

#include "devices/device.h"
#include "engine/engine.h"

namespace orbivane {

// Below this level the reading is the noise floor's (see cn0_dbhz).
constexpr float CN0_MIN_LEVEL_DB = 1.5f;

// The carrier to noise density in dB-Hz of a level in dB over the noise
// measured over a signal window of window_hz; nothing below
// CN0_MIN_LEVEL_DB or for a window that is not positive.
std::optional<float> cn0_dbhz(float level_db, double window_hz);

class Analyser {
 public:
  // Plans the FFT and allocates every buffer for this sample rate. Rates
  // that are not finite or lie outside 1 S/s .. 1e12 S/s are clamped into
  // that range. Throws std::bad_alloc when memory or a plan is refused.
  explicit Analyser(double sample_rate);
  ~Analyser();
  Analyser(const Analyser&) = delete;
  Analyser& operator=(const Analyser&) = delete;

  // Allocates only the returned spectra.
  Measurement measure(const Sample* samples, size_t count);
  // Restarts the level and spectrum smoothing (after a retune).
  void reset();
  size_t fft_size() const;
  // Width of the window the level is summed over: (2 sig_half + 1) bins.
  double window_hz() const;

 private:
  void release();
  struct Impl;
  Impl* impl_;
};

}  // namespace orbivane
