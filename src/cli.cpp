/*
 * Parses the argument list into the run's mode, the Options record, the window size, the self-test
 * frequency and the pointing location. Each lookup goes through flag_value or flag_values, which
 * match a whole argument and take the argument after it. The private helpers then turn that text
 * into numbers or places, returning absent on anything malformed, so parse_options simply leaves
 * such a field empty. Range limits are applied here, after the decimal parsing in util/numbers.
 */
#include "cli.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/correction.h"
#include "util/numbers.h"

namespace orbivane {
namespace {

// Largest window side taken from --size; the window also applies its minimum.
constexpr float MAX_SIDE = 16384;

// An unsigned decimal integer with an optional "+"; overflow is malformed.
std::optional<size_t> parse_unsigned(std::string_view text) {
  // The sign is removed before the emptiness check, so a lone "+" is malformed, while "+12" gives
  // 12.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const size_t digit = static_cast<size_t>(c - '0');
    // With integer division, value * 10 + digit fits exactly when value <= (max - digit) / 10. If
    // the maximum were 255 and the digit 6, the limit is 24: 24 becomes 246, but 25 would reach
    // 256 and is refused.
    if (value > (std::numeric_limits<size_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Latitude and longitude in decimal degrees, on the globe.
std::optional<LatLon> parse_lat_lon(std::string_view lat_text, std::string_view lon_text) {
  const auto lat = parse_decimal(lat_text);
  const auto lon = parse_decimal(lon_text);
  // The bounds are inclusive: a latitude of 90 or a longitude of -180 is accepted, while 90.1 is
  // refused.
  if (!lat || !lon || std::fabs(*lat) > 90 || std::fabs(*lon) > 180) return std::nullopt;
  return LatLon{*lat, *lon};
}

// LAT,LON[,PLACE]: the place keeps any further commas.
std::optional<Place> parse_loc(std::string_view value) {
  const size_t first = value.find(',');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = value.substr(first + 1);
  const size_t second = rest.find(',');
  // With no second comma, substr(0, npos) takes the whole rest as the longitude, so "1.5,2.5" has
  // no place.
  const auto at = parse_lat_lon(value.substr(0, first), rest.substr(0, second));
  if (!at) return std::nullopt;
  Place loc{{}, *at};
  // Without a third field the name stays empty. With one, "1.5,2.5,A,B" names the place "A,B".
  if (second != std::string_view::npos) loc.name = std::string(rest.substr(second + 1));
  return loc;
}

// An unknown code still gives 0, so any --lang value sets o.lang; it is never left absent.
uint8_t parse_lang(std::string_view value) {
  if (value == "de") return 1;
  if (value == "fr") return 2;
  return 0;
}

}  // namespace

bool has_flag(const Args& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

std::optional<std::string> flag_value(const Args& args, std::string_view flag) {
  const auto it = std::find(args.begin(), args.end(), flag);
  // A flag given as the last argument has no value and counts as missing.
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

std::vector<std::string> flag_values(const Args& args, std::string_view flag) {
  std::vector<std::string> out;
  // The bound i + 1 < size skips a flag in the last position.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) out.push_back(args[i + 1]);
  }
  return out;
}

Mode choose_mode(const Args& args) {
  if (has_flag(args, "--help") || has_flag(args, "-h")) return Mode::Help;
  if (has_flag(args, "--version")) return Mode::Version;
  // Only position 1 is checked, so a probe flag later in the list selects nothing, and --help or
  // --version still win.
  if (args.size() > 1 && args[1] == "--sdrplay-probe") return Mode::ProbeChild;
  if (has_flag(args, "--list")) return Mode::List;
  if (has_flag(args, "--selftest")) return Mode::SelfTest;
  if (has_flag(args, "--pointing")) return Mode::Pointing;
  return Mode::Window;
}

Options parse_options(const Args& args) {
  Options o;
  // A malformed number resets channel to absent rather than keeping a default.
  if (auto v = flag_value(args, "--channel")) o.channel = parse_unsigned(*v);
  o.screenshot = flag_value(args, "--screenshot");
  if (auto v = flag_value(args, "--loc")) o.loc = parse_loc(*v);
  if (auto v = flag_value(args, "--lang")) o.lang = parse_lang(*v);
  if (auto v = flag_value(args, "--ppm")) {
    const auto ppm = parse_decimal(*v);
    // An out-of-range or unparsable value leaves ppm absent.
    if (ppm && std::fabs(*ppm) <= PPM_LIMIT) o.ppm = limited_ppm(*ppm);
  }
  o.demo = has_flag(args, "--demo");
  o.servers = flag_values(args, "--rtltcp");
  return o;
}

WindowSize parse_size(const Args& args) {
  const auto value = flag_value(args, "--size");
  if (!value) return {};
  const size_t x = value->find('x');
  // The text is split at the first 'x': "940x710" gives 940 and 710.
  if (x == std::string::npos) return {};
  const std::string_view text(*value);
  const auto w = parse_decimal_f32(text.substr(0, x));
  const auto h = parse_decimal_f32(text.substr(x + 1));
  if (!w || !h) return {};
  // For example, "-5x20000" becomes 0 × 16384; the window then raises the zero to its minimum.
  return {std::clamp(*w, 0.0f, MAX_SIDE), std::clamp(*h, 0.0f, MAX_SIDE)};
}

double selftest_mhz(const Args& args) {
  const auto value = flag_value(args, "--selftest");
  const auto mhz = value ? parse_decimal(*value) : std::nullopt;
  // The engine is handed MHz × 10^6 Hz, which must stay finite too.
  return mhz && std::isfinite(*mhz * 1e6) ? *mhz : 1537.1;
}

std::optional<LatLon> parse_pointing(const Args& args) {
  const auto value = flag_value(args, "--pointing");
  if (!value) return std::nullopt;
  const std::string_view text(*value);
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view lon = text.substr(comma + 1);
  // A second comma is refused here, unlike --loc, where everything after it becomes a place name.
  if (lon.find(',') != std::string_view::npos) return std::nullopt;
  return parse_lat_lon(text.substr(0, comma), lon);
}

}  // namespace orbivane
