#include "engine/run_loop.h"

namespace orbivane {

std::optional<std::string> run_device(const std::shared_ptr<Shared>&,
                                      const std::shared_ptr<CmdQueue>&, DeviceKind,
                                      const std::string&, std::optional<int32_t>, double, bool,
                                      const Repaint&) {
  return std::string("receivers are not supported in this build yet");
}

}  // namespace orbivane
