#include "devices/device.h"

namespace orbivane {

std::vector<DeviceInfo> airspy_infos() { return {}; }

OpenResult open_airspy(const std::string&) { return {nullptr, "receiver family not supported yet"}; }

}  // namespace orbivane
