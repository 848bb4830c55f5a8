// Process entry: reads the command line once and runs exactly one mode.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "app/window.h"
#include "cli.h"
#include "devices/device.h"
#include "devices/sdrplay_probe.h"
#include "sat/wmm.h"
#include "selftest.h"
#include "text/lang.h"

int main(int argc, char** argv) {
  using namespace orbivane;
  const Args args(argv, argv + argc);
  switch (choose_mode(args)) {
    case Mode::ProbeChild:
      return probe_child();
    case Mode::List:
      std::cout << list_text(list()) << std::flush;
      return 0;
    case Mode::SelfTest:
      selftest(selftest_mhz(args), std::cout);
      return 0;
    case Mode::Pointing:
      set_current_lang(parse_options(args).lang.value_or(LANG_EN));
      return pointing_mode(args, decimal_year(std::chrono::system_clock::now()), std::cout, std::cerr);
    case Mode::Window:
      break;
  }
  const WindowSize size = parse_size(args);
  return run_window(parse_options(args), size.width, size.height);
}
