#include "engine/demo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <variant>

#include "engine/demo_signal.h"
#include "util/numbers.h"

namespace orbivane {

namespace {

// The carrier sits 255.4 kHz below the centre: 600 Hz above the analyser's
// nominal position at -fs/4.
constexpr float PHASE_STEP = static_cast<float>(-2.0 * PI * 255'400.0 / DemoSource::RATE);
// A sign change may happen once per symbol: about 1200 symbols/s.
constexpr uint64_t SYMBOL_SAMPLES = 853;
constexpr float NOISE = 0.7f;
constexpr size_t FFTS_PER_BLOCK = 8;

// The generator's state is handed in (kept in a register while a block is
// drawn) rather than read from the object at every draw.
inline float uniform(uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return static_cast<float>(x >> 40) / 16777216.0f;
}

inline float gaussian(uint64_t& x) {
  float u1 = uniform(x);
  float u2 = uniform(x);
  return std::sqrt(-2.0f * std::log(std::max(u1, 1e-7f))) * std::cos(TWO_PI_F * u2);
}

}  // namespace

DemoSource::DemoSource()
    : analyser_(RATE),
      block_(FFTS_PER_BLOCK * analyser_.fft_size()),
      draws_(4 * block_.size()),
      phases_(block_.size()),
      carrier_(block_.size()) {}

const std::vector<Sample>& DemoSource::synthesise() {
  // The level swings slowly: 0.11 +- 0.07 with a period of about 14 s.
  float amp = 0.11f + 0.07f * static_cast<float>(std::sin(0.45 * t_));
  // The random draws, the symbol flips and the phase follow one another;
  // they run here, in their order. The arithmetic on them does not, and runs
  // in vector lanes in demo_samples.
  const size_t n = block_.size();
  uint64_t x = x_;
  for (size_t j = 0; j < n; ++j) {
    ++k_;
    if (k_ % SYMBOL_SAMPLES == 0 && gaussian(x) > 0.0f) sign_ = -sign_;
    phase_ = std::fmod(phase_ + PHASE_STEP, TWO_PI_F);
    phases_[j] = phase_;
    carrier_[j] = amp * sign_;
    for (size_t d = 0; d < 4; ++d) draws_[4 * j + d] = uniform(x);
  }
  x_ = x;
  // A complex<float> array is an array of interleaved real and imaginary floats.
  demo_samples(draws_.data(), phases_.data(), carrier_.data(), NOISE, n,
               reinterpret_cast<float*>(block_.data()));
  t_ += static_cast<double>(n) / RATE;
  return block_;
}

Measurement DemoSource::next() {
  synthesise();
  Measurement m = analyser_.measure(block_.data(), block_.size());
  // The synthetic signal has no converter to overload or starve.
  m.input.verdict = InputVerdict::Fine;
  return m;
}

std::optional<std::string> run_demo(const std::shared_ptr<Shared>& shared,
                                    const std::shared_ptr<CmdQueue>& commands,
                                    const Repaint& repaint) {
  DemoSource demo;
  // No repaint here: the first publish asks for one.
  shared->set_state(State::running("Demo", {}, 0));
  for (;;) {
    while (std::optional<Cmd> c = commands->try_recv()) {
      if (std::holds_alternative<cmd::Stop>(*c)) return std::nullopt;
      if (std::holds_alternative<cmd::Tune>(*c)) demo.retune();
      // Gain and Bias mean nothing without a receiver.
    }
    publish(*shared, demo.next(), repaint);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

}  // namespace orbivane
