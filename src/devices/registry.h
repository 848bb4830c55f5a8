// The registry: every receiver family in one table, and the listing and
// opening of receivers through it. A family is one driver file that provides
// an enumeration and an open function, and one row below.
//
// Threads: list() and open_device() block (they load vendor libraries and may
// run the SDRplay probe); call them from the engine thread or a worker, never
// the user-interface thread. The table itself is constant.
#pragma once

#include <string>
#include <vector>

#include "devices/device.h"

namespace orbivane {

struct Family {
  DeviceKind kind;
  const char* name;   // kind_name()
  const char* label;  // family_label()
  // Nothing for a family that lists nothing by itself (rtl_tcp: the servers
  // are the user's, see list(servers)).
  std::vector<DeviceInfo> (*infos)();
  OpenResult (*open)(const std::string& id);
};

// Every family in listing order: RTL-SDR, Airspy, SDRplay, SoapySDR, rtl_tcp.
const std::vector<Family>& families();

// All connected receivers, family by family; never fails.
std::vector<DeviceInfo> list();
// list() followed by the rtl_tcp servers (see rtltcp.h), which are listed
// without connecting.
std::vector<DeviceInfo> list(const std::vector<std::string>& servers);

// Opens the saved receiver choice; configured with its default rate, not
// started. A kind no family claims is taken as the first family's.
OpenResult open_device(DeviceKind kind, const std::string& id);

// Per-family enumeration and opening, defined in each driver file.
std::vector<DeviceInfo> rtlsdr_infos();
std::vector<DeviceInfo> airspy_infos();
std::vector<DeviceInfo> sdrplay_infos();
std::vector<DeviceInfo> soapy_infos();
std::vector<DeviceInfo> rtltcp_infos(const std::vector<std::string>& servers);
OpenResult open_rtlsdr(const std::string& id);
OpenResult open_airspy(const std::string& id);
OpenResult open_sdrplay(const std::string& id);
OpenResult open_soapy(const std::string& id);
OpenResult open_rtltcp(const std::string& id);

}  // namespace orbivane
