// The arithmetic of the demo signal, kept apart from the sequential random
// draws so that it can run in vector lanes. Plain functions; no state.
#pragma once

#include <cstddef>

namespace orbivane {

// Writes `count` interleaved I/Q samples to `out`: for sample j,
//   I = cos(phases[j]) * carrier[j] + noise * g(draws[4j], draws[4j+1])
//   Q = sin(phases[j]) * carrier[j] + noise * g(draws[4j+2], draws[4j+3])
// with the Gaussian g(u1, u2) = sqrt(-2 ln(max(u1, 1e-7))) cos(2 pi u2).
// Inputs must be finite (the draws lie in [0, 1)).
void demo_samples(const float* draws, const float* phases, const float* carrier, float noise,
                  size_t count, float* out);

}  // namespace orbivane
