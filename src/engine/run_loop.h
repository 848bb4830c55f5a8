// The engine thread's body when a receiver is chosen: opening the receiver,
// the measuring loop, and leaving it with the antenna's supply off.
//
// Threads: run_device runs on the engine thread and owns the receiver for the
// whole run; it meets the user-interface thread only through Shared and the
// command queue.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace orbivane {

// What a run is asked for: which receiver, its gain step (none: the
// family's default), the channel's frequency and the bias-tee.
struct DeviceRun {
  DeviceKind kind = DeviceKind::RtlSdr;
  std::string id;
  std::optional<int32_t> gain;
  double freq_hz = 0;
  bool bias = false;
  double ppm = 0.0;  // frequency correction of the receiver's clock
};

// Opens, configures and streams the receiver, measuring and publishing until
// Stop or a loss. Returns the error text for the user, or nothing. Every
// family is tuned through corrected_hz with the run's ppm; the vendors' own
// correction stays off.
std::optional<std::string> run_device(const DeviceRun& run, const std::shared_ptr<Shared>& shared,
                                      const std::shared_ptr<CmdQueue>& commands, const Repaint& repaint);

// The gain index a run starts with when none is given: RTL-SDR and rtl_tcp
// the label nearest 40 dB (3/4 up the list when no label starts with a
// number), Airspy 15, SDRplay 2, SoapySDR three quarters of the range;
// always within the list.
int32_t default_gain_index(DeviceKind kind, const std::vector<std::string>& gains);

}  // namespace orbivane
