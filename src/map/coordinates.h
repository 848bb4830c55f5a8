// Reading a point on the globe from what a user typed.
//
// Threads: plain values and functions, safe on any thread.
#pragma once

#include <optional>
#include <string_view>

#include "location.h"
#include "util/text.h"

namespace orbivane {

// A number typed by the user: blanks around it (Unicode spaces such as the
// no-break space included) are ignored and a comma counts as a decimal
// point ("53,55"). Nothing for anything else.
std::optional<double> parse_num(std::string_view text);

// The typed coordinates when both are numbers within |lat| <= 90 and
// |lon| <= 180.
std::optional<LatLon> typed_location(std::string_view lat_text, std::string_view lon_text);

}  // namespace orbivane
