// The user's choices kept from one run to the next in one JSON file.
//
// Only the user-interface thread loads and stores; nothing here locks.
// Every failure is silent: loading falls back to the defaults as a whole,
// and a store that fails leaves the file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"

namespace orbivane {

// Field order is the key order in the file; each key is the field's name.
struct Settings {
  uint8_t lang = 0;       // 0 English, 1 German, 2 French (see defaults())
  bool has_loc = false;   // false: the setup window opens at start
  double lat = 0.0;       // degrees, north positive
  double lon = 0.0;       // degrees, east positive
  std::string place;
  size_t channel = 0;     // index into the channel table, 0..2 once normalised
  bool tone = true;
  bool bias = false;
  uint8_t zoom = 17;      // map zoom, 3..19 once normalised
  std::string device;     // id of the chosen receiver; empty: the first one found
  std::map<std::string, int32_t> gains;  // gain step index per receiver family label
  // Frequency correction per receiver id, -300..300 in steps of 0.1 once
  // normalised (see engine/correction.h).
  std::map<std::string, double> ppm;
  std::vector<std::string> servers;      // rtl_tcp servers the user added, HOST:PORT

  // The defaults, with the language taken from the system locale.
  static Settings defaults();

  bool operator==(const Settings& o) const;
  bool operator!=(const Settings& o) const { return !(*this == o); }
};

// Language for a locale identifier such as "de_DE.UTF-8": German for a
// leading "de", French for "fr" (either case), English for anything else.
uint8_t lang_from_locale(std::string_view locale_id);

// Where the settings live: <config folder>/Orbivane/settings.json.
std::filesystem::path settings_file();

// Reads a settings text over `base`. Nothing (the whole text rejected) for
// malformed JSON, trailing text, one of the twelve keys given twice, a wrong
// JSON type, null, or a number that does not fit its field. Unknown keys are
// skipped whatever they hold.
std::optional<Settings> parse_settings(std::string_view text, const Settings& base);

// The file's text: fixed key order, two-space indentation, no final newline;
// "servers" only when there are any.
std::string settings_text(const Settings& s);

// The command-line overrides and limits applied once after loading: language,
// then location (which also picks the channel through `best_channel`), then
// channel; finally the channel is limited to 2, the zoom to 3..19 and each
// correction to -300..300 in steps of 0.1.
Settings normalised(Settings s, const Options& options,
                    const std::function<size_t(double lat, double lon)>& best_channel);

// True when the command line asks that nothing be written for the whole run
// (a location, a language or a screenshot was given).
bool no_store_requested(const Options& options);

// The settings file on disk and what loading it found. A file that exists but
// does not load is kept once as "settings.json.bak" before the first store
// replaces it, so a hand-edited file with one typo is not lost.
class SettingsFile {
 public:
  explicit SettingsFile(std::filesystem::path path = settings_file());

  // Never fails: the defaults when the file is missing, unreadable or invalid.
  Settings load();

  // Writes `s` unless `no_store`. The text goes to a temporary file in the
  // same folder that then replaces the old file, so an interrupted write
  // never leaves a damaged file behind. Errors are ignored; the next store
  // tries again. Returns whether the file now holds `s` (for tests).
  bool store(const Settings& s, bool no_store);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool keep_invalid_ = false;  // the loaded file was invalid and not yet kept
};

}  // namespace orbivane
