#include "devices/device.h"

namespace orbivane {

std::vector<DeviceInfo> rtlsdr_infos() { return {}; }

OpenResult open_rtlsdr(const std::string&) { return {nullptr, "receiver family not supported yet"}; }

}  // namespace orbivane
