/*
 * Finds the per-user folders, driver library names and search folders, SDRplay library candidates,
 * the locale, the executable's path and the font files, with each operating system's branch chosen
 * at compile time. The environment is read again on every call and nothing is cached.
 * ORBIVANE_DRIVER_DIR is checked by driver_lib_dirs, driver_lib_system_search and
 * sdrplay_lib_candidates alike, so the three agree as long as the variable does not change between
 * calls.
 */
#include "platform/platform.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <pthread.h>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace orbivane::platform {
namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one are treated the same, so HOME="" counts as no home and
// callers fall through to their next choice.
std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return fs::path(v);
}

// Returns the first candidate that is a regular file, in list order, or an empty string when none
// is. The error_code overload does not throw, so a path that cannot be checked counts as absent.
std::string first_existing(const std::vector<const char*>& candidates) {
  std::error_code ec;
  for (const char* c : candidates) {
    if (fs::is_regular_file(c, ec)) return c;
  }
  return {};
}

}  // namespace

// Both branches give nullopt rather than a partial path. On macOS a nonzero return means the
// buffer was too small, and canonical resolves links and relative parts. On Linux the /proc link
// target is read as it stands.
std::optional<fs::path> executable_path() {
#ifdef __APPLE__
  char buf[4096];
  uint32_t size = sizeof buf;
  if (_NSGetExecutablePath(buf, &size) != 0) return std::nullopt;
  std::error_code ec;
  fs::path p = fs::canonical(buf, ec);
  if (ec) return std::nullopt;
  return p;
#else
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
#endif
}

std::optional<fs::path> home_dir() { return env_path("HOME"); }

fs::path temp_dir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  // "/tmp" is the fallback when the library cannot name a temporary folder or names an empty one.
  if (ec || p.empty()) return fs::path("/tmp");
  return p;
}

fs::path config_base() {
#ifdef __APPLE__
  if (auto home = home_dir()) return *home / "Library" / "Application Support";
#else
  if (auto xdg = env_path("XDG_CONFIG_HOME")) return *xdg;
  if (auto home = home_dir()) return *home / ".config";
#endif
  // Reached only when HOME is unset or empty (and, off macOS, XDG_CONFIG_HOME too).
  return temp_dir();
}

fs::path cache_base() {
#ifdef __APPLE__
  if (auto home = home_dir()) return *home / "Library" / "Caches";
#else
  if (auto xdg = env_path("XDG_CACHE_HOME")) return *xdg;
  if (auto home = home_dir()) return *home / ".cache";
#endif
  return temp_dir();
}

// Uses the same order on both systems and returns the value verbatim, encoding suffix included.
std::string locale_id() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

std::vector<std::string> driver_lib_files(const std::string& name) {
#ifdef __APPLE__
  return {"lib" + name + ".dylib", "lib" + name + ".0.dylib"};
#else
  return {"lib" + name + ".so.0", "lib" + name + ".so"};
#endif
}

std::vector<std::string> soapysdr_lib_files() {
#ifdef __APPLE__
  return {"libSoapySDR.0.8.dylib"};
#else
  return {"libSoapySDR.so.0.8"};
#endif
}

std::vector<fs::path> driver_lib_dirs() {
  // The override folder is returned without checking that it exists.
  if (auto only = env_path("ORBIVANE_DRIVER_DIR")) return {*only};
  std::vector<fs::path> dirs;
  if (auto exe = executable_path(); exe && exe->has_parent_path()) {
    fs::path dir = exe->parent_path();
#ifdef __APPLE__
    dirs = {dir, dir / "../Frameworks", dir / "drivers"};
#else
    // The sibling folders are appended unnormalised: with /opt/o/bin/orbivane this gives
    // /opt/o/bin, /opt/o/bin/../lib and /opt/o/bin/drivers, then /usr/local/lib.
    dirs = {dir, dir / "../lib", dir / "drivers"};
#endif
  }
#ifdef __APPLE__
  dirs.emplace_back("/opt/homebrew/lib");
#endif
  // The system folders are added even when the executable's path is unknown.
  dirs.emplace_back("/usr/local/lib");
  return dirs;
}

bool driver_lib_system_search() { return !env_path("ORBIVANE_DRIVER_DIR"); }

std::vector<std::string> sdrplay_lib_candidates() {
  if (auto only = env_path("ORBIVANE_DRIVER_DIR")) {
#ifdef __APPLE__
    return {(*only / "libsdrplay_api.so.3").string(), (*only / "libsdrplay_api.dylib").string()};
#else
    return {(*only / "libsdrplay_api.so.3").string()};
#endif
  }
#ifdef __APPLE__
  std::vector<std::string> out = {"/usr/local/lib/libsdrplay_api.so.3",
                                  "/usr/local/lib/libsdrplay_api.dylib"};
  // Errors while listing stop the loop and keep what was already collected. A missing folder
  // leaves only the two fixed paths.
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it("/Library/SDRplayAPI", ec), end; !ec && it != end;
       it.increment(ec)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  // Walking the lexically sorted subfolders backwards tries the greatest name first: "3.15" comes
  // before "3.07".
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    out.push_back((*it / "lib/libsdrplay_api.so.3").string());
  }
  return out;
#else
  // The bare name is left to the system loader's own search.
  return {"/usr/local/lib/libsdrplay_api.so.3", "libsdrplay_api.so.3"};
#endif
}

void set_thread_name(const char* name) {
#ifdef __APPLE__
  // The macOS call can only name the calling thread, so it takes no thread argument.
  pthread_setname_np(name);
#else
  pthread_setname_np(pthread_self(), name);
#endif
}

std::string ui_font_file() {
#ifdef __APPLE__
  return first_existing({"/System/Library/Fonts/Supplemental/Arial Unicode.ttf",
                         "/Library/Fonts/Arial Unicode.ttf"});
#else
  return first_existing({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
#endif
}

std::string ui_bold_font_file() {
#ifdef __APPLE__
  return first_existing({"/System/Library/Fonts/Supplemental/Arial Bold.ttf"});
#else
  return first_existing({"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"});
#endif
}

std::string mono_font_file() {
#ifdef __APPLE__
  return first_existing({"/System/Library/Fonts/Menlo.ttc"});
#else
  return first_existing({"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"});
#endif
}

std::string symbol_font_file() {
#ifdef __APPLE__
  return first_existing({"/System/Library/Fonts/Apple Symbols.ttf"});
#else
  return first_existing({"/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"});
#endif
}

}  // namespace orbivane::platform
