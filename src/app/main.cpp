// Process entry: reads the command line once and runs exactly one mode.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "app/window.h"
#include "cli.h"
#include "devices/registry.h"
#include "devices/sdrplay_probe.h"
#include "map/tiles.h"
#include "net/http.h"
#include "sat/wmm.h"
#include "selftest.h"
#include "settings/settings.h"
#include "text/lang.h"
#include "usage.h"

int main(int argc, char** argv) {
  using namespace orbivane;
  const Args args(argv, argv + argc);
  // The rtl_tcp servers the user added in the window, then this run's.
  auto servers = [&] {
    std::vector<std::string> all = SettingsFile().load().servers;
    for (const std::string& s : parse_options(args).servers) all.push_back(s);
    return all;
  };
  const Mode mode = choose_mode(args);
  const uint8_t lang = parse_options(args).lang.value_or(LANG_EN);
  // A mistyped switch would otherwise open the window without a word.
  if (mode != Mode::Help && mode != Mode::ProbeChild) {
    for (const std::string& word : unknown_switches(args)) std::cerr << unknown_switch_text(word, lang);
  }
  switch (mode) {
    case Mode::Help:
      std::cout << help_text(lang, settings_file(), tile_dir()) << std::flush;
      return 0;
    case Mode::Version:
      std::cout << version_text() << std::flush;
      return 0;
    case Mode::ProbeChild:
      return probe_child();
    case Mode::List:
      std::cout << list_text(list(servers())) << std::flush;
      return 0;
    case Mode::SelfTest:
      selftest(selftest_mhz(args), parse_options(args).ppm, servers(), std::cout);
      return 0;
    case Mode::Pointing:
      set_current_lang(lang);
      return pointing_mode(args, decimal_year(std::chrono::system_clock::now()), std::cout, std::cerr);
    case Mode::Window:
      break;
  }
  const WindowSize size = parse_size(args);
  const int status = run_window(parse_options(args), size.width, size.height);
  // Tile downloads and place lookups still waiting for a server end now, so
  // that the process does not wait for them on its way out.
  cancel_transfers();
  return status;
}
