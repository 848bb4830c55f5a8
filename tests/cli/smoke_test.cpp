// The built executable, run as a user would: headless modes only.
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "product/version.h"
#include "support/child_process.h"

extern char** environ;

namespace {

using orbivane::test::EnvChanges;

struct Outcome {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;
  std::string err;
};

// The test's environment without a library path, with the receiver
// library search confined to an empty folder (so neither a simulated vendor
// library nor one this machine has installed is found), the network
// services on a closed loopback port and the per-user folders in a scratch
// folder.
EnvChanges clean_environment(const std::string& home) {
  EnvChanges env = {{"LD_LIBRARY_PATH", std::nullopt}, {"LD_PRELOAD", std::nullopt}};
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("ORBIVANE_", 0) == 0) env[entry.substr(0, entry.find('='))] = std::nullopt;
  }
  env["ORBIVANE_TILE_URL"] = "http://127.0.0.1:9";
  env["ORBIVANE_GEOCODER_URL"] = "http://127.0.0.1:9";
  env["HOME"] = home;
  env["XDG_CONFIG_HOME"] = home + "/config";
  env["XDG_CACHE_HOME"] = home + "/cache";
  env["ORBIVANE_DRIVER_DIR"] = home + "/no-drivers";
  return env;
}

Outcome run_orbivane(std::vector<std::string> args) {
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / ("orbivane-smoke-" + std::to_string(getpid()));
  fs::create_directories(home / "no-drivers");
  args.insert(args.begin(), ORBIVANE_EXE);
  const orbivane::test::ChildResult r =
      orbivane::test::run_child(args, clean_environment(home.string()), std::chrono::seconds(60), home.string());
  fs::remove_all(home);
  return {r.exited ? r.code : -1, r.out, r.err};
}

// The magnetic figures follow today's date (and vanish after 2029); the
// pointing mode's own tests pin the date. Here they only need their shape.
std::string date_free(const std::string& out) {
  static const std::regex mag("  mag [0-9]+\\.[0-9]°");
  static const std::regex declination("declination ([-+][0-9]+\\.[0-9]°|unavailable)\n");
  return std::regex_replace(std::regex_replace(out, mag, ""), declination, "declination …\n");
}

struct SmokeCase {
  std::vector<std::string> args;
  int status;
  const char* out;
  const char* err;
};

TEST(Executable, HeadlessModesWithoutAnyReceiver) {
  const SmokeCase cases[] = {
      {{"--list"}, 0, "", ""},
      {{"--selftest"}, 0, "no receiver found\n", ""},
      {{"--selftest", "1541.45", "--demo"}, 0, "no receiver found\n", ""},
      {{"--selftest", "--list"}, 0, "", ""},
      {{"--pointing", "52.5,13.4"},
       0,
       "1537.100 MHz  IOR  Alphasat (I-4A F4)  az 165.5° SSE  el 29.0°\n"
       "1541.450 MHz  AOR-E  Inmarsat 3-F5  az 251.7° WSW  el 4.9°\n"
       "1537.700 MHz  AOR-W  Inmarsat 4-F3  az 287.3° WNW  el -21.0°\n"
       "declination …\n"
       "best channel 0\n",
       ""},
      {{"--lang", "de", "--pointing", "52.5,13.4"},
       0,
       "1537.100 MHz  IOR  Alphasat (I-4A F4)  az 165.5° SSO  el 29.0°\n"
       "1541.450 MHz  AOR-E  Inmarsat 3-F5  az 251.7° WSW  el 4.9°\n"
       "1537.700 MHz  AOR-W  Inmarsat 4-F3  az 287.3° WNW  el -21.0°\n"
       "declination …\n"
       "bester Kanal 0\n",
       ""},
      {{"--pointing", "52.5,13.4", "--selftest"}, 0, "no receiver found\n", ""},
      {{"--version"}, 0, "Orbivane " ORBIVANE_VERSION "\n", ""},
      {{"--list", "--version", "--selftest"}, 0, "Orbivane " ORBIVANE_VERSION "\n", ""},
      // A mistyped switch is named, and the run goes on as without it.
      {{"--pointing", "52.5,13.4", "--selftset", "-x", "--lang", "fr"},
       0,
       "1537.100 MHz  IOR  Alphasat (I-4A F4)  az 165.5° SSE  el 29.0°\n"
       "1541.450 MHz  AOR-E  Inmarsat 3-F5  az 251.7° OSO  el 4.9°\n"
       "1537.700 MHz  AOR-W  Inmarsat 4-F3  az 287.3° ONO  el -21.0°\n"
       "declination …\n"
       "meilleur canal 0\n",
       "option inconnue --selftset\u00a0; voir --help\n"},
      {{"--pointing"}, 2, "", "--pointing needs LAT,LON in decimal degrees\n"},
      {{"--pointing", "52.5,190"}, 2, "", "--pointing needs LAT,LON in decimal degrees\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome o = run_orbivane(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(date_free(o.out), c.out);
    EXPECT_EQ(o.err, c.err);
  }
}

// The help is the one mode that reads no receiver and warns about nothing:
// it names the files of the user it runs for.
TEST(Executable, HelpInTheLanguageWinsOverEveryMode) {
  const std::string home =
      (std::filesystem::temp_directory_path() / ("orbivane-smoke-" + std::to_string(getpid()))).string();
  const struct {
    std::vector<std::string> args;
    const char* first_line;
  } cases[] = {
      {{"--help"}, "Usage: orbivane [SWITCH]...\n"},
      {{"-h", "--lang", "de", "--list"}, "Aufruf: orbivane [SCHALTER]...\n"},
      {{"--selftest", "--lang", "fr", "--version", "--help", "--bogus"},
       "Usage\u00a0: orbivane [OPTION]...\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome o = run_orbivane(c.args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out.rfind(c.first_line, 0), 0u) << o.out;
    EXPECT_NE(o.out.find(home + "/config/Orbivane/settings.json\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(home + "/cache/Orbivane/tiles\n"), std::string::npos) << o.out;
  }
}

}  // namespace
