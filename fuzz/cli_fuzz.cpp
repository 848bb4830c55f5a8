// The command line: the input split at NUL bytes is the argument list, the
// program path included.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "cli.h"
#include "sat/sat.h"
#include "selftest.h"
#include "settings/settings.h"
#include "text/lang.h"
#include "usage.h"

namespace {

// Every NUL byte starts a new argument, so "a\0b" gives {"a", "b"}, two NULs in a row give an
// empty argument, and a trailing NUL gives an empty last one.
orbivane::Args split_at_nul(const uint8_t* data, size_t size) {
  // Starts with one empty string, so the first piece becomes the program path and empty input
  // still yields one argument.
  orbivane::Args args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  return args;
}

// A NaN coordinate fails both comparisons and counts as off the globe.
bool on_globe(const orbivane::LatLon& loc) {
  return std::fabs(loc.lat) <= 90 && std::fabs(loc.lon) <= 180;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbivane;
  const Args args = split_at_nul(data, size);

  const Mode mode = choose_mode(args);
  const Options options = parse_options(args);
  if (options.loc && !on_globe(options.loc->at)) abort();
  if (options.lang && *options.lang > 2) abort();

  const WindowSize window = parse_size(args);
  if (!(window.width >= 0 && window.width <= 16384 && window.height >= 0 &&
        window.height <= 16384)) {
    abort();
  }
  const double mhz = selftest_mhz(args);
  // Scaling to hertz also catches values finite in MHz that overflow to infinity in Hz.
  if (!std::isfinite(mhz * 1e6)) abort();

  const auto pointing = parse_pointing(args);
  if (pointing && !on_globe(*pointing)) abort();
  if (mode == Mode::Pointing) {
    set_current_lang(options.lang.value_or(LANG_EN));
    std::ostringstream out, err;
    // Runs with a fixed year; the output goes to string streams and is discarded.
    pointing_mode(args, 2027.0, out, err);
  }

  // Only words that start with "--" and are no switch are reported.
  const auto known = known_switches();
  for (const std::string& word : unknown_switches(args)) {
    if (word.rfind("--", 0) != 0 || std::find(known.begin(), known.end(), word) != known.end()) abort();
    unknown_switch_text(word, options.lang.value_or(LANG_EN));
  }
  if (mode == Mode::Help) help_text(options.lang.value_or(LANG_EN), "/s", "/t");

  // Normalising default settings with any parsed options must still leave channel and zoom in
  // range.
  const Settings s = normalised(Settings{}, options, best_channel);
  if (s.channel > 2 || s.zoom < 3 || s.zoom > 19) abort();
  return 0;
}
