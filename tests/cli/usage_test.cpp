/*
 * Checks the command-line helpers: which words count as unknown switches, and how the warning for
 * one reads in each language. Checks the help text in each language, and that the hand-written
 * README and manual page name every switch from known_switches(). The help checks parse the text
 * back into entry heads and line widths rather than comparing it whole. Wording can then change as
 * long as those structural rules still hold.
 */
#include "usage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orbivane {
namespace {

// Adds the program name in front, where unknown_switches never reports it.
Args with_program(Args rest) {
  rest.insert(rest.begin(), "orbivane");
  return rest;
}

TEST(UnknownSwitches, OnlyDoubleDashWordsThatAreNoSwitch) {
  struct Case {
    Args args;
    std::vector<std::string> unknown;
  } cases[] = {
      {with_program({}), {}},
      {with_program({"--selftset"}), {"--selftset"}},
      {with_program({"--demo", "--lang", "de", "--loc", "1,2", "--channel", "1", "--ppm", "-26.0",
                     "--rtltcp", "h:1", "--rtltcp", "h:2", "--size", "1x2", "--screenshot",
                     "a.png"}),
       {}},
      {with_program(
           {"--help", "-h", "--version", "--list", "--selftest", "1537", "--pointing", "1,2"}),
       {}},
      // Single-dash and plain words stay ignored, as they always were.
      {with_program({"-x", "-demo", "list", "-",
                     "\xe2\x80\x94"
                     "demo"}),
       {}},
      // Matched whole and case-sensitively, like the switches themselves.
      {with_program({"--", "--Demo", "--demo=1", "--list", "--help2"}),
       {"--", "--Demo", "--demo=1", "--help2"}},
      // The internal probe switch is known anywhere, the program path is no switch.
      {with_program({"--list", "--sdrplay-probe"}), {}},
      {{"--not-a-switch", "--list"}, {}},
      // A value that starts with "--" is a switch word for the parser too.
      {with_program({"--screenshot", "--shot.png"}), {"--shot.png"}},
  };
  // Only words starting with -- are candidates, and they must match a known switch exactly. So
  // --Demo (case), --demo=1 (joined value) and a bare -- are all unknown. Values such as de or 1,2
  // pass because they lack the prefix. --shot.png is flagged even as the value of --screenshot,
  // and the first word is skipped whatever it holds.
  for (const auto& c : cases) {
    EXPECT_EQ(unknown_switches(c.args), c.unknown) << ::testing::PrintToString(c.args);
  }
}

TEST(UnknownSwitches, WarningInTheLanguage) {
  EXPECT_EQ(unknown_switch_text("--selftset", 0), "unknown switch --selftset; see --help\n");
  EXPECT_EQ(unknown_switch_text("--selftset", 1),
            "unbekannter Schalter --selftset; siehe --help\n");
  EXPECT_EQ(unknown_switch_text("--selftset", 2),
            "option inconnue --selftset\u00a0; voir --help\n");
  // An unknown language number, 9 here, gives the English text.
  EXPECT_EQ(unknown_switch_text("--x", 9), unknown_switch_text("--x", 0));
}

// Terminal columns of a UTF-8 line.
size_t columns(const std::string& line) {
  // Counts each byte that is not a UTF-8 continuation byte, one per code point, so a two-byte
  // no-break space counts as one column.
  return static_cast<size_t>(std::count_if(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each newline, and a final newline adds no empty last line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(HelpText, EverySwitchVariableAndPathInEachLanguage) {
  const char* const variables[] = {
      "ORBIVANE_TILE_URL", "ORBIVANE_GEOCODER_URL", "WAVETRAWL_NO_SDRPLAY_PROBE",
      "XDG_CONFIG_HOME",   "XDG_CACHE_HOME",        "LC_ALL"};
  const struct {
    uint8_t lang;
    const char* first_line;
  } languages[] = {
      {0, "Usage: orbivane [SWITCH]..."},
      {1, "Aufruf: orbivane [SCHALTER]..."},
      {2, "Usage\u00a0: orbivane [OPTION]..."},
  };
  for (const auto& l : languages) {
    SCOPED_TRACE(int(l.lang));
    // Fixed paths let the test find them verbatim and keep the line widths predictable.
    const std::string text = help_text(l.lang, "/home/u/.config/Orbivane/settings.json",
                                       "/home/u/.cache/Orbivane/tiles");
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), l.first_line);
    // The words before the text of each entry: "  -h, --help   print…".
    std::vector<std::string> heads;
    for (const std::string& line : lines) {
      if (line.rfind("  -", 0) != 0) continue;
      // Takes the text from column 2 up to the next double space. For "  -h, --help   print…" this
      // gives -h and --help once the comma is stripped. A line with no later double space is taken
      // to its end.
      std::istringstream words(line.substr(2, line.find("  ", 2) - 2));
      for (std::string w; words >> w;)
        heads.push_back(w.back() == ',' ? w.substr(0, w.size() - 1) : w);
    }
    // Each known switch must head exactly one entry, which catches both a missing and a duplicated
    // entry.
    for (std::string_view name : known_switches()) {
      // Every switch has one entry; the internal one has none.
      EXPECT_EQ(std::count(heads.begin(), heads.end(), name), name == "--sdrplay-probe" ? 0 : 1)
          << name;
    }
    for (const char* variable : variables)
      EXPECT_NE(text.find(variable), std::string::npos) << variable;
    EXPECT_NE(text.find("/home/u/.config/Orbivane/settings.json\n"), std::string::npos);
    EXPECT_NE(text.find("/home/u/.cache/Orbivane/tiles\n"), std::string::npos);
    // The 79-column limit holds for every line in every language, counted in code points by
    // columns().
    for (const std::string& line : lines) EXPECT_LE(columns(line), 79u) << line;
  }
  // Language 7 does not exist and falls back to English.
  EXPECT_EQ(help_text(7, "s", "t"), help_text(0, "s", "t"));
}

TEST(HelpText, PathsStayWholeOnTheirLine) {
  const std::string settings =
      "/home/Jane Doe/a folder name long enough to pass the end of a line/settings.json";
  const std::string text = help_text(0, settings, "/t");
  // The path has spaces and runs past 79 columns, yet it must follow the settings label on one
  // line, unbroken.
  EXPECT_NE(text.find("  settings                " + settings + "\n"), std::string::npos);
}

std::string read_source(const char* relative) {
  // A file that cannot be opened yields an empty string, which the ASSERT_FALSE checks below turn
  // into a failure.
  std::ifstream in(std::string(ORBIVANE_SOURCE_DIR) + "/" + relative);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The README's table and the manual page are written by hand; every switch a
// user can give must have a row in the one and an entry in the other.
TEST(Documentation, ReadmeAndManualPageNameEverySwitch) {
  const std::vector<std::string> readme = lines_of(read_source("README.md"));
  const std::vector<std::string> man = lines_of(read_source("packaging/orbivane.1.in"));
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(man.empty());
  std::string table_heads, entry_heads;
  for (const std::string& line : readme) {
    // README table rows start with a backticked cell; only that first cell is kept, one per line.
    if (line.rfind("| `", 0) == 0) table_heads += line.substr(0, line.find(" | ")) + "\n";
  }
  for (size_t i = 0; i + 1 < man.size(); ++i) {
    // A manual page entry's heading is the line right after .TP.
    if (man[i] == ".TP") entry_heads += man[i + 1] + "\n";
  }
  const auto named = [](const std::string& heads, const std::string& name) {
    for (size_t at = heads.find(name); at != std::string::npos; at = heads.find(name, at + 1)) {
      // A match counts only when a space, backtick, newline or quote follows it, so --ppm inside
      // --ppmx would not count; the end of the string counts as a newline.
      const char after = at + name.size() < heads.size() ? heads[at + name.size()] : '\n';
      if (after == ' ' || after == '`' || after == '\n' || after == '"') return true;
    }
    return false;
  };
  for (std::string_view name : known_switches()) {
    // The internal probe switch is exempt from both documentation checks.
    if (name == "--sdrplay-probe") continue;
    std::string escaped;
    // Hyphens are written as \- in the manual page source, so --list is looked up as \-\-list.
    for (char c : name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_TRUE(named(table_heads, "`" + std::string(name))) << "README lacks " << name;
    EXPECT_TRUE(named(entry_heads, escaped)) << "manual page lacks " << name;
  }
}

}  // namespace
}  // namespace orbivane
