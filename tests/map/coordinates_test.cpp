// Numbers and coordinates as a user types them.
#include <optional>

#include <gtest/gtest.h>

#include "map/coordinates.h"

namespace orbivane {
namespace {

// parse_num takes either a comma or a dot as the decimal mark and trims ASCII and Unicode blanks
// only at both ends. It rejects a second mark ("1.2,3"), trailing letters, nan, inf, overflow
// ("1e999"), empty or blank-only text, and a blank inside the number. Because EXPECT_EQ compares
// doubles exactly, "53,55" must give exactly the double 53.55.
TEST(TypedCoordinates, NumbersAndValidation) {
  const struct {
    const char* text;
    std::optional<double> value;
  } numbers[] = {
      {"53,55", 53.55}, {" 53.55 ", 53.55}, {"\t-9,99\n", -9.99}, {"1.2,3", std::nullopt},
      {"1e1", 10.0},    {"90", 90.0},       {"-180", -180.0},     {"nan", std::nullopt},
      {"inf", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt}, {"53.55N", std::nullopt},
      {"1e999", std::nullopt},
      // Pasted text brings Unicode spaces along: no-break, thin, narrow
      // no-break, em and ideographic space, and a line separator.
      {"\u00A053.55\u00A0", 53.55}, {"\u2009-9,99\u202F", -9.99}, {"\u2003 \u300053.55\u2028", 53.55},
      {"\u00A0", std::nullopt}, {"53\u00A055", std::nullopt},
  };
  for (const auto& c : numbers) EXPECT_EQ(parse_num(c.text), c.value) << '"' << c.text << '"';

  const struct {
    const char* lat;
    const char* lon;
    bool valid;
  } locations[] = {
      {"53,55", "9.99", true},   {"90", "-180", true},    {"-90", "180", true},
      {"90.0001", "0", false},   {"-90.0001", "0", false}, {"0", "180.0001", false},
      {"nan", "0", false},       {"0", "inf", false},     {"", "9.99", false},
      {"53.55", "", false},      {"1e1", "1e2", true},
      {"\u00A053.55", "9.99\u00A0", true},
  };
  // Latitude must lie in -90..90 and longitude in -180..180, with both ends included, and 0.0001
  // past either end fails. A valid location holds exactly what parse_num yields for each text, so
  // "1e1" and "1e2" give 10 and 100.
  for (const auto& c : locations) {
    std::optional<LatLon> loc = typed_location(c.lat, c.lon);
    EXPECT_EQ(loc.has_value(), c.valid) << c.lat << " " << c.lon;
    if (loc) {
      EXPECT_EQ(loc->lat, *parse_num(c.lat));
      EXPECT_EQ(loc->lon, *parse_num(c.lon));
    }
  }
}

}  // namespace
}  // namespace orbivane
