// Built with fast floating-point arithmetic (see CMakeLists.txt): that lets
// the compiler call the C library's vector logarithm, sine and cosine, four
// samples at a time, which more than halves what the demo costs the engine
// thread. The results differ from the one-at-a-time functions only in the
// last bits, and every input here is finite.
#include "engine/demo_signal.h"

#include <cmath>

#include "util/numbers.h"

namespace orbivane {

void demo_samples(const float* draws, const float* phases, const float* carrier, float noise,
                  size_t count, float* out) {
#pragma omp simd
  for (size_t j = 0; j < count; ++j) {
    // A ternary, not std::max: a call with references keeps the loop out of
    // vector lanes.
    const float u1i = draws[4 * j] > 1e-7f ? draws[4 * j] : 1e-7f;
    const float u1q = draws[4 * j + 2] > 1e-7f ? draws[4 * j + 2] : 1e-7f;
    const float gi = std::sqrt(-2.0f * std::log(u1i)) * std::cos(TWO_PI_F * draws[4 * j + 1]);
    const float gq = std::sqrt(-2.0f * std::log(u1q)) * std::cos(TWO_PI_F * draws[4 * j + 3]);
    out[2 * j] = std::cos(phases[j]) * carrier[j] + noise * gi;
    out[2 * j + 1] = std::sin(phases[j]) * carrier[j] + noise * gq;
  }
}

}  // namespace orbivane
