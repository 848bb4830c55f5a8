/*
 * Tests for the Airspy driver. The first tests check the pure helpers: turning an id into a
 * serial, building device entries, and checking a loaded library's entry points with `dlopen`. The
 * rest run against the simulated libairspy through the `FakeAirspy` fixture. Its behaviour is
 * steered by variables changed with `set()` and `unsetenv`, and every library call it receives is
 * written to a log that `calls()`, `count()` and `calls_after()` read back. Most tests therefore
 * assert the exact order of library calls for open, apply, tune, rate change, reopen and
 * streaming. Samples reach a shared `SampleCollector` through the sink passed to `start()`.
 */
#include "devices/airspy.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "devices/fake_airspy_fixture.h"
#include "devices/registry.h"
#include "support/sample_collector.h"
#include "support/wait.h"

namespace orbivane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::SampleCollector;
using testing::ElementsAre;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// ---- Ids and entries ---------------------------------------------------------

struct IdCase {
  // Text handed to `airspy_serial_of`, kept as written so the failure message can quote it.
  const char* id;
  // Expected result; 0 stands for "no serial given", which the open tests show selects the first
  // free unit.
  uint64_t serial;
};

// Runs the same expectation once for each `IdCase` listed in the table below.
class AirspyId : public testing::TestWithParam<IdCase> {};

// The id is printed in quotes so that whitespace-only cases stay visible in a failure.
TEST_P(AirspyId, GivesTheSerialOrTheFirstFreeUnit) {
  EXPECT_EQ(airspy_serial_of(GetParam().id), GetParam().serial) << '"' << GetParam().id << '"';
}

// The table shows the accepted form: surrounding whitespace is trimmed, one leading '+' is
// allowed, and hex digits may be either case. Any number of leading zeros is accepted while the
// value fits 64 bits. Every other form yields 0: a doubled or minus sign, a 0x prefix, inner
// space, other characters, or 17 significant digits (65 bits).
INSTANTIATE_TEST_SUITE_P(Table, AirspyId,
                         testing::Values(IdCase{"", 0}, IdCase{"   ", 0},
                                         IdCase{"0000000000000000", 0}, IdCase{"+1A", 0x1A},
                                         IdCase{"1a", 0x1A}, IdCase{" \t00000000000000AB\n", 0xAB},
                                         IdCase{"FFFFFFFFFFFFFFFF", UINT64_MAX},
                                         IdCase{"000000000000000000000000000000AB",
                                                0xAB},  // leading zeros never overflow
                                         IdCase{"10000000000000000", 0},  // 65 bits
                                         IdCase{"xyz", 0}, IdCase{"+", 0}, IdCase{"++1A", 0},
                                         IdCase{"-1A", 0}, IdCase{"0x1A", 0}, IdCase{"1A 2B", 0},
                                         IdCase{"1A/0", 0}));

// Each serial becomes 16 upper-case hex digits, e.g. 0xAB gives "00000000000000AB", and the label
// numbers the units from 1 in list order.
TEST(AirspyEntries, SixteenUpperCaseDigitsCountedFromOne) {
  const auto infos = airspy_infos_for({0xAB, 0x123456789ABCDEF0});
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0], (DeviceInfo{"00000000000000AB", "#1 Airspy · SN 00000000000000AB",
                                  DeviceKind::Airspy}));
  EXPECT_EQ(infos[1], (DeviceInfo{"123456789ABCDEF0", "#2 Airspy · SN 123456789ABCDEF0",
                                  DeviceKind::Airspy}));
}

// Loads two builds of the simulated library from folders beside the drivers folder. One lacks only
// the optional entry points; the other lacks `airspy_set_packing`.
TEST(AirspyLibrary, EntryPointsTableNamesTheFirstMissingRequiredOne) {
  const std::string dir = std::string(ORBIVANE_DRIVERS_DIR) + "/..";
  void* complete =
      dlopen((dir + "/airspy-no-optional/libairspy.so.0").c_str(), RTLD_LAZY | RTLD_LOCAL);
  void* broken =
      dlopen((dir + "/airspy-no-packing/libairspy.so.0").c_str(), RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(complete, nullptr) << dlerror();
  ASSERT_NE(broken, nullptr) << dlerror();
  // The two optional entry points may be absent.
  EXPECT_EQ(check_airspy_api(Library(complete)), std::nullopt);
  const MaybeError error = check_airspy_api(Library(broken));
  ASSERT_TRUE(error);
  // `rfind` at position 0 checks only the prefix: the message must start by naming the first
  // missing required symbol.
  EXPECT_EQ(error->rfind("airspy: airspy_set_packing (", 0), 0u) << *error;
  // "airspy: airspy_set_packing (" is 28 characters long, so searching from 28 finds the name a
  // second time, inside the loader's own text in the parentheses.
  EXPECT_NE(error->find("airspy_set_packing", 28), std::string::npos) << *error;  // loader's text
  dlclose(complete);
  dlclose(broken);
}

// The distribution's libairspy, where it is installed, has everything the
// driver needs.
TEST(AirspyLibrary, DistributionLibraryHasEveryRequiredEntryPoint) {
  // Looked up by plain soname so the normal search path decides which library is found.
  void* handle = dlopen("libairspy.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) GTEST_SKIP() << "no libairspy.so.0 installed: " << dlerror();
  void* symbol = dlsym(handle, "airspy_open");
  Dl_info info{};
  ASSERT_NE(dladdr(symbol, &info), 0);
  // Guards against the search path resolving to the simulated library: the file holding
  // `airspy_open` must lie outside the drivers folder.
  EXPECT_EQ(std::string(info.dli_fname).find(ORBIVANE_DRIVERS_DIR), std::string::npos)
      << "the simulated library was found instead: " << info.dli_fname;
  EXPECT_EQ(check_airspy_api(Library(handle)), std::nullopt);
  // The installed library is expected to have the two optional entry points too, unlike the
  // simulated build checked above.
  EXPECT_NE(dlsym(handle, "airspy_open_sn"), nullptr);
  EXPECT_NE(dlsym(handle, "airspy_is_streaming"), nullptr);
  dlclose(handle);
}

// ---- Against the simulated libairspy -----------------------------------------

using AirspyList = testing_support::FakeAirspy;

// Ten serials are offered but only the first eight come back, in the order the library lists them.
// Both calls asked the library for room for eight, so the log holds "list_devices 8" twice.
TEST_F(AirspyList, AtMostEightSerialsInTheLibrarysOrder) {
  set("FAKE_AIRSPY_SERIALS", "B2,A1");
  EXPECT_EQ(airspy_serials(), (std::vector<uint64_t>{0xB2, 0xA1}));
  set("FAKE_AIRSPY_SERIALS", "1,2,3,4,5,6,7,8,9,A");
  EXPECT_EQ(airspy_serials(), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(count("list_devices 8"), 2);
}

// A list result of 0 or -1000 gives no serials even though the simulated library has "AB" to
// report.
TEST_F(AirspyList, FailureOrNothingGivesNoEntries) {
  set("FAKE_AIRSPY_SERIALS", "AB");
  for (const char* result : {"0", "-1000"}) {
    set("FAKE_AIRSPY_LIST_RESULT", result);
    EXPECT_TRUE(airspy_serials().empty()) << result;
  }
  unsetenv("FAKE_AIRSPY_LIST_RESULT");
  unsetenv("FAKE_AIRSPY_SERIALS");
  // With both variables removed, `airspy_infos` is expected to return no entries.
  EXPECT_TRUE(airspy_infos().empty());
}

// Serial 0xAB in entry form, the first of the two units the driver fixture provides.
constexpr const char* UNIT = "00000000000000AB";

// Every test in this fixture sees two units, AB then CD. Each transfer carries 16384 samples, the
// unit the streaming tests count in.
class AirspyDriver : public testing_support::FakeAirspy {
 protected:
  void SetUp() override {
    FakeAirspy::SetUp();
    set("FAKE_AIRSPY_SERIALS", "AB,CD");
    // Streams at a quarter of real time in short transfers: cheap under the sanitizers.
    set("FAKE_AIRSPY_PACE", "0.25");
    set("FAKE_AIRSPY_TRANSFER", "16384");
  }

  // Expects success with an empty error, then takes ownership of the device as an `Airspy` so that
  // driver-only methods can be called.
  std::unique_ptr<Airspy> open(const std::string& id = UNIT) {
    OpenResult r = Airspy::open(id);
    EXPECT_TRUE(r.device) << r.error;
    EXPECT_TRUE(r.error.empty());
    return std::unique_ptr<Airspy>(static_cast<Airspy*>(r.device.release()));
  }

  // Opened with linearity 12, the bias-tee on, and tuned to 1541.45 MHz.
  std::unique_ptr<Airspy> open_configured() {
    auto unit = open();
    DeviceSettings s;
    s.gain = 12;
    s.bias_tee = true;
    // These settings reappear in later logs as "set_linearity_gain 12", "set_rf_bias 1" and
    // "set_packing 0", followed by "set_freq 1541450000".
    unit->apply(s);
    unit->tune(1541450000);
    return unit;
  }

  // Shared with each sink; tests check that `use_count()` falls back to 1 to prove the unit
  // dropped its copy.
  std::shared_ptr<SampleCollector> collector_ = std::make_shared<SampleCollector>();
};

// A serial that is not connected opens nothing, and the error quotes the id exactly as given,
// spaces included. The LANG_FR case gets the English text.
TEST_F(AirspyDriver, NotConnectedSerialOpensNothingAndQuotesTheId) {
  struct Case {
    uint8_t lang;
    const char* id;
    const char* expected;
  };
  const Case cases[] = {
      {LANG_EN, "00000000000000EF",
       "Airspy SN 00000000000000EF: not connected – unplug it and plug it in again (cable, port, "
       "power) or choose another device under Receiver"},
      {LANG_DE, " +ef ",
       "Airspy SN  +ef : nicht angeschlossen – aus- und wieder einstecken (Kabel, Port, Strom) "
       "oder unter Empfänger ein anderes Gerät wählen"},
      {LANG_FR, "EF",
       "Airspy SN EF: not connected – unplug it and plug it in again (cable, port, power) or "
       "choose another device under Receiver"},
  };
  for (const Case& c : cases) {
    set_current_lang(c.lang);
    const OpenResult r = Airspy::open(c.id);
    EXPECT_FALSE(r.device);
    EXPECT_EQ(r.error, c.expected);
  }
  // No logged call may start with "open": the check happens before the library is asked to open
  // anything.
  for (const std::string& call : calls())
    EXPECT_EQ(call.rfind("open", 0), std::string::npos) << call;
}

// Ids that give serial 0 (empty, all zeros, not hex) go to the plain open call, which took unit
// AB. A parseable serial goes to `open_sn`. Both paths then set sample type 0 and close when the
// unit leaves scope.
TEST_F(AirspyDriver, IdChoosesBySerialOrTakesTheFirstFreeUnit) {
  struct Case {
    const char* id;
    const char* open_call;
  };
  const Case cases[] = {
      {"", "open 00000000000000AB 0"},        {"0000000000000000", "open 00000000000000AB 0"},
      {"not hex", "open 00000000000000AB 0"}, {"00000000000000CD", "open_sn 00000000000000CD 0"},
      {"+cd", "open_sn 00000000000000CD 0"},
  };
  for (const Case& c : cases) {
    // The log is cleared for each case so the fixed indices below refer to this case's calls only.
    std::filesystem::remove(log_path_);
    {
      auto unit = open(c.id);
      ASSERT_TRUE(unit);
      EXPECT_EQ(unit->kind(), DeviceKind::Airspy);
    }
    const auto log = calls();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[1], c.open_call) << c.id;
    EXPECT_EQ(log[2], "set_sample_type 0") << c.id;
    EXPECT_EQ(log.back().rfind("close ", 0), 0u) << c.id;
  }
  EXPECT_EQ(open_units(), 0);
}

// While AB is held, the next first-free open takes CD. A third open finds no free unit, and its -5
// result is reported with the not-found advice.
TEST_F(AirspyDriver, SecondOpenOfTheFirstFreeUnitTakesTheNextOne) {
  auto first = open("");
  auto second = open("");
  EXPECT_EQ(count("open 00000000000000AB 0"), 1);
  EXPECT_EQ(count("open 00000000000000CD 0"), 1);
  const OpenResult third = Airspy::open("");
  EXPECT_FALSE(third.device);
  EXPECT_EQ(third.error,
            "Airspy: open failed (-5) – not found – is it plugged in? Check the cable and the USB "
            "port");
}

// "AB=-6" makes opening AB return -6. The error uses the German text for that code, and nothing
// stays open.
TEST_F(AirspyDriver, RefusedOpenGivesTheAirspyOpenErrorText) {
  set("FAKE_AIRSPY_OPEN", "AB=-6");
  set_current_lang(LANG_DE);
  const OpenResult r = Airspy::open(UNIT);
  EXPECT_FALSE(r.device);
  EXPECT_EQ(r.error,
            "Airspy: Öffnen fehlgeschlagen (-6) – wird von einem anderen Programm benutzt – das "
            "andere Programm (SDR#, SDR++, SDR Console …) schließen");
  EXPECT_EQ(open_units(), 0);
}

// The unit opens at the highest listed rate, and `sample_rates` lists the rates highest first
// whatever order the library gives.
TEST_F(AirspyDriver, OpensAtTheHighestRateAndListsThemHighestFirst) {
  set("FAKE_AIRSPY_RATES", "2500000,10000000");
  auto unit = open();
  EXPECT_EQ(unit->sample_rates(), (std::vector<double>{10000000, 2500000}));
  EXPECT_EQ(unit->sample_rate(), 10000000);
  EXPECT_EQ(count("set_samplerate 10000000 0"), 1);
  EXPECT_EQ(unit->name(), "AirSpy NOS v1.0.0-rc10-6-g4008185 2020-05-08");
}

// The claimed count of 4294967295 is not used to size the request: the driver asks for 64 rates
// and still gets the two real ones.
TEST_F(AirspyDriver, UnbelievableRateCountSizesNothing) {
  set("FAKE_AIRSPY_RATE_COUNT", "4294967295");
  auto unit = open();
  EXPECT_EQ(unit->sample_rates(), (std::vector<double>{10000000, 2500000}));
  EXPECT_EQ(count("get_samplerates 64"), 1);
}

// With no rates listed the driver still tries 10 MS/s. The library answers -2, so the unit is
// closed before the error is returned.
TEST_F(AirspyDriver, UnitWithoutRatesIsTriedAtTenMegasamplesAndClosedWhenRefused) {
  set("FAKE_AIRSPY_RATES", "");
  const OpenResult r = Airspy::open(UNIT);
  EXPECT_FALSE(r.device);
  EXPECT_EQ(r.error, "Airspy: rate 10000000 not supported");
  EXPECT_EQ(count("set_samplerate 10000000 -2"), 1);
  EXPECT_EQ(count("close 00000000000000AB"), 1);
  EXPECT_EQ(open_units(), 0);
}

// A nonzero result or empty text gives "Airspy". Invalid UTF-8 bytes become U+FFFD (EF BF BD), and
// 300 unterminated characters are cut to 127.
TEST_F(AirspyDriver, NameIsTheFirmwareTextOrAirspy) {
  struct Case {
    std::string firmware;
    const char* result;
    std::string name;
  };
  const Case cases[] = {
      {"AirSpy MINI v1.0.0-rc10", "0", "AirSpy MINI v1.0.0-rc10"},
      {"AirSpy", "-1000", "Airspy"},
      {"", "0", "Airspy"},
      {"R2 \xff\xfe fw", "0", "R2 \xEF\xBF\xBD\xEF\xBF\xBD fw"},
      // The library may fill all of the length it was given, unterminated.
      {std::string(300, 'v'), "0", std::string(127, 'v')},
  };
  for (const Case& c : cases) {
    set("FAKE_AIRSPY_FIRMWARE", c.firmware);
    set("FAKE_AIRSPY_FIRMWARE_RESULT", c.result);
    EXPECT_EQ(open()->name(), c.name);
  }
}

// The expected fixed properties: no DC spike, a range of 24 MHz to 1.8 GHz, no fixed centre, and
// 22 gain labels for steps 0 to 21.
TEST_F(AirspyDriver, StaticAnswers) {
  auto unit = open();
  EXPECT_FALSE(unit->has_dc_spike());
  EXPECT_EQ(unit->freq_range(), std::make_pair(24000000.0, 1800000000.0));
  EXPECT_EQ(unit->fixed_centre(), std::nullopt);
  const auto gains = unit->gain_steps();
  ASSERT_EQ(gains.size(), 22u);
  EXPECT_EQ(gains.front(), "Linearity 0");
  EXPECT_EQ(gains[15], "Linearity 15");
  EXPECT_EQ(gains.back(), "Linearity 21");
}

// The gain is clamped into 0..21, INT32 extremes included. Each apply issues exactly three calls
// in a fixed order: linearity, bias-tee, packing.
TEST_F(AirspyDriver, ApplyLimitsTheLinearityStep) {
  auto unit = open();
  const std::pair<int32_t, int> cases[] = {{25, 21}, {-4, 0},        {0, 0},         {15, 15},
                                           {21, 21}, {INT32_MIN, 0}, {INT32_MAX, 21}};
  for (const auto& [gain, step] : cases) {
    DeviceSettings s;
    s.gain = gain;
    // Bias-tee and packing are varied with the gain so that both values of each flag appear in the
    // log.
    s.bias_tee = gain % 2 != 0;
    s.packing = gain > 20;
    std::filesystem::remove(log_path_);
    unit->apply(s);
    EXPECT_THAT(calls(), ElementsAre("set_linearity_gain " + std::to_string(step),
                                     std::string("set_rf_bias ") + (s.bias_tee ? "1" : "0"),
                                     std::string("set_packing ") + (s.packing ? "1" : "0")))
        << gain;
  }
}

// Frequencies round to the nearest hertz (.5 goes up). Negative and NaN values are sent as 0, and
// too-large values as 4294967295. The call still reaches the library, but `tune` returns false for
// those.
TEST_F(AirspyDriver, TuneRoundsAndSaturates) {
  auto unit = open();
  struct Case {
    double hz;
    const char* call;
    bool accepted;
  };
  const Case cases[] = {
      {1541450000.5, "set_freq 1541450001", true},
      {1541450000.4, "set_freq 1541450000", true},
      {-5, "set_freq 0", false},
      {std::numeric_limits<double>::quiet_NaN(), "set_freq 0", false},
      {1e12, "set_freq 4294967295", false},
      {std::numeric_limits<double>::infinity(), "set_freq 4294967295", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(log_path_);
    EXPECT_EQ(unit->tune(c.hz), c.accepted) << c.hz;
    EXPECT_THAT(calls(), ElementsAre(c.call)) << c.hz;
  }
}

// The settle time comes from `settle_ms`, clamped to 4..30 ms, or is 6 ms before any apply. A last
// tune that moved more than 50 MHz raises it to at least 20 ms; for example, 100e6 to 1545e6 is a
// 1445 MHz jump, giving 0.020 s.
TEST_F(AirspyDriver, SettleTimeFollowsTheSettingsAndLongJumps) {
  struct Case {
    std::optional<int32_t> settle_ms;  // nothing: no apply yet
    std::vector<double> tunes;
    double seconds;
  };
  const Case cases[] = {
      {std::nullopt, {}, 0.006},
      {std::nullopt, {1541e6}, 0.006},  // the first tune is no jump
      {2, {}, 0.004},
      {10, {}, 0.010},
      {50, {}, 0.030},
      {6, {1541e6, 1545e6}, 0.006},
      {6, {100e6, 1545e6}, 0.020},
      {6, {1545e6, 100e6}, 0.020},
      {30, {100e6, 1545e6}, 0.030},
      {6, {100e6, 150e6}, 0.006},           // exactly 50 MHz is no jump
      {6, {100e6, 1545e6, 1541e6}, 0.006},  // only the last tune counts
      {std::nullopt, {100e6, 1545e6}, 0.020},
  };
  for (const Case& c : cases) {
    auto unit = open();
    if (c.settle_ms) {
      DeviceSettings s;
      s.settle_ms = *c.settle_ms;
      unit->apply(s);
    }
    for (double hz : c.tunes) unit->tune(hz);
    EXPECT_DOUBLE_EQ(unit->settle_seconds(), c.seconds)
        << c.settle_ms.value_or(-1) << " ms, " << c.tunes.size() << " tunes";
  }
}

// A listed rate is set in place, without closing the unit.
TEST_F(AirspyDriver, ListedRateIsSetDirectly) {
  auto unit = open();
  EXPECT_EQ(unit->set_sample_rate(2500000), std::nullopt);
  EXPECT_EQ(unit->sample_rate(), 2500000);
  EXPECT_EQ(count("close 00000000000000AB"), 0);
}

// A rate missing from the list is refused without touching the unit. NaN is printed as "nan" in
// the message, and the rate stays at 10 MS/s.
TEST_F(AirspyDriver, UnlistedRateIsNotSupportedWithoutAReopen) {
  auto unit = open();
  EXPECT_EQ(unit->set_sample_rate(3000000), "Airspy: rate 3000000 not supported");
  EXPECT_EQ(unit->set_sample_rate(std::numeric_limits<double>::quiet_NaN()),
            "Airspy: rate nan not supported");
  EXPECT_EQ(unit->sample_rate(), 10000000);
  EXPECT_EQ(count("close 00000000000000AB"), 0);
}

// A listed rate the unit refuses once: the unit is closed, opened again and
// given back rate, settings and frequency.
TEST_F(AirspyDriver, RefusedListedRateReopensTheUnitOnce) {
  set("FAKE_AIRSPY_REFUSE_RATES", "2500000");
  set("FAKE_AIRSPY_REFUSALS", "1");
  // FAKE_AIRSPY_REFUSALS "1" makes the library refuse 2500000 only once, so the retry after the
  // reopen succeeds.
  auto unit = open_configured();
  CaptureStderr();
  const auto before = Clock::now();
  EXPECT_EQ(unit->set_sample_rate(2500000), std::nullopt);
  // The reopen waits at least 150 ms, so the call takes that long.
  EXPECT_GE(Clock::now() - before, 150ms);
  EXPECT_EQ(GetCapturedStderr(), "Airspy reopened after a failed restart\n");
  EXPECT_EQ(unit->sample_rate(), 2500000);
  EXPECT_THAT(calls_after("set_freq 1541450000"),
              ElementsAre("set_samplerate 2500000 -1000", "close 00000000000000AB",
                          "open_sn 00000000000000AB 0", "set_sample_type 0",
                          "set_samplerate 2500000 0", "set_linearity_gain 12", "set_rf_bias 1",
                          "set_packing 0", "set_freq 1541450000"));
  // 0.006 s is the default settle time: no settle value was saved, and the restored apply did not
  // invent one.
  EXPECT_EQ(unit->settle_seconds(), 0.006);  // the saved settings came back unchanged
}

// Without a refusal limit the reopened unit refuses the rate again. It is set back to 10 MS/s and
// left open.
TEST_F(AirspyDriver, RateRefusedAfterTheReopenKeepsTheOldRate) {
  set("FAKE_AIRSPY_REFUSE_RATES", "2500000");
  auto unit = open();
  EXPECT_EQ(unit->set_sample_rate(2500000), "Airspy: rate 2500000 not supported");
  EXPECT_EQ(unit->sample_rate(), 10000000);
  // The reopened unit is set back to the rate the driver reports.
  EXPECT_THAT(
      calls_after("set_samplerate 2500000 -1000"),
      ElementsAre("close 00000000000000AB", "open_sn 00000000000000AB 0", "set_sample_type 0",
                  "set_samplerate 2500000 -1000", "set_samplerate 10000000 0"));
  EXPECT_EQ(open_units(), 1);
}

// While streaming, a refused rate that the reopened unit refuses too: the
// stream restarts at the old rate with the kept settings and frequency, not
// on the library's defaults.
TEST_F(AirspyDriver, RateRefusedWhileStreamingRestartsWithTheKeptSettings) {
  set("FAKE_AIRSPY_REFUSE_RATES", "2500000");
  // The configured unit is streaming when the rate is refused. The call list proves that settings
  // and frequency were restored before `start_rx`, and `wait_more` proves samples flow again.
  auto unit = open_configured();
  ASSERT_EQ(unit->start(SampleCollector::sink(collector_)), std::nullopt);
  CaptureStderr();
  EXPECT_EQ(unit->set_sample_rate(2500000), "Airspy: rate 2500000 not supported");
  GetCapturedStderr();
  EXPECT_EQ(unit->sample_rate(), 10000000);
  EXPECT_THAT(calls_after("close 00000000000000AB"),
              ElementsAre("open_sn 00000000000000AB 0", "set_sample_type 0",
                          "set_samplerate 2500000 -1000", "set_samplerate 10000000 0",
                          "set_linearity_gain 12", "set_rf_bias 1", "set_packing 0",
                          "set_freq 1541450000", "start_rx 0"));
  EXPECT_TRUE(collector_->wait_more(16384));
}

// "AB=0/-1000/0" gives the results of successive opens: the first open succeeds, the first reopen
// fails, and the second reopen succeeds. The 650 ms bound covers the wait before the first reopen
// plus the half second before the second.
TEST_F(AirspyDriver, ReopenTriesASecondTimeAfterHalfASecond) {
  set("FAKE_AIRSPY_REFUSE_RATES", "2500000");
  set("FAKE_AIRSPY_REFUSALS", "1");
  set("FAKE_AIRSPY_OPEN", "AB=0/-1000/0");
  auto unit = open();
  const auto before = Clock::now();
  EXPECT_EQ(unit->set_sample_rate(2500000), std::nullopt);
  EXPECT_GE(Clock::now() - before, 650ms);
  EXPECT_THAT(
      calls_after("set_samplerate 2500000 -1000"),
      ElementsAre("close 00000000000000AB", "open_sn 00000000000000AB -1000",
                  "open_sn 00000000000000AB 0", "set_sample_type 0", "set_samplerate 2500000 0"));
}

// When the unit cannot be opened again it stays closed: nothing reaches the
// library until a later start reopens it.
TEST_F(AirspyDriver, UnitLeftClosedByAFailedReopen) {
  set("FAKE_AIRSPY_REFUSE_RATES", "2500000");
  set("FAKE_AIRSPY_OPEN", "AB=0/-6");
  // The reopen fails with -6, so the unit stays closed. Afterwards `tune` returns false, `apply`
  // sends nothing, and `stream_alive` stays true with no stream running.
  auto unit = open();
  EXPECT_EQ(unit->set_sample_rate(2500000), "Airspy: rate 2500000 not supported");
  EXPECT_EQ(unit->sample_rate(), 10000000);
  EXPECT_EQ(open_units(), 0);
  std::filesystem::remove(log_path_);
  EXPECT_FALSE(unit->tune(1541e6));
  unit->apply(DeviceSettings{});
  EXPECT_TRUE(unit->stream_alive());
  EXPECT_TRUE(calls().empty());

  CaptureStderr();
  // Start retries the open twice, both refused, and reports -1000. Destroying the unit then closes
  // nothing, since nothing is open, and releases the sink.
  EXPECT_EQ(unit->start(SampleCollector::sink(collector_)), "Airspy: start failed (-1000)");
  EXPECT_EQ(GetCapturedStderr(), "Airspy start failed (-1000) – reopening\n");
  EXPECT_THAT(calls(), ElementsAre("open_sn 00000000000000AB -6", "open_sn 00000000000000AB -6"));
  unit.reset();
  EXPECT_EQ(count("close 00000000000000AB"), 0);
  EXPECT_EQ(collector_.use_count(), 1);  // the sink went with the unit
}

// After `stop` the sink is released and no more samples arrive within 50 ms. `bad()` must be zero
// across all samples received; `bad()`'s own code is not shown, so what it counts is left open
// here.
TEST_F(AirspyDriver, StreamsFloatSamplesUntilStopAndThenDropsTheSink) {
  auto unit = open();
  ASSERT_EQ(unit->start(SampleCollector::sink(collector_)), std::nullopt);
  EXPECT_TRUE(collector_->wait_more(50000));
  EXPECT_TRUE(unit->stream_alive());
  unit->stop();
  EXPECT_EQ(collector_.use_count(), 1);
  const size_t after_stop = collector_->received();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(collector_->received(), after_stop);
  EXPECT_EQ(collector_->bad(), 0u);
  EXPECT_EQ(count("stop_rx"), 1);
  // A second `stop` must not reach the library: the `stop_rx` count stays at 1.
  unit->stop();  // safe when not streaming
  EXPECT_EQ(count("stop_rx"), 1);
}

// An exception from the sink must not reach libairspy's thread, where it
// would end the program: that transfer is lost, the stream goes on.
TEST_F(AirspyDriver, SinkThatThrowsLosesOnlyItsTransfer) {
  // `handed` counts callbacks, and the first one throws. Each later callback is one 16384-sample
  // transfer, so after 3 callbacks `received()` must be 2 × 16384 = 32768.
  auto unit = open();
  auto handed = std::make_shared<std::atomic<int>>(0);
  Sink collect = SampleCollector::sink(collector_);
  ASSERT_EQ(unit->start([handed, collect](const Sample* s, size_t n) {
    if ((*handed)++ == 0) throw std::runtime_error("refused");
    collect(s, n);
  }),
            std::nullopt);
  EXPECT_TRUE(collector_->wait_more(2 * 16384));
  unit->stop();
  EXPECT_EQ(collector_->received(), static_cast<size_t>(handed->load() - 1) * 16384);
}

// Destroying a streaming unit logs `stop_rx` before the final close, then releases the sink and
// leaves no unit open.
TEST_F(AirspyDriver, DestroyingAStreamingUnitStopsThenCloses) {
  auto unit = open();
  ASSERT_EQ(unit->start(SampleCollector::sink(collector_)), std::nullopt);
  EXPECT_TRUE(collector_->wait_more(1));
  unit.reset();
  const auto log = calls();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "stop_rx");
  EXPECT_EQ(log.back(), "close 00000000000000AB");
  EXPECT_EQ(collector_.use_count(), 1);
  EXPECT_EQ(open_units(), 0);
}

// A rate change while streaming stops the stream, sets the rate and starts again into the same
// sink, and notes this on stderr.
TEST_F(AirspyDriver, RateChangeWhileStreamingRestartsIntoTheSameSink) {
  auto unit = open();
  ASSERT_EQ(unit->start(SampleCollector::sink(collector_)), std::nullopt);
  EXPECT_TRUE(collector_->wait_more(1));
  CaptureStderr();
  EXPECT_EQ(unit->set_sample_rate(2500000), std::nullopt);
  EXPECT_EQ(GetCapturedStderr(),
            "Airspy: rate set to 2500000 S/s while streaming – stream restarted\n");
  EXPECT_THAT(calls_after("start_rx 0"),
              ElementsAre("stop_rx", "set_samplerate 2500000 0", "start_rx 0"));
  EXPECT_TRUE(collector_->wait_more(20000));
  unit->stop();
  EXPECT_EQ(collector_.use_count(), 1);
}

// The new rate is kept even though the restart fails. The failure is returned and printed with an
// ERROR prefix, and the later `stop` issues no second `stop_rx`.
TEST_F(AirspyDriver, FailedRestartAfterARateChangeIsReported) {
  auto unit = open();
  ASSERT_EQ(unit->start(SampleCollector::sink(collector_)), std::nullopt);
  set("FAKE_AIRSPY_START_FAILS", "always");
  set("FAKE_AIRSPY_START_RESULT", "-1002");
  CaptureStderr();
  EXPECT_EQ(unit->set_sample_rate(2500000),
            "Airspy: restarting the stream after the rate change failed (-1002)");
  EXPECT_EQ(GetCapturedStderr(),
            "ERROR Airspy: restarting the stream after the rate change failed (-1002)\n");
  EXPECT_EQ(unit->sample_rate(), 2500000);
  unit->stop();
  EXPECT_EQ(count("stop_rx"), 1);  // the stream had already ended
  EXPECT_EQ(collector_.use_count(), 1);
}

// FAKE_AIRSPY_OPEN "AB=0/-6" makes the reopen after the refused rate fail, so no stream exists to
// restart and `start_rx` was issued only for the first start.
TEST_F(AirspyDriver, RateChangeWithoutAStreamToRestart) {
  set("FAKE_AIRSPY_REFUSE_RATES", "2500000");
  set("FAKE_AIRSPY_OPEN", "AB=0/-6");
  auto unit = open();
  ASSERT_EQ(unit->start(SampleCollector::sink(collector_)), std::nullopt);
  // The reopen fails, so the unit is closed when the stream should restart.
  EXPECT_EQ(unit->set_sample_rate(2500000), "Airspy: no stream to restart");
  EXPECT_EQ(count("start_rx 0"), 1);
}

// A single failed `start_rx` closes the unit, reopens it, restores the rate and frequency, and
// starts again. Each step is reported on stderr.
TEST_F(AirspyDriver, StartFailureReopensAndStartsAgain) {
  set("FAKE_AIRSPY_START_FAILS", "once");
  auto unit = open();
  unit->tune(1541450000);
  CaptureStderr();
  ASSERT_EQ(unit->start(SampleCollector::sink(collector_)), std::nullopt);
  EXPECT_EQ(GetCapturedStderr(),
            "Airspy start failed (-1000) – reopening\nAirspy reopened after a failed restart\n");
  EXPECT_THAT(calls_after("set_freq 1541450000"),
              ElementsAre("start_rx -1000", "close 00000000000000AB", "open_sn 00000000000000AB 0",
                          "set_sample_type 0", "set_samplerate 10000000 0", "set_freq 1541450000",
                          "start_rx 0"));
  EXPECT_TRUE(collector_->wait_more(20000));
  EXPECT_TRUE(unit->stream_alive());
}

// When every start fails there are exactly two attempts with one close between them, and the last
// result is returned. `stream_alive` stays true, and `stop` sends no `stop_rx`.
TEST_F(AirspyDriver, StartThatKeepsFailingGivesTheLastResult) {
  set("FAKE_AIRSPY_START_FAILS", "always");
  set("FAKE_AIRSPY_START_RESULT", "-1001");
  auto unit = open();
  EXPECT_EQ(unit->start(SampleCollector::sink(collector_)), "Airspy: start failed (-1001)");
  EXPECT_EQ(count("close 00000000000000AB"), 1);
  EXPECT_EQ(count("start_rx -1001"), 2);
  EXPECT_TRUE(unit->stream_alive());
  unit->stop();
  EXPECT_EQ(count("stop_rx"), 0);
  EXPECT_EQ(collector_.use_count(), 1);
}

// FAKE_AIRSPY_DIE_MS "100" ends the stream on the library side. `stream_alive` turns false until
// `stop`, which still sends `stop_rx`.
TEST_F(AirspyDriver, DeadStreamIsNotAlive) {
  set("FAKE_AIRSPY_DIE_MS", "100");
  auto unit = open();
  ASSERT_EQ(unit->start(SampleCollector::sink(collector_)), std::nullopt);
  test::wait_for([&] { return !unit->stream_alive(); });
  EXPECT_FALSE(unit->stream_alive());
  unit->stop();
  EXPECT_TRUE(unit->stream_alive());
  EXPECT_EQ(count("stop_rx"), 1);
}

// Starting again stops the running stream and restarts into the new sink. The old collector is
// released and receives nothing more.
TEST_F(AirspyDriver, StartAgainReplacesTheSink) {
  auto unit = open();
  auto other = std::make_shared<SampleCollector>();
  ASSERT_EQ(unit->start(SampleCollector::sink(collector_)), std::nullopt);
  ASSERT_EQ(unit->start(SampleCollector::sink(other)), std::nullopt);
  EXPECT_EQ(collector_.use_count(), 1);
  const size_t first = collector_->received();
  EXPECT_TRUE(other->wait_more(1));
  EXPECT_EQ(collector_->received(), first);
  EXPECT_THAT(calls_after("set_samplerate 10000000 0"),
              ElementsAre("start_rx 0", "stop_rx", "start_rx 0"));
}

}  // namespace
}  // namespace orbivane
