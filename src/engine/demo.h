// The engine thread's body in demo mode: a synthetic Inmarsat-C carrier in
// noise through the same analyser and publish path as a receiver.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/analyser.h"
#include "engine/engine.h"

namespace orbivane {

// The demo signal and its analysis, one block at a time and without any
// waiting, so that a run can be replayed exactly: every DemoSource produces
// the same sample sequence. Owned by one thread.
class DemoSource {
 public:
  static constexpr double RATE = 1'024'000.0;

  DemoSource();
  // Synthesises the next block of signal, measures it and returns the result.
  Measurement next();
  // Synthesises the next block of signal only.
  const std::vector<Sample>& synthesise();
  // A channel change: the signal goes on unchanged, the smoothing restarts.
  void retune() { analyser_.reset(); }
  // The block last synthesised.
  const std::vector<Sample>& block() const { return block_; }

 private:
  Analyser analyser_;
  std::vector<Sample> block_;
  // Per sample of the block: four uniform draws (two Gaussians), the phase,
  // and the carrier's signed amplitude.
  std::vector<float> draws_, phases_, carrier_;
  double t_ = 0.0;  // signal time in seconds, whatever the real time
  uint64_t k_ = 0;
  float sign_ = 1.0f;
  float phase_ = 0.0f;
  uint64_t x_ = 0x2545F4914F6CDD1DULL;
};

// Runs the demo until Stop, publishing about 30 measurements per second.
// Always returns no error.
std::optional<std::string> run_demo(const std::shared_ptr<Shared>& shared,
                                    const std::shared_ptr<CmdQueue>& commands,
                                    const Repaint& repaint);

}  // namespace orbivane
