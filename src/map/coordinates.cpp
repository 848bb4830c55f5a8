/*
 * Reads typed coordinates: parse_num trims blanks and turns every comma into a point before
 * parse_decimal, and typed_location accepts a pair only when both parse and lie on the globe.
 */
#include "map/coordinates.h"

#include <cmath>
#include <string>

#include "util/numbers.h"

namespace orbivane {

std::optional<double> parse_num(std::string_view text) {
  std::string number(trimmed(text, Blanks::Unicode));
  for (char& c : number) {
    if (c == ',') c = '.';
  }
  return parse_decimal(number);
}

std::optional<LatLon> typed_location(std::string_view lat_text, std::string_view lon_text) {
  std::optional<double> lat = parse_num(lat_text);
  std::optional<double> lon = parse_num(lon_text);
  // Written as negated comparisons, so a NaN value is rejected too.
  if (!lat || !lon || !(std::fabs(*lat) <= 90) || !(std::fabs(*lon) <= 180)) return std::nullopt;
  return LatLon{*lat, *lon};
}

}  // namespace orbivane
