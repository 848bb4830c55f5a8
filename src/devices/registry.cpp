/*
 * Holds the process-wide DEVICE_GONE flag and the fixed table of receiver families, and routes
 * listing, naming and opening by kind through that table.
 */
#include "devices/registry.h"

namespace orbivane {

std::atomic<bool> DEVICE_GONE{false};

const std::vector<Family>& families() {
  // Never destroyed: a worker may still list receivers while the process exits.
  static const auto* table = new std::vector<Family>{
      {DeviceKind::RtlSdr, "RtlSdr", "RTL-SDR", &rtlsdr_infos, &open_rtlsdr},
      {DeviceKind::Airspy, "Airspy", "Airspy R2/Mini", &airspy_infos, &open_airspy},
      {DeviceKind::SdrPlay, "SdrPlay", "SDRplay RSP", &sdrplay_infos, &open_sdrplay},
      {DeviceKind::Soapy, "SoapySdr", "SoapySDR", &soapy_infos, &open_soapy},
      {DeviceKind::RtlTcp, "RtlTcp", "rtl_tcp", nullptr, &open_rtltcp},
  };
  return *table;
}

namespace {

// A linear search over the rows. A kind that no row matches falls back to the first row, RTL-SDR,
// so naming, labelling and opening always find a row.
const Family& family_of(DeviceKind kind) {
  for (const Family& family : families()) {
    if (family.kind == kind) return family;
  }
  return families().front();
}

}  // namespace

const char* kind_name(DeviceKind kind) { return family_of(kind).name; }

const char* family_label(DeviceKind kind) { return family_of(kind).label; }

std::vector<DeviceInfo> list() {
  std::vector<DeviceInfo> out;
  for (const Family& family : families()) {
    // rtl_tcp has no enumeration of its own and is skipped here; its servers come in through
    // list(servers).
    if (family.infos == nullptr) continue;
    std::vector<DeviceInfo> more = family.infos();
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

std::vector<DeviceInfo> list(const std::vector<std::string>& servers) {
  std::vector<DeviceInfo> out = list();
  std::vector<DeviceInfo> more = rtltcp_infos(servers);
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

OpenResult open_device(DeviceKind kind, const std::string& id) {
  return family_of(kind).open(id);
}

}  // namespace orbivane
