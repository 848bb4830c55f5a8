#include "engine/demo.h"

namespace orbivane {

std::optional<std::string> run_demo(const std::shared_ptr<Shared>&,
                                    const std::shared_ptr<CmdQueue>&, const Repaint&) {
  return std::nullopt;
}

}  // namespace orbivane
