#include "map/coordinates.h"

#include <cmath>
#include <string>

#include "net/geocode.h"

namespace orbivane {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view BLANKS = " \t\n\r\f\v";
  size_t first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(BLANKS);
  return text.substr(first, last - first + 1);
}

std::optional<double> parse_num(std::string_view text) {
  std::string number(trimmed(text));
  for (char& c : number) {
    if (c == ',') c = '.';
  }
  return parse_decimal(number);
}

std::optional<LatLon> typed_location(std::string_view lat_text, std::string_view lon_text) {
  std::optional<double> lat = parse_num(lat_text);
  std::optional<double> lon = parse_num(lon_text);
  if (!lat || !lon || !(std::fabs(*lat) <= 90) || !(std::fabs(*lon) <= 180)) return std::nullopt;
  return LatLon{*lat, *lon};
}

}  // namespace orbivane
