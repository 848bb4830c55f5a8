// The engine thread's body in demo mode: a synthetic Inmarsat-C carrier in
// noise through the same analyser and publish path as a receiver.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/engine.h"

namespace orbivane {

std::optional<std::string> run_demo(const std::shared_ptr<Shared>& shared,
                                    const std::shared_ptr<CmdQueue>& commands,
                                    const Repaint& repaint);

}  // namespace orbivane
