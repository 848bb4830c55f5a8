// The Airspy driver as the rest of the program drives it: the receiver run
// loop on its own thread, and the built program's headless modes with the
// simulated libairspy found through the library path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "devices/fake_airspy_fixture.h"
#include "engine/device_run_fixture.h"
#include "engine/run_loop.h"
#include "support/child_process.h"

namespace orbivane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::wait_for;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr double CHANNEL_HZ = 1537.1e6;
constexpr const char* FIRMWARE = "AirSpy NOS v1.0.0-rc10-6-g4008185 2020-05-08";

class AirspyRun : public testing_support::DeviceRunFixture<testing_support::FakeAirspy> {
 protected:
  void SetUp() override {
    FakeAirspy::SetUp();
    set("FAKE_AIRSPY_SERIALS", "AB");
    set("FAKE_AIRSPY_RATES", "10000000,3000000,2500000,1000000");
    set("FAKE_AIRSPY_CARRIER_HZ", "1537100600");
  }

  void start(std::optional<int32_t> gain = std::nullopt) {
    start_run(DeviceKind::Airspy, "00000000000000AB", gain, CHANNEL_HZ, true);
  }
};

TEST_F(AirspyRun, MeasuresAtTheSmallestRateOfAtLeastTwoMegasamples) {
  start();
  ASSERT_TRUE(wait_running()) << result_.value_or("");
  const State s = shared_->read_state();
  EXPECT_EQ(s.name, FIRMWARE);
  EXPECT_EQ(s.gains.size(), 22u);
  EXPECT_EQ(s.gain, 15);
  // Opened at the highest rate, then moved to 2.5 MS/s and tuned 625 kHz up.
  EXPECT_THAT(calls(), ::testing::IsSupersetOf({"set_samplerate 10000000 0",
                                                "set_samplerate 2500000 0", "set_linearity_gain 15",
                                                "set_rf_bias 1", "set_freq 1537725000"}));
  // Once the smoothing has settled.
  const std::optional<Measurement> m = wait_measurements(12);
  ASSERT_TRUE(m) << result_.value_or("");
  EXPECT_NEAR(m->offset_hz, 600.0f, 150.0f);
  EXPECT_GT(m->snr_db, 10.0f);

  commands_->send(cmd::Stop{});
  EXPECT_EQ(finish(), std::nullopt);
  const auto log = calls();
  ASSERT_GE(log.size(), 3u);
  // The antenna supply goes off before the stream stops; then the unit closes.
  EXPECT_THAT(std::vector<std::string>(log.end() - 5, log.end()),
              ::testing::ElementsAre("set_linearity_gain 15", "set_rf_bias 0", "set_packing 0",
                                     "stop_rx", "close 00000000000000AB"));
}

TEST_F(AirspyRun, RefusedRateCostsOneCloseAndOpenBeforeTheStream) {
  set("FAKE_AIRSPY_REFUSE_RATES", "2500000");
  set("FAKE_AIRSPY_REFUSALS", "1");
  CaptureStderr();
  start();
  ASSERT_TRUE(wait_running()) << result_.value_or("");
  EXPECT_EQ(GetCapturedStderr(), "Airspy reopened after a failed restart\n");
  EXPECT_EQ(count("close 00000000000000AB"), 1);
  EXPECT_EQ(count("open_sn 00000000000000AB 0"), 2);
  EXPECT_EQ(count("set_samplerate 2500000 0"), 1);
  EXPECT_EQ(count("start_rx 0"), 1);
}

TEST_F(AirspyRun, DyingStreamIsLostAfterOneWait) {
  set("FAKE_AIRSPY_DIE_MS", "600");
  start();
  ASSERT_TRUE(wait_running()) << result_.value_or("");
  EXPECT_EQ(finish(), "Connection to the receiver lost.");
  // Eleven waits would have asked the library eleven times.
  EXPECT_EQ(count("is_streaming 0"), 1);
  const auto log = calls();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "stop_rx");
  EXPECT_EQ(log.back(), "close 00000000000000AB");
}

TEST_F(AirspyRun, StartFailureIsRepairedBeforeRunning) {
  set("FAKE_AIRSPY_START_FAILS", "once");
  CaptureStderr();
  start();
  ASSERT_TRUE(wait_running()) << result_.value_or("");
  EXPECT_EQ(GetCapturedStderr(),
            "Airspy start failed (-1000) – reopening\nAirspy reopened after a failed restart\n");
  EXPECT_TRUE(wait_for([&] { return shared_->peek_latest().has_value(); }, 30s));
}

// The antenna supply was switched on with the settings; a start that fails
// even after the reopen switches it off again before the unit closes.
TEST_F(AirspyRun, FailedStartLeavesTheSupplyOff) {
  set("FAKE_AIRSPY_START_FAILS", "always");
  CaptureStderr();
  start();
  EXPECT_EQ(finish(), "Airspy: start failed (-1000)");
  GetCapturedStderr();
  const auto log = calls();
  // How many calls ago the last such call came.
  const auto ago = [&](const std::string& call) {
    return std::find(log.rbegin(), log.rend(), call) - log.rbegin();
  };
  ASSERT_LT(ago("set_rf_bias 1"), static_cast<std::ptrdiff_t>(log.size()));
  EXPECT_LT(ago("set_rf_bias 0"), ago("set_rf_bias 1")) << "the last switching turned it off";
  EXPECT_EQ(log.back(), "close 00000000000000AB");
}

// ---- The built program -------------------------------------------------------

class AirspyProgram : public testing_support::FakeAirspy {
 protected:
  void SetUp() override {
    FakeAirspy::SetUp();
    set("FAKE_AIRSPY_SERIALS", "AB,1234");
    set("FAKE_AIRSPY_RATES", "10000000,2500000");
    set("FAKE_AIRSPY_CARRIER_HZ", "1537100600");
    unsetenv("FAKE_RTLSDR_STICKS");
  }

  static test::ChildResult run(const std::vector<std::string>& args,
                               std::optional<std::string> library_path) {
    return test::run_child(args, {{"LD_LIBRARY_PATH", library_path},
                                  {"WAVETRAWL_NO_SDRPLAY_PROBE", ""},
                                  {"ORBIVANE_TILE_URL", "http://127.0.0.1:9"},
                                  {"ORBIVANE_GEOCODER_URL", "http://127.0.0.1:9"}});
  }
};

TEST_F(AirspyProgram, ListShowsAirspyUnitsAfterTheSticks) {
  set("FAKE_RTLSDR_STICKS", "Generic RTL2832U OEM|RTL2838UHIDIR|00000001");
  const auto r = run({ORBIVANE_EXE, "--list"}, ORBIVANE_DRIVERS_DIR);
  unsetenv("FAKE_RTLSDR_STICKS");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "RtlSdr  #1 RTL2838UHIDIR · SN 00000001  [00000001/0]\n"
            "Airspy  #1 Airspy · SN 00000000000000AB  [00000000000000AB]\n"
            "Airspy  #2 Airspy · SN 0000000000001234  [0000000000001234]\n");
}

TEST_F(AirspyProgram, SelftestMeasuresTheCarrier) {
  const auto r = run({ORBIVANE_EXE, "--selftest", "1537.1"}, ORBIVANE_DRIVERS_DIR);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("#1 Airspy · SN 00000000000000AB – 1537.1 MHz\n"
                        "open: " +
                            std::string(FIRMWARE) + ", gain Linearity 15\n",
                        0),
            0u)
      << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 5), "done\n") << r.out;
  // The last measurement: the carrier clearly above the noise, 600 Hz up.
  std::smatch last;
  const std::regex line(R"(SNR +([0-9.]+) dB  offset +([+-][0-9]+) Hz)");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line);
       it != std::sregex_iterator(); ++it) {
    last = *it;
  }
  ASSERT_FALSE(last.empty()) << r.out;
  EXPECT_GT(std::stod(last[1]), 10.0) << r.out;
  EXPECT_NEAR(std::stod(last[2]), 600.0, 150.0) << r.out;
  EXPECT_EQ(count("set_samplerate 2500000 0"), 1);
  EXPECT_EQ(count("stop_rx"), 1);
}

// A libairspy without airspy_open_sn and airspy_is_streaming still serves:
// the unit is opened as the first free one.
TEST_F(AirspyProgram, OptionalEntryPointsMayBeMissing) {
  const auto r = run({ORBIVANE_EXE, "--selftest", "1537.1"},
                     std::string(ORBIVANE_DRIVERS_DIR) + "/../airspy-no-optional");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\nopen: " + std::string(FIRMWARE) + ", gain Linearity 15\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(count("open 00000000000000AB 0"), 1);
  for (const std::string& call : calls()) {
    EXPECT_EQ(call.rfind("open_sn", 0), std::string::npos);
    EXPECT_EQ(call.rfind("is_streaming", 0), std::string::npos);
  }
}

TEST_F(AirspyProgram, MissingRequiredEntryPointLeavesTheFamilyOut) {
  const auto r =
      run({ORBIVANE_EXE, "--list"}, std::string(ORBIVANE_DRIVERS_DIR) + "/../airspy-no-packing");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(calls().empty());
}

// With the search confined to a folder without libraries, neither the
// simulated library on the loader's path nor one the machine has installed
// is loaded: nothing is listed.
TEST_F(AirspyProgram, SearchConfinedToAnEmptyFolderListsNothing) {
  const auto r = test::run_child({ORBIVANE_EXE, "--list"},
                                 {{"LD_LIBRARY_PATH", ORBIVANE_DRIVERS_DIR},
                                  {"ORBIVANE_DRIVER_DIR", test::empty_driver_folder()},
                                  {"WAVETRAWL_NO_SDRPLAY_PROBE", ""},
                                  {"ORBIVANE_TILE_URL", "http://127.0.0.1:9"},
                                  {"ORBIVANE_GEOCODER_URL", "http://127.0.0.1:9"}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace orbivane
