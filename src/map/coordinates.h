// A point on the globe in degrees, and reading one from what a user typed.
//
// Threads: plain values and functions, safe on any thread.
#pragma once

#include <optional>
#include <string_view>

namespace orbivane {

struct LatLon {
  double lat = 0;
  double lon = 0;
};

// `text` without the blanks around it: spaces, tabs, line ends and the other
// Unicode spaces (no-break, thin, em, ideographic space and the like).
std::string_view trimmed(std::string_view text);

// A number typed by the user: blanks around it (as `trimmed` has them) are
// ignored and a comma counts as a decimal point ("53,55"). Nothing for
// anything else.
std::optional<double> parse_num(std::string_view text);

// The typed coordinates when both are numbers within |lat| <= 90 and
// |lon| <= 180.
std::optional<LatLon> typed_location(std::string_view lat_text, std::string_view lon_text);

}  // namespace orbivane
