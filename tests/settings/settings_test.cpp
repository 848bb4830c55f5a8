/*
 * Tests the settings layer. parse_settings() reads a JSON text over a given base and accepts it
 * all or nothing. settings_text() writes a fixed byte-exact layout that parse_settings() reads
 * back unchanged. normalised() applies command-line Options and then clamps values to their
 * limits. SettingsFile loads and stores the file on disk, leaves no temporary file, keeps an
 * unparsable file once as .bak and writes through symbolic links. Locale helpers choose the
 * default language and settings_file() places the file in the config folder; most tables compare
 * Settings through their written text.
 */
#include "settings/settings.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace orbivane {
namespace {
namespace fs = std::filesystem;

// Defaults without the locale, so that tables do not depend on the machine.
Settings base() { return Settings{}; }

// Applies change to a fresh default copy, so each row names only the fields that differ from the
// defaults.
Settings with(const std::function<void(Settings&)>& change) {
  Settings s = base();
  change(s);
  return s;
}

// Comparing written text shows a readable difference on failure and covers every field
// settings_text writes.
std::string describe(const Settings& s) { return settings_text(s); }

struct ParseCase {
  const char* name;
  std::string text;
  std::optional<Settings> expected;  // nothing: the whole text is rejected
};

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, GivesTheExpectedSettingsOrRejectsTheWholeText) {
  const ParseCase& c = GetParam();
  // Fields absent from the text keep base()'s values.
  const std::optional<Settings> got = parse_settings(c.text, base());
  // Checked first: a text that should be rejected must not yield any Settings at all, not even a
  // partly filled one.
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
  if (got) {
    EXPECT_EQ(describe(*got), describe(*c.expected));
  }
}

// Follows settings_text's layout exactly: two-space indent, fields in a fixed order, map keys
// sorted by bytes and no final newline. It serves both as parser input and as the expected writer
// output.
const std::string EXAMPLE =
    "{\n"
    "  \"lang\": 1,\n"
    "  \"has_loc\": true,\n"
    "  \"lat\": 53.55,\n"
    "  \"lon\": 9.99,\n"
    "  \"place\": \"Hamburg\",\n"
    "  \"channel\": 0,\n"
    "  \"tone\": true,\n"
    "  \"bias\": false,\n"
    "  \"zoom\": 17,\n"
    "  \"device\": \"\",\n"
    "  \"gains\": {\n"
    "    \"RTL-SDR\": 28\n"
    "  },\n"
    "  \"ppm\": {\n"
    "    \"00000001/0\": -26.0,\n"
    "    \"1000/0\": 0.3\n"
    "  }\n"
    "}";

// Only language, location, place, one gain and two corrections are set. The channel 0, tone on,
// bias off, zoom 17 and empty device in EXAMPLE are therefore the defaults.
Settings example_settings() {
  return with([](Settings& s) {
    s.lang = 1;
    s.has_loc = true;
    s.lat = 53.55;
    s.lon = 9.99;
    s.place = "Hamburg";
    s.gains["RTL-SDR"] = 28;
    s.ppm = {{"00000001/0", -26.0}, {"1000/0", 0.3}};
  });
}

// An empty optional marks rows whose whole text must be rejected.
const std::optional<Settings> REJECTED;

// The loader checks only the ranges of the field types. Zoom 25, channel 7 and lang 255 pass and
// wait for normalised(), while zoom 300 and lang 256 fall outside their types and gains must fit
// 32 bits. Integer fields refuse fractions and exponents even for whole values (5.0, 1e1). Float
// fields accept integers and numbers beyond 64 bits but not beyond the double range (1e400). Any
// duplicate known key, wrong type, null or bad UTF-8 rejects everything, while unknown keys of any
// shape, duplicates included, are skipped.
INSTANTIATE_TEST_SUITE_P(
    Settings, ParseTable,
    testing::Values(
        ParseCase{"empty_object", "{}", base()},
        ParseCase{"example", EXAMPLE, example_settings()},
        // Files written before the correction existed.
        ParseCase{"without_ppm", EXAMPLE.substr(0, EXAMPLE.find(",\n  \"ppm\"")) + "\n}",
                  with([](Settings& s) {
                    // The full example minus its corrections, matching the text cut just before
                    // its ppm key.
                    s = example_settings();
                    s.ppm.clear();
                  })},
        ParseCase{"ppm_integers_and_out_of_range_kept_for_normalising",
                  R"({"ppm":{"a":-26,"b":1000,"c":0.123456,"d":-1e300,"e":18446744073709551615}})",
                  with([](Settings& s) {
                    // Corrections are stored as read, integers and extremes included; the largest
                    // 64-bit word becomes its nearest double, and clamping is left to
                    // normalised().
                    s.ppm = {{"a", -26}, {"b", 1000}, {"c", 0.123456}, {"d", -1e300},
                             {"e", 18446744073709551615.0}};
                  })},
        ParseCase{"surrounding_whitespace", " \n\t{}\r\n ", base()},
        ParseCase{"every_field_differs_from_default",
                  R"({"lang":2,"has_loc":true,"lat":-33.5,"lon":151,"place":"Sydney",)"
                  R"("channel":1,"tone":false,"bias":true,"zoom":9,"device":"rtl:00000001",)"
                  R"("gains":{"Airspy R2/Mini":-3,"SDRplay RSP":0}})",
                  with([](Settings& s) {
                    // Every field differs from its default, so any field the parser skipped would
                    // show up in the comparison.
                    s.lang = 2; s.has_loc = true; s.lat = -33.5; s.lon = 151; s.place = "Sydney";
                    s.channel = 1; s.tone = false; s.bias = true; s.zoom = 9;
                    s.device = "rtl:00000001"; s.gains = {{"Airspy R2/Mini", -3}, {"SDRplay RSP", 0}};
                  })},
        ParseCase{"servers", R"({"servers":["10.0.0.2:1234","[::1]"]})",
                  with([](Settings& s) { s.servers = {"10.0.0.2:1234", "[::1]"}; })},
        ParseCase{"servers_empty", R"({"servers":[]})", base()},
        ParseCase{"servers_twice", R"({"servers":[],"servers":[]})", REJECTED},
        ParseCase{"servers_as_text", R"({"servers":"10.0.0.2"})", REJECTED},
        ParseCase{"server_as_number", R"({"servers":[1234]})", REJECTED},
        ParseCase{"server_null", R"({"servers":[null]})", REJECTED},
        ParseCase{"servers_nested", R"({"servers":[["a"]]})", REJECTED},
        ParseCase{"server_as_object", R"({"servers":[{"host":"a"}]})", REJECTED},
        // Limits are applied later, by normalisation, not by the loader.
        ParseCase{"zoom_out_of_map_range_but_in_type", R"({"zoom":25})",
                  with([](Settings& s) { s.zoom = 25; })},
        ParseCase{"channel_beyond_table", R"({"channel":7})", with([](Settings& s) { s.channel = 7; })},
        ParseCase{"channel_largest_word", R"({"channel":18446744073709551615})",
                  with([](Settings& s) { s.channel = 18446744073709551615u; })},
        ParseCase{"lang_255", R"({"lang":255})", with([](Settings& s) { s.lang = 255; })},
        ParseCase{"minus_zero_is_zero", R"({"zoom":-0})", with([](Settings& s) { s.zoom = 0; })},
        // Files written before the exponent lost its sign and leading zero.
        ParseCase{"exponent_with_sign_and_leading_zero", R"({"lat":1e-05,"lon":1E+16})",
                  with([](Settings& s) { s.lat = 1e-5; s.lon = 1e16; })},
        ParseCase{"integer_lat_lon", R"({"lat":-90,"lon":180})",
                  with([](Settings& s) { s.lat = -90; s.lon = 180; })},
        ParseCase{"lat_beyond_64_bits_reads_as_float", R"({"lat":100000000000000000000})",
                  with([](Settings& s) { s.lat = 1e20; })},
        ParseCase{"gain_limits", R"({"gains":{"a":2147483647,"b":-2147483648}})",
                  with([](Settings& s) { s.gains = {{"a", 2147483647}, {"b", -2147483647 - 1}}; })},
        ParseCase{"escaped_and_unicode_text", R"({"place":"Saint-\u00c9tienne \"1\"\n","device":"Z\u00fcrich ü"})",
                  with([](Settings& s) {
                    s.place = "Saint-\xC3\x89tienne \"1\"\n";
                    // The escape and the raw character in device must give the same bytes.
                    s.device = "Z\xC3\xBCrich \xC3\xBC";
                  })},
        ParseCase{"unknown_keys_of_any_value_are_skipped",
                  R"({"extra":[1,{"lat":5,"lat":6},null],"zoom":5,"other":null,"x":{"y":[[]]},"extra":true})",
                  with([](Settings& s) { s.zoom = 5; })},
        ParseCase{"unknown_key_named_like_a_field_inside_gains_object",
                  R"({"gains":{"zoom":4}})", with([](Settings& s) { s.gains = {{"zoom", 4}}; })},

        ParseCase{"empty_text", "", REJECTED},
        ParseCase{"only_whitespace", "  \n", REJECTED},
        ParseCase{"top_level_array", "[]", REJECTED},
        ParseCase{"top_level_number", "17", REJECTED},
        ParseCase{"top_level_null", "null", REJECTED},
        ParseCase{"trailing_text", "{} x", REJECTED},
        ParseCase{"second_object", "{}{}", REJECTED},
        ParseCase{"truncated", "{\n  \"lang\": 1,\n  \"has_", REJECTED},
        ParseCase{"trailing_comma", R"({"zoom":5,})", REJECTED},
        ParseCase{"comment", "{} // note", REJECTED},
        ParseCase{"single_quotes", "{'zoom':5}", REJECTED},
        ParseCase{"key_twice", R"({"lat":1,"lat":1})", REJECTED},
        ParseCase{"gains_twice", R"({"gains":{},"gains":{}})", REJECTED},
        ParseCase{"tone_as_string", R"({"tone":"true"})", REJECTED},
        ParseCase{"has_loc_as_number", R"({"has_loc":1})", REJECTED},
        ParseCase{"place_as_number", R"({"place":5})", REJECTED},
        ParseCase{"lat_as_string", R"({"lat":"53.5"})", REJECTED},
        ParseCase{"lat_overflows_double", R"({"lat":1e400})", REJECTED},
        ParseCase{"null_lat", R"({"lat":null})", REJECTED},
        ParseCase{"null_place", R"({"place":null})", REJECTED},
        ParseCase{"null_gains", R"({"gains":null})", REJECTED},
        ParseCase{"zoom_300", R"({"zoom":300})", REJECTED},
        ParseCase{"lang_256", R"({"lang":256})", REJECTED},
        ParseCase{"zoom_as_float", R"({"zoom":5.0})", REJECTED},
        ParseCase{"zoom_with_exponent", R"({"zoom":1e1})", REJECTED},
        ParseCase{"channel_negative", R"({"channel":-1})", REJECTED},
        ParseCase{"channel_fraction", R"({"channel":1.5})", REJECTED},
        ParseCase{"channel_beyond_64_bits", R"({"channel":18446744073709551616})", REJECTED},
        ParseCase{"gains_as_array", R"({"gains":[1]})", REJECTED},
        ParseCase{"gain_as_string", R"({"gains":{"RTL-SDR":"28"}})", REJECTED},
        ParseCase{"gain_as_float", R"({"gains":{"RTL-SDR":2.5}})", REJECTED},
        ParseCase{"gain_above_32_bits", R"({"gains":{"RTL-SDR":2147483648}})", REJECTED},
        ParseCase{"gain_below_32_bits", R"({"gains":{"RTL-SDR":-2147483649}})", REJECTED},
        ParseCase{"gain_nested", R"({"gains":{"RTL-SDR":{}}})", REJECTED},
        ParseCase{"ppm_twice", R"({"ppm":{},"ppm":{}})", REJECTED},
        ParseCase{"ppm_as_number", R"({"ppm":-26.0})", REJECTED},
        ParseCase{"ppm_as_array", R"({"ppm":[1]})", REJECTED},
        ParseCase{"null_ppm", R"({"ppm":null})", REJECTED},
        ParseCase{"ppm_value_as_string", R"({"ppm":{"a":"-26"}})", REJECTED},
        ParseCase{"ppm_value_as_bool", R"({"ppm":{"a":true}})", REJECTED},
        ParseCase{"ppm_value_null", R"({"ppm":{"a":null}})", REJECTED},
        ParseCase{"ppm_value_nested", R"({"ppm":{"a":{}}})", REJECTED},
        ParseCase{"ppm_overflows_double", R"({"ppm":{"a":1e400}})", REJECTED},
        ParseCase{"one_bad_field_rejects_the_good_ones", R"({"zoom":5,"tone":"no"})", REJECTED},
        ParseCase{"invalid_utf8_in_place", "{\"place\":\"\xC3\x28\"}", REJECTED},
        ParseCase{"invalid_utf8_in_unknown_key", "{\"x\":\"\xFF\"}", REJECTED},
        ParseCase{"lone_surrogate_escape", R"({"place":"\ud800"})", REJECTED},
        ParseCase{"raw_control_character_in_text", "{\"place\":\"a\x01\"}", REJECTED}),
    [](const testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

// With the fixed seed the random texts are the same on every run, and none forms a valid object,
// so each of the 100 texts, from 1 to 100000 bytes, must be rejected.
TEST(SettingsParse, SurvivesHostileInput) {
  std::mt19937 rng(7);
  for (size_t size : {1u, 2u, 17u, 1000u, 100000u}) {
    for (int round = 0; round < 20; ++round) {
      std::string text(size, '\0');
      // The conversion keeps the low 8 bits of each 32-bit draw, so every byte value, NUL
      // included, can occur.
      for (char& c : text) c = static_cast<char>(rng());
      EXPECT_FALSE(parse_settings(text, base()).has_value());
    }
  }
  // Deep nesting under a skipped key: parsed without recursion, the other
  // values still count; unbalanced, the whole text is rejected.
  const size_t depth = 1000000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  // zoom comes before the deep value and still counts once the million nested arrays are skipped
  // and the object closes.
  auto got = parse_settings(R"({"zoom":5,"deep":)" + deep + "}", base());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->zoom, 5);
  // Unclosed braces or brackets reach the end of the text still nested, which rejects everything,
  // zoom included.
  EXPECT_FALSE(parse_settings(R"({"zoom":5,"deep":)" + std::string(depth, '{'), base()));
  EXPECT_FALSE(parse_settings(R"({"zoom":5,"deep":)" + std::string(depth, '['), base()));
}

// Together with the parse row named example, this fixes both directions of the same text.
TEST(SettingsText, ExampleIsByteExact) { EXPECT_EQ(settings_text(example_settings()), EXAMPLE); }

// An empty map is written inline as {} on its key's line. A non-empty gains map is sorted by key
// bytes, so the two-byte non-ASCII key sorts after every ASCII key.
TEST(SettingsText, GainsInByteOrderAndEmptyMapOnItsKeyLine) {
  Settings s = base();
  const std::string text = settings_text(s);
  const std::string tail =
      "  \"device\": \"\",\n  \"gains\": {},\n  \"ppm\": {}\n}";  // no final newline
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  s.gains = {{"SDRplay RSP", 3}, {"RTL-SDR", 28}, {"Airspy R2/Mini", -1}, {"\xC3\xA9", 1}};
  const std::string with_gains = settings_text(s);
  EXPECT_EQ(with_gains.substr(with_gains.find("  \"gains\"")),
            "  \"gains\": {\n"
            "    \"Airspy R2/Mini\": -1,\n"
            "    \"RTL-SDR\": 28,\n"
            "    \"SDRplay RSP\": 3,\n"
            "    \"\xC3\xA9\": 1\n"
            "  },\n"
            "  \"ppm\": {}\n"
            "}");
}

// servers is written after ppm only when the list is not empty, since the default text ends at
// ppm. It holds one string per line, escaped like any other text, and reading the text back must
// give equal Settings.
TEST(SettingsText, ServersLastOnePerLineAndReadBack) {
  Settings s = base();
  s.servers = {"roof-pi:1234", "[::1]:99", "a\"b"};
  const std::string text = settings_text(s);
  EXPECT_EQ(text.substr(text.find("  \"gains\"")),
            "  \"gains\": {},\n"
            "  \"ppm\": {},\n"
            "  \"servers\": [\n"
            "    \"roof-pi:1234\",\n"
            "    \"[::1]:99\",\n"
            "    \"a\\\"b\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(parse_settings(text, base()), s);
}

struct FloatCase {
  double value;
  const char* text;
};

// Each number is written with the fewest digits that read back to the same double. From 1e-5 to
// below 1e16 it is a plain decimal that always has a point, so 1e15 becomes 1000000000000000.0.
// Outside that range one digit leads, a zero fraction is dropped and the exponent has no plus sign
// or leading zeros.
TEST(SettingsText, FloatsShortestWithFractionOrExponent) {
  const FloatCase cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {53.55, "53.55"},
      {9.99, "9.99"},
      {-180.0, "-180.0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      // Plain decimals from 1e-5 to below 1e16.
      {1e-5, "0.00001"},
      {-1.5e-5, "-0.000015"},
      {0.000123, "0.000123"},
      {1e15, "1000000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      // Beyond them one digit before the point and a bare exponent.
      {1e-6, "1e-6"},
      {-1.5e-7, "-1.5e-7"},
      {1e16, "1e16"},
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {1e20, "1e20"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {-1.7976931348623157e308, "-1.7976931348623157e308"},
  };
  for (const FloatCase& c : cases) {
    Settings s = base();
    s.lat = c.value;
    const std::string text = settings_text(s);
    EXPECT_NE(text.find(std::string("\"lat\": ") + c.text + ",\n"), std::string::npos)
        << c.text << " in " << text;
    auto back = parse_settings(text, base());
    ASSERT_TRUE(back.has_value()) << text;
    // signbit tells -0.0 from 0.0, which == cannot.
    EXPECT_EQ(std::signbit(back->lat), std::signbit(c.value));
    EXPECT_EQ(back->lat, c.value);
  }
}

struct StringCase {
  std::string value;
  std::string json;
};

TEST(SettingsText, EscapesOnlyQuoteBackslashAndControlCharacters) {
  const StringCase cases[] = {
      {"Hamburg", "\"Hamburg\""},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"Saint-\xC3\x89tienne \xE2\x82\xAC \xF0\x9F\x93\x8D", "\"Saint-\xC3\x89tienne \xE2\x82\xAC \xF0\x9F\x93\x8D\""},
      // Invalid UTF-8 would make the file unreadable: each bad byte becomes U+FFFD.
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // encoded surrogate
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
  };
  for (const StringCase& c : cases) {
    Settings s = base();
    s.place = c.value;
    // Both text fields get the same value, so both must go through the same escaping.
    s.device = c.value;
    const std::string text = settings_text(s);
    EXPECT_NE(text.find("  \"place\": " + c.json + ",\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  \"device\": " + c.json + ",\n"), std::string::npos) << text;
    EXPECT_TRUE(parse_settings(text, base()).has_value()) << text;
  }
}

// The third case pushes every field to an extreme: the largest channel, lang 255, the smallest and
// largest gains, an empty map key, and an embedded NUL and newline in the text fields.
TEST(SettingsText, RoundTrips) {
  const Settings cases[] = {
      base(),
      example_settings(),
      with([](Settings& s) {
        s.lang = 255; s.has_loc = true; s.lat = -89.999999999999; s.lon = 1e-300;
        s.place = std::string("Quote \" back \\ nul ") + '\0' + " tab \t \xC3\xA9";
        s.channel = 18446744073709551615u; s.tone = false; s.bias = true; s.zoom = 0;
        s.device = "sdrplay:1234\n"; s.gains = {{"", -2147483647 - 1}, {"RTL-SDR", 2147483647}};
        s.ppm = {{"", -300.0}, {"rtl:1", 0.1}, {"x", 123.4}, {"y", 1e-300}};
      }),
  };
  for (const Settings& s : cases) {
    // Every field is written, so the starting values, here the locale defaults, must not affect
    // the result.
    auto back = parse_settings(settings_text(s), Settings::defaults());
    ASSERT_TRUE(back.has_value()) << settings_text(s);
    EXPECT_TRUE(*back == s) << settings_text(*back);
  }
}

// Only the first two letters count, in any case: de gives 1, fr gives 2, and anything else,
// including one letter or an empty id, gives 0.
TEST(SettingsLocale, LanguageFromLocaleIdentifier) {
  const std::pair<const char*, uint8_t> cases[] = {
      {"", 0},          {"d", 0},        {"de", 1},  {"DE", 1},        {"de_DE.UTF-8", 1},
      {"De-AT", 1},     {"fr_FR.UTF-8", 2}, {"FR", 2}, {"fr_CA", 2},     {"en_GB.UTF-8", 0},
      {"C.UTF-8", 0},   {"POSIX", 0},    {"dk", 0},  {"f", 0},         {"es_ES", 0},
  };
  for (const auto& [id, lang] : cases) EXPECT_EQ(lang_from_locale(id), lang) << id;
}

// Each step sets a variable of higher priority, LANG, then LC_MESSAGES, then LC_ALL, and the
// language follows the newest one. With LC_ALL=C, defaults() equals a plain Settings with lang 0,
// so lang is the only field the environment changed here.
TEST(SettingsLocale, DefaultsFollowTheEnvironment) {
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(Settings::defaults().lang, 1);
  setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
  EXPECT_EQ(Settings::defaults().lang, 2);
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(Settings::defaults().lang, 0);
  Settings expected;
  expected.lang = 0;
  EXPECT_TRUE(Settings::defaults() == expected);
}

struct NormaliseCase {
  const char* name;
  Settings loaded;
  Options options;
  Settings expected;
};

TEST(SettingsNormalise, AppliesOverridesThenLimits) {
  // The chooser given to normalised() answers 2 north of the equator and east of 100°, else 1, so
  // the location row must land on channel 2.
  const auto best = [](double lat, double lon) -> size_t { return lat > 0 && lon > 100 ? 2 : 1; };
  Options lang_de;
  lang_de.lang = 1;
  Options loc_east;
  loc_east.loc = Place{"East", {10.0, 120.0}};
  Options loc_and_channel = loc_east;
  loc_and_channel.channel = 0;
  Options channel_9;
  channel_9.channel = 9;
  Options screenshot;
  screenshot.screenshot = "shot.png";

  // Zoom is clamped to 3..19 and channel to the last index 2. A location override sets has_loc,
  // the coordinates and the place, and the chooser picks the channel unless a channel override is
  // also given. Corrections are clamped to ±300 and rounded to one decimal: 300.04 gives 300,
  // -26.049 gives -26.0 and 0.05 gives 0.1. -0.04 must become +0, because the text comparison
  // would tell -0.0 apart.
  const NormaliseCase cases[] = {
      {"nothing_to_do", base(), {}, base()},
      {"zoom_25_becomes_19", with([](Settings& s) { s.zoom = 25; }), {}, with([](Settings& s) { s.zoom = 19; })},
      {"zoom_1_becomes_3", with([](Settings& s) { s.zoom = 1; }), {}, with([](Settings& s) { s.zoom = 3; })},
      {"zoom_limits_kept", with([](Settings& s) { s.zoom = 3; }), {}, with([](Settings& s) { s.zoom = 3; })},
      {"channel_7_becomes_2", with([](Settings& s) { s.channel = 7; }), {}, with([](Settings& s) { s.channel = 2; })},
      {"language_override", with([](Settings& s) { s.lang = 2; }), lang_de, with([](Settings& s) { s.lang = 1; })},
      {"location_override_picks_channel", with([](Settings& s) { s.place = "Old"; s.lat = 1; }), loc_east,
       with([](Settings& s) { s.has_loc = true; s.lat = 10; s.lon = 120; s.place = "East"; s.channel = 2; })},
      {"channel_override_wins_over_location", base(), loc_and_channel,
       with([](Settings& s) { s.has_loc = true; s.lat = 10; s.lon = 120; s.place = "East"; s.channel = 0; })},
      {"channel_override_limited", base(), channel_9, with([](Settings& s) { s.channel = 2; })},
      {"screenshot_changes_nothing", base(), screenshot, base()},
      {"corrections_limited_and_rounded",
       with([](Settings& s) { s.ppm = {{"a", 300.04}, {"b", -1e300}, {"c", -26.049}, {"d", 0.05}, {"e", -0.04}}; }),
       {}, with([](Settings& s) { s.ppm = {{"a", 300}, {"b", -300}, {"c", -26.0}, {"d", 0.1}, {"e", 0}}; })},
  };
  for (const NormaliseCase& c : cases) {
    EXPECT_EQ(describe(normalised(c.loaded, c.options, best)), describe(c.expected)) << c.name;
  }
}

// A location, a language or a screenshot each ask not to store; a channel or demo alone does not.
// An empty Place and language 0 still count, because only the presence of the option matters.
TEST(SettingsNormalise, NoStoreWhenLocationLanguageOrScreenshotGiven) {
  Options o;
  EXPECT_FALSE(no_store_requested(o));
  o.channel = 1;
  o.demo = true;
  EXPECT_FALSE(no_store_requested(o));
  Options a = o, b = o, c = o;
  a.loc = Place{};
  b.lang = 0;
  c.screenshot = "x.png";
  EXPECT_TRUE(no_store_requested(a));
  EXPECT_TRUE(no_store_requested(b));
  EXPECT_TRUE(no_store_requested(c));
}

// A fresh folder per test; the settings file lives two levels below it so
// that storing has to create folders.
class SettingsFileTest : public testing::Test {
 protected:
  // Each test gets its own folder named after it under the build tree, cleared first so leftovers
  // cannot change the result. LC_ALL=fr_FR makes the locale defaults French, which is why a
  // missing file loads lang 2.
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(ORBIVANE_BINARY_DIR) / "test-home" / "settings-file" / info->name();
    fs::remove_all(root_);
    fs::create_directories(root_);
    path_ = root_ / "config" / "Orbivane" / "settings.json";
    setenv("LC_ALL", "fr_FR", 1);
  }
  // Removes the folder after every test, whether or not it passed.
  void TearDown() override { fs::remove_all(root_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Creates the folder levels first, because tests write the file before any SettingsFile exists.
  void write(const std::string& text) {
    fs::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << text;
  }
  // Counts the entries beside the settings file, so any leftover temporary or backup file raises
  // the count above 1.
  size_t files_in_folder() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(path_.parent_path())) n += e.exists() ? 1 : 0;
    return n;
  }

  fs::path root_;
  fs::path path_;
};

// Loading a missing file returns the locale defaults and creates nothing; the first store creates
// both folder levels and the file.
TEST_F(SettingsFileTest, MissingFileGivesLocaleDefaultsAndStoreCreatesIt) {
  SettingsFile file(path_);
  const Settings loaded = file.load();
  EXPECT_EQ(loaded.lang, 2);
  EXPECT_TRUE(loaded == Settings::defaults());
  EXPECT_FALSE(fs::exists(path_));

  EXPECT_TRUE(file.store(example_settings(), false));
  EXPECT_EQ(read(path_), EXAMPLE);
  EXPECT_EQ(files_in_folder(), 1u);  // no temporary file left behind
  EXPECT_TRUE(SettingsFile(path_).load() == example_settings());
}

TEST_F(SettingsFileTest, NoStoreLeavesTheFileAlone) {
  write("{\"zoom\": 4}");
  SettingsFile file(path_);
  EXPECT_EQ(file.load().zoom, 4);
  // With its second argument true, store writes nothing and returns false, even though the
  // settings differ from the file.
  EXPECT_FALSE(file.store(example_settings(), true));
  EXPECT_EQ(read(path_), "{\"zoom\": 4}");
}

// A file that fails to parse loads as defaults. The first store keeps its text in
// settings.json.bak before writing, and later stores leave that backup untouched.
TEST_F(SettingsFileTest, InvalidFileIsKeptOnceBeforeItIsReplaced) {
  const std::string typo = "{\"zoom\": 5, \"tone\": tru}";
  write(typo);
  SettingsFile file(path_);
  EXPECT_TRUE(file.load() == Settings::defaults());
  EXPECT_EQ(read(path_), typo);  // loading never writes

  EXPECT_TRUE(file.store(example_settings(), false));
  fs::path backup = path_;
  backup += ".bak";
  EXPECT_EQ(read(backup), typo);
  EXPECT_EQ(read(path_), EXAMPLE);

  Settings changed = example_settings();
  changed.zoom = 12;
  EXPECT_TRUE(file.store(changed, false));
  EXPECT_EQ(read(backup), typo);  // the good file is not moved over the kept one
  EXPECT_TRUE(SettingsFile(path_).load() == changed);
}

// A file that parsed is replaced without a backup, so the folder still holds one entry.
TEST_F(SettingsFileTest, ValidFileLeavesNoBackup) {
  write(EXAMPLE);
  SettingsFile file(path_);
  EXPECT_TRUE(file.load() == example_settings());
  EXPECT_TRUE(file.store(base(), false));
  EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(SettingsFileTest, InterruptedWriteLeavesTheOldFileIntact) {
  write(EXAMPLE);
  SettingsFile file(path_);
  ASSERT_TRUE(file.load() == example_settings());

  // A full disk partway through: writes beyond 40 bytes fail with EFBIG.
  rlimit old{};
  // RLIMIT_FSIZE of 40 bytes makes any write past that size fail with EFBIG. SIGXFSZ, which the
  // kernel raises at the same moment and which ends the process by default, is ignored while the
  // limit holds.
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 40;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Settings changed = example_settings();
  changed.place = "Bremen";
  const bool stored = file.store(changed, false);
  // The limit and the handler are restored before any check runs, so no later test inherits them.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  // The failed store reports false, leaves EXAMPLE in place and leaves no partial file beside it.
  EXPECT_FALSE(stored);
  EXPECT_EQ(read(path_), EXAMPLE);
  EXPECT_EQ(files_in_folder(), 1u);
  EXPECT_TRUE(file.store(changed, false));  // the next store tries again
  EXPECT_TRUE(SettingsFile(path_).load() == changed);
}

TEST_F(SettingsFileTest, ReplacementKeepsThePermissionsOfTheOldFile) {
  write("{}");
  // Owner read and write only: the replacement file must keep this mode. The mask with perms::all
  // drops bits outside the permission bits.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
  SettingsFile file(path_);
  file.load();
  EXPECT_TRUE(file.store(example_settings(), false));
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// The settings path is a link to a file in another folder. Storing must write through to that
// target and leave the link itself in place.
TEST_F(SettingsFileTest, SymbolicLinkIsKeptAndItsTargetWritten) {
  const fs::path real = root_ / "dotfiles" / "orbivane.json";
  fs::create_directories(real.parent_path());
  std::ofstream(real) << "{}";
  fs::create_directories(path_.parent_path());
  fs::create_symlink(real, path_);

  SettingsFile file(path_);
  file.load();
  EXPECT_TRUE(file.store(example_settings(), false));
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(read(real), EXAMPLE);
}

// Loading is single-threaded: the thread checker would only make the huge
// file slow (minutes), so it reads a smaller one there.
#if defined(__SANITIZE_THREAD__)
constexpr size_t HUGE_FILE_BYTES = size_t{8} << 20;
#else
// 100 shifted left by 20: 100 × 1,048,576 bytes.
constexpr size_t HUGE_FILE_BYTES = size_t{100} << 20;
#endif

// A long string under an unknown key must be skipped with no size cap, so the zoom after it still
// loads. The same amount of plain junk falls back to the defaults.
TEST_F(SettingsFileTest, HugeFileLoadsTheValuesItHolds) {
  // A long text under an unknown key, then a real value.
  write("{\"big\": \"" + std::string(HUGE_FILE_BYTES, 'a') + "\", \"zoom\": 6}");
  EXPECT_EQ(SettingsFile(path_).load().zoom, 6);

  write(std::string(HUGE_FILE_BYTES, 'x'));
  EXPECT_TRUE(SettingsFile(path_).load() == Settings::defaults());
}

// A folder at the file's path loads as defaults, and store fails without renaming the folder to
// .bak, unlike an unparsable file.
TEST_F(SettingsFileTest, FolderInPlaceOfTheFileGivesDefaultsAndIsNotMoved) {
  fs::create_directories(path_);
  SettingsFile file(path_);
  EXPECT_TRUE(file.load() == Settings::defaults());
  EXPECT_FALSE(file.store(example_settings(), false));
  EXPECT_TRUE(fs::is_directory(path_));
  fs::path backup = path_;
  backup += ".bak";
  EXPECT_FALSE(fs::exists(backup));
}

// XDG_CONFIG_HOME is used when set; otherwise the file lives under $HOME/.config. With neither
// set, the path is still absolute and ends in the same folder and file names.
TEST(SettingsFilePath, FollowsTheConfigFolder) {
  setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  EXPECT_EQ(settings_file(), fs::path("/somewhere/config/Orbivane/settings.json"));
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/user", 1);
  EXPECT_EQ(settings_file(), fs::path("/home/user/.config/Orbivane/settings.json"));
  unsetenv("HOME");
  EXPECT_EQ(settings_file().filename(), "settings.json");
  EXPECT_EQ(settings_file().parent_path().filename(), "Orbivane");
  EXPECT_TRUE(settings_file().is_absolute());
}

}  // namespace
}  // namespace orbivane
