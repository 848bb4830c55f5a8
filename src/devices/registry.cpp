#include <dlfcn.h>

#include "devices/device.h"

namespace orbivane {

std::atomic<bool> DEVICE_GONE{false};

const char* kind_name(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Airspy: return "Airspy";
    case DeviceKind::SdrPlay: return "SdrPlay";
    default: return "RtlSdr";
  }
}

const char* family_label(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Airspy: return "Airspy R2/Mini";
    case DeviceKind::SdrPlay: return "SDRplay RSP";
    default: return "RTL-SDR";
  }
}

std::vector<DeviceInfo> list() {
  std::vector<DeviceInfo> out = rtlsdr_infos();
  for (auto* family : {&airspy_infos, &sdrplay_infos}) {
    auto more = family();
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

OpenResult open_device(DeviceKind kind, const std::string& id) {
  switch (kind) {
    case DeviceKind::Airspy: return open_airspy(id);
    case DeviceKind::SdrPlay: return open_sdrplay(id);
    default: return open_rtlsdr(id);
  }
}

void* Library::raw_symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace orbivane
