#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "devices/device.h"
#include "platform/platform.h"
#include "text/lang.h"

namespace orbivane {

std::atomic<bool> DEVICE_GONE{false};

const char* kind_name(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Airspy: return "Airspy";
    case DeviceKind::SdrPlay: return "SdrPlay";
    case DeviceKind::RtlTcp: return "RtlTcp";
    case DeviceKind::Soapy: return "SoapySdr";
    default: return "RtlSdr";
  }
}

const char* family_label(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Airspy: return "Airspy R2/Mini";
    case DeviceKind::SdrPlay: return "SDRplay RSP";
    case DeviceKind::RtlTcp: return "rtl_tcp";
    case DeviceKind::Soapy: return "SoapySDR";
    default: return "RTL-SDR";
  }
}

std::vector<DeviceInfo> list() {
  std::vector<DeviceInfo> out = rtlsdr_infos();
  for (auto* family : {&airspy_infos, &sdrplay_infos, &soapy_infos}) {
    auto more = family();
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

std::vector<DeviceInfo> list(const std::vector<std::string>& servers) {
  std::vector<DeviceInfo> out = list();
  auto more = rtltcp_infos(servers);
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

OpenResult open_device(DeviceKind kind, const std::string& id) {
  switch (kind) {
    case DeviceKind::Airspy: return open_airspy(id);
    case DeviceKind::SdrPlay: return open_sdrplay(id);
    case DeviceKind::RtlTcp: return open_rtltcp(id);
    case DeviceKind::Soapy: return open_soapy(id);
    default: return open_rtlsdr(id);
  }
}

void* Library::raw_symbol(const char* name) const {
  dlerror();
  return dlsym(handle_, name);
}

std::string Library::last_error() {
  const char* message = dlerror();
  return message != nullptr ? message : "";
}

void Library::close() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

LoadResult load_lib(const std::string& name) {
  return load_lib(name, platform::driver_lib_files(name));
}

LoadResult load_lib(const std::string& name, const std::vector<std::string>& files) {
  namespace fs = std::filesystem;
  std::vector<std::string> candidates;
  for (const fs::path& dir : platform::driver_lib_dirs()) {
    for (const std::string& file : files) candidates.push_back((dir / file).string());
  }
  // Bare names last: the system loader's own search (LD_LIBRARY_PATH, the
  // loader cache, the distribution's packages).
  candidates.insert(candidates.end(), files.begin(), files.end());

  std::string last_error;
  for (const std::string& candidate : candidates) {
    std::error_code ec;
    if (fs::path(candidate).is_absolute() && !fs::exists(candidate, ec)) continue;
    dlerror();
    if (void* handle = dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
      return {Library(handle), {}};
    }
    const char* message = dlerror();
    last_error = message != nullptr ? message : "";
  }
  return {std::nullopt, fmt::format("driver library '{}' not found ({})", name, last_error)};
}

namespace {

struct Hint {
  int airspy_code;  // 0: not an Airspy code
  int libusb_code;  // 0: not a libusb code
  const char* de;
  const char* en;
};

const Hint HINTS[] = {
    {-5, -5, "nicht gefunden – angeschlossen? Kabel und USB-Port prüfen",
     "not found – is it plugged in? Check the cable and the USB port"},
    {-6, -6,
     "wird von einem anderen Programm benutzt – das andere Programm (SDR#, SDR++, SDR Console …) "
     "schließen",
     "in use by another program – close the other program (SDR#, SDR++, SDR Console …)"},
    {-1000, -1,
     "USB-Fehler beim Öffnen – aus- und wieder einstecken (anderer Port, kurzes Kabel, kein Hub "
     "ohne Netzteil)",
     "USB error while opening – unplug and plug it in again (another port, a short cable, no hub "
     "without power supply)"},
    {-11, 0, "zu wenig Speicher", "out of memory"},
    {0, -3,
     "kein Zugriff auf das USB-Gerät – Linux: udev-Regel / Gruppe plugdev; oder ein anderes "
     "Programm benutzt es",
     "no access to the USB device – Linux: udev rule / group plugdev; or another program uses it"},
    {0, -4, "nicht mehr am USB – aus- und wieder einstecken (Kabel, Port, Strom)",
     "no longer on the USB – unplug and plug it in again (cable, port, power)"},
    {0, -12, "der Windows-Treiber passt nicht – mit Zadig den WinUSB-Treiber installieren",
     "the Windows driver does not fit – install the WinUSB driver with Zadig"},
};

const Hint GENERIC_HINT = {
    0, 0, "angeschlossen? Von einem anderen Programm benutzt? Unter Windows: WinUSB-Treiber mit Zadig",
    "plugged in? In use by another program? On Windows: the WinUSB driver with Zadig"};

}  // namespace

// Open-error texts exist in German and English only: French users read English.
std::string open_error(const std::string& name, int code, CodeFamily family) {
  const Hint* hint = &GENERIC_HINT;
  for (const Hint& h : HINTS) {
    const int family_code = family == CodeFamily::Airspy ? h.airspy_code : h.libusb_code;
    if (family_code != 0 && family_code == code) {
      hint = &h;
      break;
    }
  }
  return fmt::format("{}: {} ({}) – {}", name,
                     tr("Öffnen fehlgeschlagen", "open failed", "open failed"), code,
                     tr(hint->de, hint->en, hint->en));
}

}  // namespace orbivane
