// The engine thread's body when a receiver is chosen.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace orbivane {

// Opens, configures and streams the receiver, measuring and publishing until
// Stop or a loss. Returns the error text for the user, or nothing.
std::optional<std::string> run_device(const std::shared_ptr<Shared>& shared,
                                      const std::shared_ptr<CmdQueue>& commands, DeviceKind kind,
                                      const std::string& id, std::optional<int32_t> gain,
                                      double freq_hz, bool bias, const Repaint& repaint);

// The gain index a run starts with when none is given: RTL-SDR and rtl_tcp
// the label nearest 40 dB (3/4 up the list when no label starts with a
// number), Airspy 15, SDRplay 2, SoapySDR three quarters of the range;
// always within the list.
int32_t default_gain_index(DeviceKind kind, const std::vector<std::string>& gains);

}  // namespace orbivane
