// Coordinates typed into the setup window (or pasted there from anywhere):
// the input is the latitude text, a NUL, and the longitude text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "map/coordinates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbivane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto number = parse_num(text); number && !std::isfinite(*number)) abort();

  const size_t nul = text.find('\0');
  const std::string_view lat = text.substr(0, nul);
  const std::string_view lon = nul != std::string_view::npos ? text.substr(nul + 1) : std::string_view();
  if (const auto at = typed_location(lat, lon)) {
    if (!(std::fabs(at->lat) <= 90) || !(std::fabs(at->lon) <= 180)) abort();
  }
  return 0;
}
