// Turns a block of complex baseband samples into one Measurement: carrier
// level over the noise floor, carrier offset from -fs/4, a smoothed
// spectrum of +-25 kHz, and the same spectrum and strongest carrier over the
// whole +-100 kHz noise band. Owned by one engine thread; never shared.
#pragma once

#include <cstddef>

#include "devices/device.h"
#include "engine/engine.h"

namespace orbivane {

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

 private:
  void release();
  struct Impl;
  Impl* impl_;
};

}  // namespace orbivane
