// Process entry: reads the command line once and runs exactly one mode.
#include <iostream>
#include <string>
#include <vector>

#include "app/window.h"
#include "cli.h"
#include "devices/device.h"
#include "devices/sdrplay_probe.h"
#include "selftest.h"
#include "settings/settings.h"
#include "text/lang.h"

int main(int argc, char** argv) {
  using namespace orbivane;
  const Args args(argv, argv + argc);
  // The rtl_tcp servers the user added in the window, then this run's.
  auto servers = [&] {
    std::vector<std::string> all = SettingsFile().load().servers;
    for (const std::string& s : parse_options(args).servers) all.push_back(s);
    return all;
  };
  switch (choose_mode(args)) {
    case Mode::ProbeChild:
      return probe_child();
    case Mode::List:
      std::cout << list_text(list(servers())) << std::flush;
      return 0;
    case Mode::SelfTest:
      selftest(selftest_mhz(args), servers(), std::cout);
      return 0;
    case Mode::Pointing:
      set_current_lang(parse_options(args).lang.value_or(LANG_EN));
      return pointing_mode(args, std::cout, std::cerr);
    case Mode::Window:
      break;
  }
  const WindowSize size = parse_size(args);
  return run_window(parse_options(args), size.width, size.height);
}
