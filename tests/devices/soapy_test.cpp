// The SoapySDR driver: ids, labels, the rate and gain rules, and the
// distribution's libSoapySDR with the simulated device module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/child_process.h"
#include "support/wait.h"
#include "devices/registry.h"
#include "devices/soapy.h"
#include "engine/device_run_fixture.h"

namespace orbivane {
namespace {

using namespace std::chrono_literals;
using test::wait_for;

struct IdCase {
  SoapyArgs args;
  const char* id;
  const char* label;
};

class SoapyIds : public ::testing::TestWithParam<IdCase> {};

// The id starts with driver, then serial, then the other keys in the order shown here. The label
// uses "label" when present, else the driver and serial, else the driver alone. Empty arguments
// give an empty id and a bare "SoapySDR · " label.
TEST_P(SoapyIds, DriverAndSerialFirstThenKeysInOrder) {
  EXPECT_EQ(soapy_id(GetParam().args), GetParam().id);
  EXPECT_EQ(soapy_label(GetParam().args), GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SoapyIds,
    ::testing::Values(
        IdCase{{{"label", "HackRF One #0 9b7c"}, {"serial", "9b7c"}, {"driver", "hackrf"},
                {"device", "HackRF One"}},
               "driver=hackrf,serial=9b7c,device=HackRF One,label=HackRF One #0 9b7c",
               "SoapySDR · HackRF One #0 9b7c"},
        IdCase{{{"uri", "usb:1.2.5"}, {"driver", "plutosdr"}},
               "driver=plutosdr,uri=usb:1.2.5", "SoapySDR · plutosdr"},
        IdCase{{{"serial", "42"}, {"driver", "lime"}}, "driver=lime,serial=42",
               "SoapySDR · lime 42"},
        IdCase{{}, "", "SoapySDR · "}));

TEST(SoapyNative, RtlSdrAirspyAndSdrplayAreLeftToTheirOwnDrivers) {
  // The match is exact: "airspyhf" is not taken for "airspy".
  for (const char* d : {"rtlsdr", "airspy", "sdrplay"}) EXPECT_TRUE(soapy_native_driver({{"driver", d}}));
  for (const char* d : {"hackrf", "airspyhf", "plutosdr", ""}) {
    EXPECT_FALSE(soapy_native_driver({{"driver", d}})) << d;
  }
}

// These feed non-finite values into the rate, gain and scale rules.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

struct RateCase {
  const char* name;
  std::vector<double> listed;
  std::vector<SoapyRange> ranges;
  std::optional<double> chosen;
};

class SoapyRate : public ::testing::TestWithParam<RateCase> {};

// Both lists and ranges count. The smallest candidate of at least 2e6 wins. A step-0 range gives
// 2e6 itself when it contains it, and a stepped range gives its first grid point from the minimum:
// 1e6 + 4 × 3e5 = 2.2e6. Without any such candidate the largest below wins, here the range top
// 1.5e6. NaN, infinite, negative, zero and inverted values are dropped, which leaves nothing.
TEST_P(SoapyRate, SmallestFromTwoMegaSamplesElseLargestBelow) {
  EXPECT_EQ(choose_soapy_rate(GetParam().listed, GetParam().ranges), GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SoapyRate,
    ::testing::Values(
        RateCase{"listed", {10e6, 1e6, 2.5e6}, {}, 2.5e6},
        RateCase{"range_contains_two", {}, {{1e6, 20e6, 0}}, 2e6},
        RateCase{"range_step_grid", {}, {{1e6, 20e6, 3e5}}, 2.2e6},
        RateCase{"listed_and_ranges", {3e6}, {{8e6, 20e6, 0}, {2.5e6, 2.5e6, 0}}, 2.5e6},
        RateCase{"only_below", {250e3, 1e6}, {{0.2e6, 1.5e6, 0}}, 1.5e6},
        RateCase{"broken_values", {NaN, INF, -1, 0}, {{NaN, 3e6, 0}, {3e6, 1e6, 0}}, std::nullopt},
        RateCase{"nothing", {}, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct GainCase {
  double minimum, maximum;
  size_t count;
  double first, last;
};

class SoapyGains : public ::testing::TestWithParam<GainCase> {};

// Values are whole dB from the minimum up to at most the maximum, so -10..62.5 gives -10…62. Up to
// 81 values keep 1 dB steps. Larger spans use wider steps: 0..100 gives 34 values 0, 3, …, 99, and
// 0..1e300 gives 41 values ending at 1000. Inverted, NaN or infinite bounds give none.
TEST_P(SoapyGains, OneDbStepsThinnedToAboutForty) {
  const auto values = soapy_gain_values(GetParam().minimum, GetParam().maximum);
  ASSERT_EQ(values.size(), GetParam().count);
  // front() and back() would be undefined on the empty cases.
  if (values.empty()) return;
  EXPECT_EQ(values.front(), GetParam().first);
  EXPECT_EQ(values.back(), GetParam().last);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SoapyGains,
    ::testing::Values(GainCase{0, 49, 50, 0, 49}, GainCase{-10, 62.5, 73, -10, 62},
                      GainCase{0, 80, 81, 0, 80}, GainCase{0, 100, 34, 0, 99},
                      GainCase{5, 5, 1, 5, 5}, GainCase{0, 1e300, 41, 0, 1000},
                      GainCase{10, 0, 0, 0, 0}, GainCase{NaN, 10, 0, 0, 0},
                      GainCase{0, INF, 0, 0, 0}));

// For CS8, CS12 and CS16 with a full scale F, the result is (F−1)/F and 1/F, for example 2047/2048
// and 1/2048. Other formats give nothing, as does an F that is 1 or less, non-finite, or as large
// as 1e300.
TEST(SoapyScale, SignedIntegerFormatsWithANamedFullScale) {
  const struct {
    const char* native;
    double full_scale;
    std::optional<Cf32Scale> scale;
  } cases[] = {
      {"CS16", 2048, Cf32Scale{2047.0f / 2048, 1.0f / 2048}},
      {"CS8", 128, Cf32Scale{127.0f / 128, 1.0f / 128}},
      {"CS12", 2048, Cf32Scale{2047.0f / 2048, 1.0f / 2048}},
      {"CS16", 32768, Cf32Scale{32767.0f / 32768, 1.0f / 32768}},
      // Floats and unsigned codes reach CF32 in ways SoapySDR leaves open.
      {"CF32", 1, std::nullopt},
      {"CU8", 128, std::nullopt},
      {"CS16", 1, std::nullopt},
      {"CS16", 0, std::nullopt},
      {"CS16", -2048, std::nullopt},
      {"CS16", NaN, std::nullopt},
      {"CS16", INF, std::nullopt},
      {"CS16", 1e300, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.native << " " << c.full_scale);
    const auto scale = soapy_cf32_scale(c.native, c.full_scale);
    ASSERT_EQ(scale.has_value(), c.scale.has_value());
    // Only the cases that expect a scale have fields to compare.
    if (!scale) continue;
    EXPECT_EQ(scale->full_scale, c.scale->full_scale);
    EXPECT_EQ(scale->lsb, c.scale->lsb);
  }
}

// The id of the one device FakeSoapy sets up.
constexpr const char* FAKE_ID = "driver=fakesdr,serial=42,label=Fake One";

// The distribution's libSoapySDR with only the simulated module: the
// system's modules stay out through an empty SOAPY_SDR_ROOT.
class FakeSoapy : public ::testing::Test {
 protected:
  static std::string empty_root() {
    // Created once per process, and shared by every test in it.
    static const std::string root = [] {
      auto dir = std::filesystem::temp_directory_path() /
                 ("orbivane-soapy-root-" + std::to_string(getpid()));
      std::filesystem::create_directories(dir);
      return dir.string();
    }();
    return root;
  }

  void SetUp() override {
    // Unsets every knob, so one test's settings never reach the next.
    for (const char* name : VARS) unsetenv(name);
    setenv("SOAPY_SDR_ROOT", empty_root().c_str(), 1);
    setenv("SOAPY_SDR_PLUGIN_PATH", ORBIVANE_SOAPY_MODULES_DIR, 1);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised test names contain '/', which cannot appear in the log's file name.
    for (char& c : test) {
      if (c == '/') c = '_';
    }
    log_path_ = std::filesystem::temp_directory_path() /
                ("orbivane-fake-soapy-" + std::to_string(getpid()) + "-" + test + ".log");
    // The log must start empty, or called() would find lines from an earlier run with the same
    // name.
    std::filesystem::remove(log_path_);
    set("FAKE_SOAPY_LOG", log_path_.string());
    set("FAKE_SOAPY_DEVICES", "driver=fakesdr,serial=42,label=Fake One");
    // DEVICE_GONE is cleared before and after each test, so a value left by one test never reaches
    // the next.
    DEVICE_GONE.store(false);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove(log_path_, ec);
    DEVICE_GONE.store(false);
  }

  static void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

  // Re-reads the whole log on each call, so it reflects calls made since the previous read.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  bool called(const std::string& line) const {
    const auto all = calls();
    // Only a whole line counts, not a part of one.
    return std::find(all.begin(), all.end(), line) != all.end();
  }

  static constexpr const char* VARS[] = {
      "FAKE_SOAPY_DEVICES", "FAKE_SOAPY_RATES",       "FAKE_SOAPY_RATE_RANGES",
      "FAKE_SOAPY_GAIN",    "FAKE_SOAPY_BIASTEE",     "FAKE_SOAPY_CARRIER_HZ",
      "FAKE_SOAPY_CARRIER_LEVEL", "FAKE_SOAPY_NOISE", "FAKE_SOAPY_FAIL",
      "FAKE_SOAPY_READ_FAULT",    "FAKE_SOAPY_FAULT_MS", "FAKE_SOAPY_LOG",
      "FAKE_SOAPY_NATIVE"};

  std::filesystem::path log_path_;
};

TEST_F(FakeSoapy, ListsEachDeviceOnceWithoutTheNativelyReachedOnes) {
  set("FAKE_SOAPY_DEVICES",
      "driver=fakesdr,serial=42,label=Pluto on the roof;driver=rtlsdr,serial=7;serial=9,hw=x");
  // The rtlsdr entry is left out. The entry without a driver is listed with driver=fakesdr, and
  // its label falls back to "fakesdr 9".
  EXPECT_EQ(soapy_infos(),
            (std::vector<DeviceInfo>{
                {"driver=fakesdr,serial=42,label=Pluto on the roof", "SoapySDR · Pluto on the roof",
                 DeviceKind::Soapy},
                {"driver=fakesdr,serial=9,hw=x", "SoapySDR · fakesdr 9", DeviceKind::Soapy}}));
}

struct OpenRateCase {
  const char* name;
  const char* rates;
  const char* ranges;
  double chosen;
};

class FakeSoapyRate : public FakeSoapy, public ::testing::WithParamInterface<OpenRateCase> {};

TEST_P(FakeSoapyRate, IsSetAtOpen) {
  set("FAKE_SOAPY_RATES", GetParam().rates);
  set("FAKE_SOAPY_RATE_RANGES", GetParam().ranges);
  const OpenResult r = open_soapy(FAKE_ID);
  ASSERT_TRUE(r.device) << r.error;
  EXPECT_EQ(r.device->sample_rate(), GetParam().chosen);
  // llround and to_string give the integer text the log uses, for example "setSampleRate 1 0
  // 2500000".
  const std::string line = "setSampleRate 1 0 " + std::to_string(std::llround(GetParam().chosen));
  EXPECT_TRUE(called(line)) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FakeSoapyRate,
    ::testing::Values(OpenRateCase{"listed", "1000000,2500000,10000000", "", 2.5e6},
                      OpenRateCase{"range", "", "1000000:20000000:0", 2e6},
                      OpenRateCase{"grid", "", "1000000:20000000:300000", 2.2e6},
                      OpenRateCase{"below", "250000,1000000", "", 1e6}),
    [](const auto& info) { return std::string(info.param.name); });

class SoapyRun : public testing_support::DeviceRunFixture<FakeSoapy> {
 protected:
  bool logged(const std::string& line) {
    // Polls for up to 10 s, because the log fills while the run goes on.
    return wait_for([&] { return called(line); }, 10s);
  }
};

// 0..49 dB gives 50 gains, and three quarters of 49 is 36.75, which lands on 36. The tuned
// frequency is 1537.1e6 plus a quarter of the 2.5e6 rate, 1537725000. The carrier at 1537100600
// therefore reads about 600 Hz off. After a stop, the bias tee is switched off before the stream
// closes.
TEST_F(SoapyRun, MeasuresTheCarrierWithThreeQuartersGainAndTheBiasTee) {
  set("FAKE_SOAPY_RATES", "1000000,2500000,10000000");
  set("FAKE_SOAPY_BIASTEE", "1");
  set("FAKE_SOAPY_CARRIER_HZ", "1537100600");
  start_run(DeviceKind::Soapy, FAKE_ID, std::nullopt, 1537.1e6, true);
  ASSERT_TRUE(wait_running());
  const State state = shared_->read_state();
  EXPECT_EQ(state.name, "SoapySDR · Fake One");
  ASSERT_EQ(state.gains.size(), 50u);
  EXPECT_EQ(state.gains.front(), "0 dB");
  EXPECT_EQ(state.gains.back(), "49 dB");
  EXPECT_EQ(state.gain, 36);
  EXPECT_TRUE(called("setGainMode manual"));
  EXPECT_TRUE(called("setGain 36"));
  EXPECT_TRUE(called("writeSetting biastee true"));
  EXPECT_TRUE(called("setFrequency 1537725000"));
  EXPECT_TRUE(called("setupStream 1 CF32 0"));

  // The level climbs as the smoothing settles: judge a later measurement.
  ASSERT_TRUE(wait_for([&] {
    const auto m = shared_->peek_latest();
    return m && m->snr_db > 10;
  }, 10s));
  EXPECT_NEAR(shared_->peek_latest()->offset_hz, 600.0, 150.0);

  commands_->send(cmd::Gain{10});
  EXPECT_TRUE(logged("setGain 10"));
  commands_->send(cmd::Stop{});
  EXPECT_EQ(finish(), std::nullopt);
  const auto all = calls();
  // The run's last five calls must be the gain change and then the shutdown, in that order.
  const std::vector<std::string> tail(all.end() - 5, all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"setGain 10", "writeSetting biastee false",
                                            "deactivateStream", "closeStream", "unmake 42"}));
}

// The verdict on the input follows the native format's codes, and a
// device whose scale is unknown is not judged.
TEST_F(SoapyRun, InputJudgedInTheNativeFormatsCodes) {
  const struct {
    const char* name;
    const char* native;  // nullptr: left unset, a float device
    const char* noise;
    InputVerdict verdict;
  } cases[] = {
      {"float device", nullptr, "0.1", InputVerdict::Unknown},
      {"12 bits, 200 LSB of noise", "CS16:2048", "0.1", InputVerdict::Fine},
      {"8 bits, noise past full scale", "CS8:128", "1.5", InputVerdict::Overloaded},
      {"12 bits, noise under one LSB", "CS16:2048", "0.0004", InputVerdict::Weak},
  };
  set("FAKE_SOAPY_RATES", "2000000");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.native) {
      set("FAKE_SOAPY_NATIVE", c.native);
    } else {
      unsetenv("FAKE_SOAPY_NATIVE");
    }
    set("FAKE_SOAPY_NOISE", c.noise);
    set("FAKE_SOAPY_CARRIER_LEVEL", "0.0002");
    // Cleared before each restart, since every case starts and finishes its own run on the same
    // fixture.
    done_ = false;
    start_run(DeviceKind::Soapy, FAKE_ID, std::nullopt, 1537.1e6, false);
    ASSERT_TRUE(wait_running());
    // Half a second of input behind the verdict.
    const std::optional<Measurement> m = wait_measurements(15);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(static_cast<int>(m->input.verdict), static_cast<int>(c.verdict))
        << m->input.clipped_percent << " % clipped, " << m->input.rms_lsb << " LSB rms";
    commands_->send(cmd::Stop{});
    EXPECT_EQ(finish(), std::nullopt);
  }
}

TEST_F(SoapyRun, WithoutTheSettingTheBiasTeeIsLeftAlone) {
  set("FAKE_SOAPY_RATES", "2000000");
  // The bias tee is asked for, but the simulated device offers no such setting, so no writeSetting
  // may appear, neither on nor off.
  start_run(DeviceKind::Soapy, FAKE_ID, std::nullopt, 1537.1e6, true);
  ASSERT_TRUE(wait_running());
  commands_->send(cmd::Stop{});
  EXPECT_EQ(finish(), std::nullopt);
  for (const auto& line : calls()) EXPECT_EQ(line.rfind("writeSetting", 0), std::string::npos) << line;
}

struct FaultCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> env;
  const char* id;
  const char* text;
};

class SoapyFault : public testing_support::DeviceRunFixture<FakeSoapy>,
                   public ::testing::WithParamInterface<FaultCase> {};

// Open faults keep the module's own text behind "SoapySDR: fakesdr: ". An unknown id reports "not
// found". A read that throws or errors after 500 ms ends the run as a lost connection.
TEST_P(SoapyFault, EndsTheRunWithItsText) {
  set("FAKE_SOAPY_RATES", "2000000");
  for (const auto& [name, value] : GetParam().env) set(name, value);
  start_run(DeviceKind::Soapy, GetParam().id, std::nullopt, 1537.1e6, false);
  EXPECT_EQ(finish(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SoapyFault,
    ::testing::Values(
        FaultCase{"make", {{"FAKE_SOAPY_FAIL", "make"}}, FAKE_ID,
                  "SoapySDR: fakesdr: device busy"},
        FaultCase{"setup", {{"FAKE_SOAPY_FAIL", "setup"}}, FAKE_ID,
                  "SoapySDR: fakesdr: no stream today"},
        FaultCase{"activate", {{"FAKE_SOAPY_FAIL", "activate"}}, FAKE_ID,
                  "SoapySDR: fakesdr: the stream did not start"},
        FaultCase{"unknown_id", {}, "driver=fakesdr,serial=404", "SoapySDR: driver=fakesdr,serial=404 not found"},
        FaultCase{"read_throws",
                  {{"FAKE_SOAPY_READ_FAULT", "throw"}, {"FAKE_SOAPY_FAULT_MS", "500"}},
                  FAKE_ID, "Connection to the receiver lost."},
        FaultCase{"read_errors",
                  {{"FAKE_SOAPY_READ_FAULT", "error"}, {"FAKE_SOAPY_FAULT_MS", "500"}},
                  FAKE_ID, "Connection to the receiver lost."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeSoapy, ListCommandShowsTheDeviceThenTheServers) {
  // LD_LIBRARY_PATH is removed and the SDRplay probe is off, so only the Soapy device and the two
  // servers are listed. "[::1]" is listed with port 1234 added.
  const auto run = test::run_child(
      {ORBIVANE_EXE, "--list", "--rtltcp", "127.0.0.1:9", "--rtltcp", "[::1]"},
      {{"LD_LIBRARY_PATH", std::nullopt},
       {"WAVETRAWL_NO_SDRPLAY_PROBE", "1"},
       {"XDG_CONFIG_HOME", ORBIVANE_BINARY_DIR "/test-home/soapy/config"}});
  ASSERT_TRUE(run.exited) << run.err;
  EXPECT_EQ(run.out,
            "SoapySdr  SoapySDR · Fake One  [driver=fakesdr,serial=42,label=Fake One]\n"
            "RtlTcp  rtl_tcp · 127.0.0.1:9  [127.0.0.1:9]\n"
            "RtlTcp  rtl_tcp · [::1]:1234  [[::1]:1234]\n");
}

}  // namespace
}  // namespace orbivane
