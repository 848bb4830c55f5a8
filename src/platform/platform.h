// Everything that differs between operating systems: per-user folders,
// driver library names and search folders, the locale, the executable's path.
// Nothing outside this module uses #ifdef for the platform.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orbivane::platform {

// Absolute path of the running executable, when the system can tell.
std::optional<std::filesystem::path> executable_path();

// The user's home folder, when one can be determined (non-empty $HOME).
std::optional<std::filesystem::path> home_dir();

// The system's temporary folder.
std::filesystem::path temp_dir();

// Parent of the "Orbivane" settings folder: $XDG_CONFIG_HOME, else
// ~/.config (macOS: ~/Library/Application Support), else the temporary folder.
std::filesystem::path config_base();

// Parent of the "Orbivane" cache folder: $XDG_CACHE_HOME, else ~/.cache
// (macOS: ~/Library/Caches), else the temporary folder.
std::filesystem::path cache_base();

// The system locale identifier as the user set it (for example "de_DE.UTF-8"),
// empty when none is set. Linux: first non-empty of LC_ALL, LC_MESSAGES, LANG.
std::string locale_id();

// File names tried for a driver library with the given short name ("rtlsdr"),
// in order: Linux "lib{}.so.0", "lib{}.so"; macOS "lib{}.dylib", "lib{}.0.dylib".
std::vector<std::string> driver_lib_files(const std::string& name);

// File names tried for the SoapySDR 0.8 library: Linux "libSoapySDR.so.0.8",
// macOS "libSoapySDR.0.8.dylib".
std::vector<std::string> soapysdr_lib_files();

// Folders searched for driver libraries, in order: the executable's folder,
// its sibling library folder, its "drivers" subfolder (only when the
// executable's path is known), then the system's extra library folders.
// When ORBIVANE_DRIVER_DIR names a folder, that folder alone.
std::vector<std::filesystem::path> driver_lib_dirs();

// Whether the system loader's own search by bare file name follows the
// folders: not when ORBIVANE_DRIVER_DIR confines the search to its folder
// (which makes what a run finds independent of what the machine has
// installed or plugged in).
bool driver_lib_system_search();

// Paths and bare names tried, in order, for the SDRplay API library; only
// the folder of ORBIVANE_DRIVER_DIR when that is set.
std::vector<std::string> sdrplay_lib_candidates();

// Names the calling thread (shown by debuggers and top); at most 15 characters.
void set_thread_name(const char* name);

// Font files: a proportional, a monospace and a symbol font; empty when absent.
std::string ui_font_file();
// The bold face of the proportional font; empty when absent.
std::string ui_bold_font_file();
std::string mono_font_file();
std::string symbol_font_file();

}  // namespace orbivane::platform
