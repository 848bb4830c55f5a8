#include "map/coordinates.h"

#include <cmath>
#include <string>

#include "net/geocode.h"

namespace orbivane {

namespace {

// What counts as a blank around a typed or pasted text, as UTF-8: ASCII
// white space and every other Unicode space (text copied from web pages and
// documents often brings a no-break or a thin space along).
constexpr std::string_view BLANKS[] = {
    " ", "\t", "\n", "\v", "\f", "\r",
    "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

}  // namespace

std::string_view trimmed(std::string_view text) {
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view b : BLANKS) {
      if (text.substr(0, b.size()) == b) {
        text.remove_prefix(b.size());
        cut = true;
      }
      if (text.size() >= b.size() && text.substr(text.size() - b.size()) == b) {
        text.remove_suffix(b.size());
        cut = true;
      }
    }
  }
  return text;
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
