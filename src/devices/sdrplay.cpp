#include "devices/device.h"

namespace orbivane {

std::vector<DeviceInfo> sdrplay_infos() { return {}; }

OpenResult open_sdrplay(const std::string&) { return {nullptr, "receiver family not supported yet"}; }

}  // namespace orbivane
