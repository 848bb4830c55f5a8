/*
 * Checks the command-line helpers against tables of argument lists and expected results:
 * parse_options, parse_size, selftest_mhz, parse_pointing and choose_mode. Most lists carry a
 * program path at position 0; the lists without one show how a flag at that position is treated. A
 * malformed or missing value is dropped silently, to absent or a default, never to an error. Flags
 * match case-sensitively. For a single-value flag the first occurrence wins, while --rtltcp
 * collects every occurrence.
 */
#include "cli.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orbivane {
namespace {

// The program path sits at position 0 and takes part in every look-up.
Args with_program(Args rest) {
  // Prepends the path so each table row lists only the options under test.
  rest.insert(rest.begin(), "orbivane");
  return rest;
}

// An empty optional means the flag was absent or its value was rejected.
struct OptionsCase {
  Args args;
  std::optional<size_t> channel;
  std::optional<std::string> screenshot;
  std::optional<Place> loc;
  std::optional<uint8_t> lang;
  bool demo;
};

// The bracketed trace makes empty strings and stray spaces visible in a failure. The location is
// compared with EXPECT_DOUBLE_EQ because its numbers are parsed from text such as "-13.4e0".
void expect_options(const OptionsCase& c) {
  std::string line;
  for (const auto& a : c.args) line += "[" + a + "] ";
  SCOPED_TRACE(line);
  const Options o = parse_options(c.args);
  EXPECT_EQ(o.channel, c.channel);
  EXPECT_EQ(o.screenshot, c.screenshot);
  ASSERT_EQ(o.loc.has_value(), c.loc.has_value());
  if (c.loc) {
    EXPECT_DOUBLE_EQ(o.loc->at.lat, c.loc->at.lat);
    EXPECT_DOUBLE_EQ(o.loc->at.lon, c.loc->at.lon);
    EXPECT_EQ(o.loc->name, c.loc->name);
  }
  EXPECT_EQ(o.lang, c.lang);
  EXPECT_EQ(o.demo, c.demo);
}

// Shortens the tables; nullopt_t converts to every optional member.
const std::nullopt_t none = std::nullopt;

// For --lang, "de" gives 1 and "fr" gives 2, while an unknown, upper-case or empty value gives 0,
// not absent. Only a missing value leaves it absent. "--lang --demo" yields both lang 0 and demo,
// because a value that is itself a flag still counts as given.
TEST(ParseOptions, ValuesAndSilentFallbacks) {
  // --loc reads lat,lon plus an optional name after the second comma, which may itself hold
  // commas. So "52,5,13,4" gives 52, 5 and "13,4". Spaces, hex and non-finite or off-globe numbers
  // give no location. --channel takes unsigned decimals up to SIZE_MAX. Overflow, any minus sign
  // and trailing text are rejected.
  const OptionsCase cases[] = {
      {with_program({}), none, none, none, none, false},
      // --lang
      {with_program({"--lang"}), none, none, none, none, false},
      {with_program({"--lang", "de"}), none, none, none, 1, false},
      {with_program({"--lang", "fr"}), none, none, none, 2, false},
      {with_program({"--lang", "en"}), none, none, none, 0, false},
      {with_program({"--lang", "DE"}), none, none, none, 0, false},
      {with_program({"--lang", ""}), none, none, none, 0, false},
      {with_program({"--lang", "fr", "--lang", "de"}), none, none, none, 2, false},
      // --loc
      {with_program({"--loc", "52.5,13.4"}), none, none, Place{"", {52.5, 13.4}}, none, false},
      {with_program({"--loc", "52.5,13.4,Berlin, Mitte"}), none, none,
       Place{"Berlin, Mitte", {52.5, 13.4}}, none, false},
      {with_program({"--loc", "52.5,13.4,"}), none, none, Place{"", {52.5, 13.4}}, none, false},
      {with_program({"--loc", "+52.5,-13.4e0,a,b,c"}), none, none, Place{"a,b,c", {52.5, -13.4}},
       none, false},
      {with_program({"--loc", "-90,180"}), none, none, Place{"", {-90, 180}}, none, false},
      {with_program({"--loc", "52.5"}), none, none, none, none, false},
      {with_program({"--loc", "52.5;13.4"}), none, none, none, none, false},
      {with_program({"--loc", "52.5,"}), none, none, none, none, false},
      {with_program({"--loc", ",13.4"}), none, none, none, none, false},
      {with_program({"--loc", " 52.5,13.4"}), none, none, none, none, false},
      {with_program({"--loc", "52.5,13.4 "}), none, none, none, none, false},
      {with_program({"--loc", "52,5,13,4"}), none, none, Place{"13,4", {52, 5}}, none, false},
      {with_program({"--loc", "0x10,5"}), none, none, none, none, false},
      {with_program({"--loc"}), none, none, none, none, false},
      // Not on the globe or not a number at all: no location.
      {with_program({"--loc", "nan,13.4"}), none, none, none, none, false},
      {with_program({"--loc", "52.5,inf"}), none, none, none, none, false},
      {with_program({"--loc", "1e999,0"}), none, none, none, none, false},
      {with_program({"--loc", "90.5,0"}), none, none, none, none, false},
      {with_program({"--loc", "0,-180.01"}), none, none, none, none, false},
      // --channel
      {with_program({"--channel", "2"}), 2, none, none, none, false},
      {with_program({"--channel", "+2"}), 2, none, none, none, false},
      {with_program({"--channel", "007"}), 7, none, none, none, false},
      {with_program({"--channel", "9"}), 9, none, none, none, false},
      {with_program({"--channel", "18446744073709551615"}), SIZE_MAX, none, none, none, false},
      {with_program({"--channel", "18446744073709551616"}), none, none, none, none, false},
      {with_program({"--channel", "-1"}), none, none, none, none, false},
      {with_program({"--channel", "-0"}), none, none, none, none, false},
      {with_program({"--channel", "2a"}), none, none, none, none, false},
      {with_program({"--channel", "+"}), none, none, none, none, false},
      {with_program({"--channel", "++2"}), none, none, none, none, false},
      {with_program({"--channel", ""}), none, none, none, none, false},
      {with_program({"--channel", " 2"}), none, none, none, none, false},
      {with_program({"--channel"}), none, none, none, none, false},
      // --screenshot
      {with_program({"--screenshot", "out.png"}), none, "out.png", none, none, false},
      {with_program({"--screenshot", ""}), none, "", none, none, false},
      {with_program({"--screenshot"}), none, none, none, none, false},
      // --demo anywhere, and values that are themselves flags
      {with_program({"x", "--demo"}), none, none, none, none, true},
      {with_program({"--lang", "--demo"}), none, none, none, 0, true},
      {with_program({"--Demo", "--LANG", "de"}), none, none, none, none, false},
      {{"--demo"}, none, none, none, none, true},
      {{"--lang", "fr"}, none, none, none, 2, false},
      {with_program({"--demo", "--lang", "de", "--loc", "1,2,Here", "--channel", "1",
                     "--screenshot", "s.png"}),
       1, "s.png", Place{"Here", {1, 2}}, 1, true},
  };
  // The empty --screenshot value is kept as "", unlike the other flags, where an empty value is
  // rejected.
  for (const auto& c : cases) expect_options(c);
}

// Range is checked before rounding to one decimal, so 300.01 is rejected though it would round to
// 300.0. Inside ±300, 12.34 gives 12.3 and -12.35 gives -12.4.
TEST(ParseOptions, PpmInRangeRoundedOtherwiseAbsent) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"-26.0", -26.0}, {"+26", 26.0},    {"0", 0.0},      {"12.34", 12.3}, {"-12.35", -12.4},
      {"300", 300.0},   {"-300", -300.0}, {"1e2", 100.0},  {"300.01", none}, {"-300.5", none},
      {"nan", none},    {"inf", none},    {"-1e999", none}, {"", none},     {"26ppm", none},
      {" 26", none},    {"--demo", none},
  };
  for (const auto& [text, ppm] : cases) {
    EXPECT_EQ(parse_options({"orbivane", "--ppm", text}).ppm, ppm) << text;
  }
  // A missing value and a missing flag both leave ppm absent.
  EXPECT_EQ(parse_options({"orbivane", "--ppm"}).ppm, none);
  EXPECT_EQ(parse_options({"orbivane"}).ppm, none);
}

// Each --rtltcp takes the next argument whatever it is, so "--rtltcp --rtltcp a" yields "--rtltcp"
// and "a". A trailing --rtltcp with nothing after it adds nothing.
TEST(ParseOptions, EveryRtlTcpServerInOrder) {
  const struct {
    Args args;
    std::vector<std::string> servers;
  } cases[] = {
      {with_program({}), {}},
      {with_program({"--rtltcp"}), {}},
      {with_program({"--rtltcp", "10.0.0.2", "--demo", "--rtltcp", "[::1]:99"}),
       {"10.0.0.2", "[::1]:99"}},
      {with_program({"--rtltcp", "--rtltcp", "a"}), {"--rtltcp", "a"}},
      {{"--rtltcp", "b"}, {"b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_options(c.args).servers, c.servers);
}

// Needs lower-case x between two numbers; fractions are allowed. Any other form gives 940x710 for
// both sides. A negative width is clamped to 0 and huge finite values to 16384, but 1e39 exceeds
// the float range and falls back to the default.
TEST(ParseSize, WidthByHeightOrTheDefault) {
  struct Case {
    Args args;
    float width, height;
  } cases[] = {
      {with_program({}), 940, 710},
      {with_program({"--size", "1200x800"}), 1200, 800},
      {with_program({"--size", "1200.5x800.25"}), 1200.5f, 800.25f},
      {with_program({"--size", "100x100"}), 100, 100},  // the window applies its minimum
      {with_program({"--size", "1200X800"}), 940, 710},
      {with_program({"--size", "1200"}), 940, 710},
      {with_program({"--size", "x800"}), 940, 710},
      {with_program({"--size", "1200x"}), 940, 710},
      {with_program({"--size", "1200x800x2"}), 940, 710},
      {with_program({"--size"}), 940, 710},
      {with_program({"--size", "nanx800"}), 940, 710},
      {with_program({"--size", "1200xinf"}), 940, 710},
      {with_program({"--size", "1e39x800"}), 940, 710},
      {with_program({"--size", "-5x800"}), 0, 800},
      {with_program({"--size", "1e30x1e9"}), 16384, 16384},
      {with_program({"--size", "640x480", "--size", "1x1"}), 640, 480},
  };
  for (const auto& c : cases) {
    const WindowSize s = parse_size(c.args);
    // The last argument identifies the failing row.
    EXPECT_EQ(s.width, c.width) << c.args.back();
    EXPECT_EQ(s.height, c.height) << c.args.back();
  }
}

// Reads the number after --selftest and falls back to 1537.1 when it is missing, not a number, or
// not finite. 1e303 also falls back, while 1e3 gives 1000.
TEST(SelftestMhz, NumberAfterTheFlagOrTheDefault) {
  struct Case {
    Args args;
    double mhz;
  } cases[] = {
      {with_program({"--selftest"}), 1537.1},
      {with_program({"--selftest", "1541.45"}), 1541.45},
      {with_program({"--selftest", "--demo"}), 1537.1},
      {with_program({"--selftest", "abc"}), 1537.1},
      {with_program({"--selftest", "nan"}), 1537.1},
      {with_program({"--selftest", "-inf"}), 1537.1},
      {with_program({"--selftest", "1e303"}), 1537.1},
      {with_program({"--demo", "--selftest", "1e3"}), 1000.0},
  };
  for (const auto& c : cases) EXPECT_EQ(selftest_mhz(c.args), c.mhz) << c.args.back();
}

// Accepts exactly two numbers, with no name unlike --loc. The bounds ±90 and ±180 are inclusive.
// The first --pointing wins, so the later "x" is ignored.
TEST(ParsePointing, LatLonOnTheGlobeOnly) {
  struct Case {
    Args args;
    std::optional<std::pair<double, double>> at;
  } cases[] = {
      {with_program({"--pointing", "52.5,13.4"}), std::make_pair(52.5, 13.4)},
      {with_program({"--pointing", "-33.9,151.2", "--pointing", "x"}),
       std::make_pair(-33.9, 151.2)},
      {with_program({"--pointing", "90,-180"}), std::make_pair(90.0, -180.0)},
      {with_program({"--pointing"}), none},
      {with_program({"--pointing", ""}), none},
      {with_program({"--pointing", "52.5"}), none},
      {with_program({"--pointing", "52.5,13.4,Berlin"}), none},
      {with_program({"--pointing", "52.5;13.4"}), none},
      {with_program({"--pointing", "91,0"}), none},
      {with_program({"--pointing", "0,181"}), none},
      {with_program({"--pointing", "nan,0"}), none},
      {with_program({"--pointing", "0,-inf"}), none},
  };
  for (const auto& c : cases) {
    const auto loc = parse_pointing(c.args);
    ASSERT_EQ(loc.has_value(), c.at.has_value()) << c.args.back();
    if (loc) {
      EXPECT_EQ(loc->lat, c.at->first);
      EXPECT_EQ(loc->lon, c.at->second);
    }
  }
}

// --sdrplay-probe counts only directly after the program path, so it is ignored anywhere else and
// at position 0. Other flags count anywhere, even as another flag's value. --pointing selects its
// mode even without a valid value.
TEST(ChooseMode, HelpThenVersionThenProbeThenListThenSelftestThenPointingThenWindow) {
  struct Case {
    Args args;
    Mode mode;
  } cases[] = {
      {with_program({}), Mode::Window},
      {with_program({"--demo", "--lang", "de"}), Mode::Window},
      {with_program({"--sdrplay-probe"}), Mode::ProbeChild},
      {with_program({"--sdrplay-probe", "--list", "--selftest"}), Mode::ProbeChild},
      {with_program({"--demo", "--sdrplay-probe"}), Mode::Window},
      {with_program({"--list", "--sdrplay-probe"}), Mode::List},
      {{"--sdrplay-probe"}, Mode::Window},
      {with_program({"--selftest", "--list"}), Mode::List},
      {with_program({"--list", "--selftest"}), Mode::List},
      {with_program({"--pointing", "1,2", "--list"}), Mode::List},
      {with_program({"--pointing", "1,2", "--selftest"}), Mode::SelfTest},
      {with_program({"--demo", "--selftest"}), Mode::SelfTest},
      {with_program({"--pointing", "1,2"}), Mode::Pointing},
      {with_program({"--pointing"}), Mode::Pointing},
      {with_program({"--LIST", "-list", "list"}), Mode::Window},
      {{"--list"}, Mode::List},
      // A flag given as another flag's value still counts as given.
      {with_program({"--screenshot", "--list"}), Mode::List},
      {with_program({"--help"}), Mode::Help},
      {with_program({"-h"}), Mode::Help},
      {with_program({"--sdrplay-probe", "--help"}), Mode::Help},
      {with_program({"--list", "--selftest", "--pointing", "1,2", "--version", "-h"}), Mode::Help},
      {with_program({"--version", "--help"}), Mode::Help},
      {with_program({"--version"}), Mode::Version},
      {with_program({"--sdrplay-probe", "--version"}), Mode::Version},
      {with_program({"--list", "--selftest", "--version"}), Mode::Version},
      {with_program({"--HELP", "-help", "--h", "-H", "--Version", "-v"}), Mode::Window},
  };
  // The whole argument list is printed because several rows end in the same flag.
  for (const auto& c : cases) EXPECT_EQ(choose_mode(c.args), c.mode) << ::testing::PrintToString(c.args);
}

}  // namespace
}  // namespace orbivane
