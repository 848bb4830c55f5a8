// The built program against the simulated librtlsdr, found by the system
// loader through LD_LIBRARY_PATH exactly as a user's installed library is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

struct Output {
  std::vector<std::string> lines;
  int status = -1;
};

// Runs orbivane with the arguments and extra environment (later entries win);
// its standard output as lines. Nothing leaves the machine: the service
// addresses point at a closed local port and the settings at a scratch
// folder.
Output orbivane(const std::vector<std::string>& args, const Env& env, bool with_fake = true) {
  orbivane::test::EnvChanges changes = {
      {"LD_LIBRARY_PATH", std::nullopt},
      {"ORBIVANE_TILE_URL", "http://127.0.0.1:9"},
      {"ORBIVANE_GEOCODER_URL", "http://127.0.0.1:9"},
      {"XDG_CONFIG_HOME", ORBIVANE_BINARY_DIR "/test-home/rtlsdr-cli/config"},
      {"XDG_CACHE_HOME", ORBIVANE_BINARY_DIR "/test-home/rtlsdr-cli/cache"},
      {"WAVETRAWL_NO_SDRPLAY_PROBE", "1"}};
  if (with_fake) changes["LD_LIBRARY_PATH"] = ORBIVANE_DRIVERS_DIR;
  for (const auto& [name, value] : env) changes[name] = value;
  std::vector<std::string> argv = {ORBIVANE_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  const orbivane::test::ChildResult child = orbivane::test::run_child(argv, changes);
  Output run;
  run.status = child.exited ? child.code : -1;
  std::istringstream in(child.out);
  for (std::string line; std::getline(in, line);) run.lines.push_back(line);
  return run;
}

const Env ONE_STICK = {{"FAKE_RTLSDR_STICKS", "Generic RTL2832U OEM|RTL2838UHIDIR|00000001"},
                       {"FAKE_RTLSDR_GAINS", "0,386,402,421"},
                       {"FAKE_RTLSDR_CARRIER_HZ", "1537100600"}};

Env with(Env env, const std::string& name, const std::string& value) {
  env.push_back({name, value});
  return env;
}

TEST(OrbivaneWithRtlSdr, ListPrintsOneLinePerStick) {
  Output run = orbivane({"--list"}, {{"FAKE_RTLSDR_STICKS",
                                 "Generic RTL2832U OEM|RTL2838UHIDIR|00000001;"
                                 "Generic RTL2832U OEM|RTL2838UHIDIR|00000001;"
                                 "Generic RTL2832U OEM;"
                                 "Generic RTL2832U OEM|KrakenSDR|1000;"
                                 "Generic RTL2832U OEM|KrakenSDR|1001"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "RtlSdr  #1 RTL2838UHIDIR · SN 00000001  [00000001/0]",
                           "RtlSdr  #2 RTL2838UHIDIR · SN 00000001  [00000001/1]",
                           "RtlSdr  #3 Generic RTL2832U OEM  [/0]",
                           "RtlSdr  #4 KrakenSDR · CH0 · SN 1000  [1000/0]",
                           "RtlSdr  #5 KrakenSDR · CH1 · SN 1001  [1001/0]"}));
}

// The search confined to one folder: the simulated library there is found
// without the loader's path, and an empty folder lists nothing although the
// simulated library (and perhaps the machine's own) is on the loader's path.
TEST(OrbivaneWithRtlSdr, ConfinedSearchFindsOnlyTheFoldersLibrary) {
  Output there = orbivane({"--list"}, with(ONE_STICK, "ORBIVANE_DRIVER_DIR", ORBIVANE_DRIVERS_DIR),
                          false);
  EXPECT_EQ(there.status, 0);
  EXPECT_EQ(there.lines, std::vector<std::string>{
                             "RtlSdr  #1 RTL2838UHIDIR · SN 00000001  [00000001/0]"});
  Output empty = orbivane(
      {"--list"}, with(ONE_STICK, "ORBIVANE_DRIVER_DIR", orbivane::test::empty_driver_folder()));
  EXPECT_EQ(empty.status, 0);
  EXPECT_TRUE(empty.lines.empty()) << empty.lines.front();
}

const std::regex SNR_LINE(R"(SNR +([0-9.]+) dB  offset +([-+][0-9]+) Hz  \(([0-9]+) spectrum points\))");

// The lines between the last SNR line and "done".
std::vector<std::string> closing_lines(const Output& run) {
  size_t first = 2;
  for (size_t i = 2; i < run.lines.size(); ++i) {
    if (std::regex_match(run.lines[i], SNR_LINE)) first = i + 1;
  }
  const size_t end = run.lines.empty() || run.lines.back() != "done" ? run.lines.size()
                                                                      : run.lines.size() - 1;
  return std::vector<std::string>(run.lines.begin() + static_cast<std::ptrdiff_t>(std::min(first, end)),
                                  run.lines.begin() + static_cast<std::ptrdiff_t>(end));
}

TEST(OrbivaneWithRtlSdr, SelftestMeasuresTheCarrierOffset) {
  Output run = orbivane({"--selftest"}, ONE_STICK);
  EXPECT_EQ(run.status, 0);
  ASSERT_GE(run.lines.size(), 4u);
  EXPECT_EQ(run.lines[0], "#1 RTL2838UHIDIR · SN 00000001 – 1537.1 MHz");
  EXPECT_EQ(run.lines[1], "open: Generic RTL2832U OEM, gain 40.2 dB");
  EXPECT_EQ(run.lines.back(), "done");
  std::smatch m;
  size_t last_snr = 0;
  for (size_t i = 2; i + 1 < run.lines.size(); ++i) {
    if (!std::regex_match(run.lines[i], m, SNR_LINE)) break;
    EXPECT_EQ(m[3], "201") << run.lines[i];
    last_snr = i;
  }
  // The level climbs from 0 dB as the smoothing settles: judge the latest.
  ASSERT_GE(last_snr, 2u) << "no measurement printed";
  const std::string latest = run.lines[last_snr];
  ASSERT_TRUE(std::regex_match(latest, m, SNR_LINE)) << latest;
  EXPECT_NEAR(std::stod(m[2]), 600.0, 150.0) << latest;
  EXPECT_GT(std::stod(m[1]), 10.0) << latest;
}

// A stick 26 ppm slow puts the 1537.1 MHz carrier 40 kHz too high, outside
// the search: the self-test finds noise, names the correction, and with it
// finds the carrier where it belongs.
TEST(OrbivaneWithRtlSdr, SelftestSuggestsAndAppliesTheCorrection) {
  const Env slow_stick = with(ONE_STICK, "FAKE_RTLSDR_CARRIER_HZ", "1537140000");
  std::smatch m;
  // The last SNR line of a run.
  const auto last_snr = [](const Output& run) {
    std::string last;
    for (const std::string& line : run.lines) {
      if (std::regex_match(line, SNR_LINE)) last = line;
    }
    return last;
  };

  Output plain = orbivane({"--selftest"}, slow_stick);
  ASSERT_GE(plain.lines.size(), 5u);
  EXPECT_EQ(plain.lines[1], "open: Generic RTL2832U OEM, gain 40.2 dB");
  EXPECT_EQ(plain.lines.back(), "done");
  const std::string noise = last_snr(plain);
  ASSERT_TRUE(std::regex_match(noise, m, SNR_LINE)) << noise;
  EXPECT_LT(std::stod(m[1]), 3.0) << noise;
  const std::vector<std::string> closing = closing_lines(plain);
  ASSERT_FALSE(closing.empty());
  EXPECT_TRUE(std::regex_match(closing.back(),
                               std::regex(R"(strongest carrier at \+(39\.9|40\.0|40\.1) kHz: try --ppm -26\.0)")))
      << closing.back();

  Output corrected = orbivane({"--selftest", "--ppm", "-26.0"}, slow_stick);
  ASSERT_GE(corrected.lines.size(), 4u);
  EXPECT_EQ(corrected.lines[1], "open: Generic RTL2832U OEM, gain 40.2 dB, correction -26.0 ppm");
  EXPECT_EQ(corrected.lines.back(), "done");
  const std::string found = last_snr(corrected);
  ASSERT_TRUE(std::regex_match(found, m, SNR_LINE)) << found;
  EXPECT_NEAR(std::stod(m[2]), 0.0, 250.0) << found;  // one bin at 1.024 MS/s
  EXPECT_GT(std::stod(m[1]), 10.0) << found;
}

// The carrier of 0.05 in noise of 0.1 per component (full scale 1) at
// 1.024 MS/s: C/N0 = 0.05² × 1.024e6 / (2 × 0.1²) = 51.1 dB-Hz. A stick
// driven into its limits says so; one starved of signal asks for gain.
TEST(OrbivaneWithRtlSdr, SelftestEndsWithTheInputVerdictAndTheCarrierToNoiseDensity) {
  const std::regex overloaded(R"(input: overloaded \(([0-9.]+) % clipped\))");
  const std::regex weak(R"(input: weak \(([0-9.]+) LSB rms\))");
  const std::regex cn0(R"(C/N0 ([0-9]+) dB-Hz)");
  std::smatch m;

  const std::vector<std::string> clean = closing_lines(orbivane({"--selftest"}, ONE_STICK));
  ASSERT_EQ(clean.size(), 1u) << testing::PrintToString(clean);
  ASSERT_TRUE(std::regex_match(clean[0], m, cn0)) << clean[0];
  EXPECT_NEAR(std::stod(m[1]), 51.0, 1.0) << clean[0];

  const std::vector<std::string> clipping = closing_lines(orbivane(
      {"--selftest"}, with(with(ONE_STICK, "FAKE_RTLSDR_NOISE", "0.9"), "FAKE_RTLSDR_CARRIER_LEVEL", "0.5")));
  ASSERT_GE(clipping.size(), 1u);
  ASSERT_TRUE(std::regex_match(clipping[0], m, overloaded)) << clipping[0];
  // Each component of N(0, 0.9) beyond ±1 and the carrier on top: about a
  // third clip.
  EXPECT_GT(std::stod(m[1]), 10.0) << clipping[0];

  const std::vector<std::string> starved = closing_lines(orbivane(
      {"--selftest"}, with(with(ONE_STICK, "FAKE_RTLSDR_NOISE", "0.003"), "FAKE_RTLSDR_CARRIER_LEVEL", "0.001")));
  ASSERT_GE(starved.size(), 1u);
  ASSERT_TRUE(std::regex_match(starved[0], m, weak)) << starved[0];
  EXPECT_LT(std::stod(m[1]), 2.0) << starved[0];
}

TEST(OrbivaneWithRtlSdr, SelftestOfAnUnpluggedStickEndsWithTheLoss) {
  Output run = orbivane({"--selftest", "1541.45"}, with(ONE_STICK, "FAKE_RTLSDR_UNPLUG_MS", "1000"));
  EXPECT_EQ(run.status, 0);
  ASSERT_GE(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[0], "#1 RTL2838UHIDIR · SN 00000001 – 1541.45 MHz");
  EXPECT_EQ(run.lines[1], "open: Generic RTL2832U OEM, gain 40.2 dB");
  EXPECT_EQ(run.lines.back(), "Connection to the receiver lost.");
}

struct OpenCase {
  const char* code;
  const char* text;
};

class SelftestOpenError : public testing::TestWithParam<OpenCase> {};

TEST_P(SelftestOpenError, IsPrintedInsteadOfMeasurements) {
  Output run = orbivane({"--selftest"}, with(ONE_STICK, "FAKE_RTLSDR_OPEN", GetParam().code));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"#1 RTL2838UHIDIR · SN 00000001 – 1537.1 MHz",
                                                 GetParam().text}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SelftestOpenError,
    testing::Values(
        OpenCase{"-6",
                 "RTL-SDR #1: open failed (-6) – in use by another program – close the other "
                 "program (SDR#, SDR++, SDR Console …)"},
        OpenCase{"-3",
                 "RTL-SDR #1: open failed (-3) – no access to the USB device – Linux: udev rule / "
                 "group plugdev; or another program uses it"},
        OpenCase{"-42",
                 "RTL-SDR #1: open failed (-42) – plugged in? In use by another program? On "
                 "Windows: the WinUSB driver with Zadig"}));

}  // namespace
