// Coordinates typed into the setup window (or pasted there from anywhere):
// the input is the latitude text, a NUL, and the longitude text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/setup_window.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbivane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto number = parse_num(text); number && !std::isfinite(*number)) abort();

  const size_t nul = text.find('\0');
  Setup setup;
  setup.lat_text = std::string(text.substr(0, nul));
  if (nul != std::string_view::npos) setup.lon_text = std::string(text.substr(nul + 1));
  if (const auto at = valid_location(setup)) {
    if (!(std::fabs(at->lat) <= 90) || !(std::fabs(at->lon) <= 180)) abort();
  }
  return 0;
}
