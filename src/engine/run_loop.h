// The engine thread's body when a receiver is chosen.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/engine.h"

namespace orbivane {

// Opens, configures and streams the receiver, measuring and publishing until
// Stop or a loss. Returns the error text for the user, or nothing.
std::optional<std::string> run_device(const std::shared_ptr<Shared>& shared,
                                      const std::shared_ptr<CmdQueue>& commands, DeviceKind kind,
                                      const std::string& id, std::optional<int32_t> gain,
                                      double freq_hz, bool bias, const Repaint& repaint);

}  // namespace orbivane
