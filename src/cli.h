// The command line: the record handed to the window, and the parsing rules
// as pure functions over the argument list (program path at position 0).
//
// Flags match whole arguments, case-sensitively; the first occurrence wins
// (--rtltcp may be repeated) and a flag's value is the argument right after
// it. A malformed value
// falls back silently (absent, or the default stated below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "location.h"

namespace orbivane {

struct Options {
  std::optional<size_t> channel;
  std::optional<std::string> screenshot;
  std::optional<Place> loc;
  std::optional<uint8_t> lang;
  std::optional<double> ppm;  // frequency correction for this run, -300..300 by 0.1
  bool demo = false;
  std::vector<std::string> servers;  // rtl_tcp servers for this run only
};

using Args = std::vector<std::string>;

// The one mode a run takes, in this precedence: the help (--help or -h
// anywhere), the version, the SDRplay probe child (only as the first
// argument), the receiver list, the self-test, the pointing table, the window.
enum class Mode { Help, Version, ProbeChild, List, SelfTest, Pointing, Window };
Mode choose_mode(const Args& args);

bool has_flag(const Args& args, std::string_view flag);
// The argument after each occurrence of the flag, in order (for the flags
// that may be repeated).
std::vector<std::string> flag_values(const Args& args, std::string_view flag);
// The argument after the first occurrence of the flag; absent when the flag
// is missing or last.
std::optional<std::string> flag_value(const Args& args, std::string_view flag);

// --channel, --screenshot, --loc, --lang, --ppm, --demo and every --rtltcp.
// A --ppm value that is not a finite number within +-300 is absent; in range
// it is rounded to 0.1.
Options parse_options(const Args& args);

// Window size from --size WxH; 940 × 710 when absent or malformed.
struct WindowSize {
  float width = 940;
  float height = 710;
};
WindowSize parse_size(const Args& args);

// Test frequency of --selftest in MHz; 1537.1 when absent or malformed.
double selftest_mhz(const Args& args);

// Location of --pointing LAT,LON; absent when missing, malformed or out of
// range.
std::optional<LatLon> parse_pointing(const Args& args);

}  // namespace orbivane
