/*
 * Loads vendor libraries at run time with dlopen and resolves their entry points with dlsym,
 * clearing the loader's error state before each call so that the message read afterwards belongs
 * to that call. load_lib and load_lib_files build an ordered list of candidate paths and hand it
 * to load_first, which keeps the first one that opens and records each refusal before it.
 * open_error turns a vendor's open failure code into a hint taken from a table that has one code
 * column per code family.
 */
#include "devices/loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "platform/platform.h"
#include "text/lang.h"

namespace orbivane {

void* Library::raw_symbol(const char* name) const {
  // Clears any earlier message, so that last_error after a null result reports this look-up.
  dlerror();
  return dlsym(handle_, name);
}

std::string Library::last_error() {
  const char* message = dlerror();
  // dlerror gives null when nothing has failed since the last call, and reading it clears it, so a
  // second call returns an empty string.
  return message != nullptr ? message : "";
}

void Library::close() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

LoadResult load_first(const std::vector<std::string>& candidates) {
  namespace fs = std::filesystem;
  LoadResult out;
  for (const std::string& candidate : candidates) {
    std::error_code ec;
    // A missing absolute path is skipped without a failure entry, but a bare name is never
    // absolute and always goes to dlopen.
    if (fs::path(candidate).is_absolute() && !fs::exists(candidate, ec)) continue;
    dlerror();
    if (void* handle = dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
      out.library.emplace(handle);
      out.path = candidate;
      return out;
    }
    const char* message = dlerror();
    out.failures.push_back({candidate, message != nullptr ? message : ""});
  }
  return out;
}

LoadResult load_lib_files(const std::string& name, const std::vector<std::string>& files) {
  std::vector<std::string> candidates;
  // Candidates go folder by folder. With folders A and B and files f1 and f2 they are A/f1, A/f2,
  // B/f1, B/f2, then the bare f1 and f2 when the system search is on.
  for (const std::filesystem::path& dir : platform::driver_lib_dirs()) {
    for (const std::string& file : files) candidates.push_back((dir / file).string());
  }
  // Bare names last: the system loader's own search (LD_LIBRARY_PATH, the
  // loader cache, the distribution's packages).
  if (platform::driver_lib_system_search()) {
    candidates.insert(candidates.end(), files.begin(), files.end());
  }

  LoadResult out = load_first(candidates);
  if (!out.library) {
    // Only the last refusal is quoted. With no refusal at all, as when every candidate was a
    // missing absolute path, the parentheses stay empty.
    const std::string last = out.failures.empty() ? "" : out.failures.back().message;
    out.error = fmt::format("driver library '{}' not found ({})", name, last);
  }
  return out;
}

LoadResult load_lib(const std::string& name) {
  return load_lib_files(name, platform::driver_lib_files(name));
}

std::string missing_entry(const std::string& family, const char* entry) {
  return fmt::format("{}: {} ({})", family, entry, Library::last_error());
}

namespace {

// A row applies to a family only where its code for that family is nonzero, so one hint can serve
// both families under different codes.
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
  // Rows are tried in order and the first match wins. A code that no row claims keeps the generic
  // hint; for example, Airspy code -3 appears only in the libusb column.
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
