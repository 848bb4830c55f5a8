/*
 * Tests the RTL-SDR driver in three layers: pure rules (KrakenSDR channel detection, device ids
 * and labels, the byte-to-float table), a check of the librtlsdr entry points it needs, and the
 * RtlSdr device run against a simulated library. The FakeRtlSdr fixture's set() fills in
 * FAKE_RTLSDR_* settings for that simulation, and called()/calls() read back the log of library
 * calls the driver made, so most tests assert on which calls happened and in what order. Streaming
 * tests hand samples to a SampleCollector or a SampleRing and stop the stick before checking. Many
 * tests capture stderr to compare the user-facing messages word for word.
 */
#include "devices/rtlsdr.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <fstream>
#include <stdexcept>

#include "devices/fake_rtlsdr_fixture.h"
#include "devices/registry.h"
#include "devices/ring.h"
#include "support/sample_collector.h"
#include "support/wait.h"
#include "text/lang.h"

namespace orbivane {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeRtlSdr;
using test::SampleCollector;
using test::wait_for;

// Substring test for captured stderr, where the expected message may sit among other lines.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---- Pure rules -------------------------------------------------------------

struct KrakenCase {
  // Serials of every connected stick, the serial asked about, and the expected channel (nullopt
  // when the stick is not a KrakenSDR channel).
  std::vector<std::string> serials;
  std::string serial;
  std::optional<int> channel;
};

class KrakenRule : public testing::TestWithParam<KrakenCase> {};

// The table below shows the rule: only the serials 1000 to 1004 count, a channel is the last
// digit, and at least two different such serials must be connected; "01000", "1005" and a repeated
// "1001" all give nullopt.
TEST_P(KrakenRule, NeedsTwoOfTheFiveSerials) {
  EXPECT_EQ(kraken_channel(GetParam().serials, GetParam().serial), GetParam().channel);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KrakenRule,
    testing::Values(KrakenCase{{"1000", "1002"}, "1000", 0},
                    KrakenCase{{"1000", "1002"}, "1002", 2},
                    KrakenCase{{"1001"}, "1001", std::nullopt},
                    // The same serial twice is still one of the five.
                    KrakenCase{{"1001", "1001"}, "1001", std::nullopt},
                    KrakenCase{{"1000", "1001", "1002", "1003", "1004"}, "1004", 4},
                    KrakenCase{{"1000", "1003", "00000001"}, "00000001", std::nullopt},
                    KrakenCase{{"1000", "1003", "1005"}, "1005", std::nullopt},
                    KrakenCase{{"01000", "1003"}, "01000", std::nullopt}));

// An id is the serial, a slash and how many earlier sticks share that serial ("00000001/0",
// "00000001/1"; empty serials give "/0", "/1"). A label starts with the one-based index, adds "SN"
// only for a non-empty serial, and turns Kraken serials into "KrakenSDR · CHn".
TEST(RtlSdrInfos, IdsCountEqualSerialsAndLabelsFollowTheRules) {
  std::vector<RtlStick> sticks = {
      {0, "Generic RTL2832U OEM", "00000001"}, {1, "Blog V4", "00000001"}, {2, "NoSerial", ""},
      {3, "NoSerial", ""},                     {4, "Kraken", "1000"},      {5, "Kraken", "1003"}};
  std::vector<DeviceInfo> expected = {
      {"00000001/0", "#1 Generic RTL2832U OEM · SN 00000001", DeviceKind::RtlSdr},
      {"00000001/1", "#2 Blog V4 · SN 00000001", DeviceKind::RtlSdr},
      {"/0", "#3 NoSerial", DeviceKind::RtlSdr},
      {"/1", "#4 NoSerial", DeviceKind::RtlSdr},
      {"1000/0", "#5 KrakenSDR · CH0 · SN 1000", DeviceKind::RtlSdr},
      {"1003/0", "#6 KrakenSDR · CH3 · SN 1003", DeviceKind::RtlSdr}};
  EXPECT_EQ(rtlsdr_infos_for(sticks), expected);
  // A single serial from the Kraken range is not enough for the Kraken label.
  EXPECT_EQ(rtlsdr_infos_for({{0, "Lone", "1001"}}),
            (std::vector<DeviceInfo>{{"1001/0", "#1 Lone · SN 1001", DeviceKind::RtlSdr}}));
}

// The values match (k − 127.4) / 128: k = 127 gives −0.4 / 128 = −0.003125 and k = 128 gives 0.6 /
// 128 = 0.0046875.
TEST(RtlSdrConversion, TableCentresNear127p4AndOddByteIsDropped) {
  const U8Table table = u8_table();
  EXPECT_FLOAT_EQ(table[0], -127.4f / 128.0f);
  EXPECT_NEAR(table[127], -0.003125f, 1e-6f);
  EXPECT_NEAR(table[128], 0.0046875f, 1e-6f);
  EXPECT_FLOAT_EQ(table[255], 127.6f / 128.0f);
  const uint8_t bytes[] = {0, 255, 128};
  Sample out[2] = {Sample(9, 9), Sample(9, 9)};
  // Three bytes hold one whole I/Q pair (0, 255); the third byte has no partner, so out[1] must
  // keep its 9+9i sentinel.
  convert_u8(table, bytes, 3, out);
  EXPECT_EQ(out[0], Sample(table[0], table[255]));
  EXPECT_EQ(out[1], Sample(9, 9)) << "the odd last byte must not produce a sample";
}

// ---- The library's entry points --------------------------------------------

TEST(RtlSdrApi, MissingRequiredEntryPointIsNamed) {
  // This test program exports no librtlsdr functions at all.
  void* self = dlopen(nullptr, RTLD_LAZY);
  // dlopen(nullptr) returns a handle to the test program itself.
  ASSERT_NE(self, nullptr);
  MaybeError error = check_rtlsdr_api(Library(self));
  ASSERT_TRUE(error);
  // rfind(prefix, 0) == 0 is a starts-with test; the text after the open parenthesis is not
  // checked.
  EXPECT_EQ(error->rfind("rtlsdr: rtlsdr_get_device_count (", 0), 0u) << *error;
}

TEST(RtlSdrApi, DistributionLibraryHasEveryRequiredEntryPoint) {
  // The bare name goes to the system loader, past the simulated library.
  void* handle = dlopen("librtlsdr.so.0", RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  Library lib(handle);
  // Only the simulation exports this symbol, so its absence proves the real library was loaded.
  ASSERT_EQ(lib.raw_symbol("fake_rtlsdr_reads_in_flight"), nullptr) << "loaded the simulation";
  EXPECT_EQ(check_rtlsdr_api(lib), std::nullopt);
}

// ---- Against the simulated library -----------------------------------------

using RtlSdrFake = FakeRtlSdr;

// Opens by index and casts the generic device to RtlSdr for its driver-specific calls; an open
// failure is recorded with the driver's error text.
std::unique_ptr<RtlSdr> open_stick(uint32_t index) {
  OpenResult r = RtlSdr::open(index);
  EXPECT_TRUE(r.device) << r.error;
  return std::unique_ptr<RtlSdr>(static_cast<RtlSdr*>(r.device.release()));
}

// Each stick is "first|second|serial". The label uses the second field, or the first when the
// second is empty, and the spaces around "  00000001 " are dropped. A stick given by one field has
// no serial.
TEST_F(RtlSdrFake, ListsSticksWithUsbStringsAndDuplicates) {
  set("FAKE_RTLSDR_STICKS",
      "Generic RTL2832U OEM|RTL2838UHIDIR|  00000001 ;"
      "Generic RTL2832U OEM||00000001;"
      "Ezcap USB 2.0 DVB-T/DAB/FM dongle;"
      "Generic RTL2832U OEM|KrakenSDR|1000;"
      "Generic RTL2832U OEM|KrakenSDR|1004");
  std::vector<DeviceInfo> expected = {
      {"00000001/0", "#1 RTL2838UHIDIR · SN 00000001", DeviceKind::RtlSdr},
      {"00000001/1", "#2 Generic RTL2832U OEM · SN 00000001", DeviceKind::RtlSdr},
      {"/0", "#3 Ezcap USB 2.0 DVB-T/DAB/FM dongle", DeviceKind::RtlSdr},
      {"1000/0", "#4 KrakenSDR · CH0 · SN 1000", DeviceKind::RtlSdr},
      {"1004/0", "#5 KrakenSDR · CH4 · SN 1004", DeviceKind::RtlSdr}};
  EXPECT_EQ(rtlsdr_infos(), expected);
  // The registry's combined list must equal the RTL-SDR list, with the RTL-SDR entries coming
  // first.
  EXPECT_EQ(list(), expected) << "the registry lists RTL-SDR sticks first";
}

TEST_F(RtlSdrFake, NoSticksListsNothingAndOpenSaysSo) {
  EXPECT_TRUE(rtlsdr_infos().empty());
  // An empty id means "any stick", so this reports that none exists.
  OpenResult r = open_device(DeviceKind::RtlSdr, "");
  EXPECT_FALSE(r.device);
  EXPECT_EQ(r.error, "RTL-SDR: no device found");
}

// The stick list, the comma-separated open results per stick in index order, the id asked for
// (empty for any), and the exact error expected.
struct OpenFailure {
  const char* sticks;
  const char* results;
  const char* id;
  const char* expected;
};

class RtlSdrOpenErrors : public FakeRtlSdr, public testing::WithParamInterface<OpenFailure> {};

TEST_P(RtlSdrOpenErrors, GiveTheUsersText) {
  // The expected texts are English, so the language is pinned before opening.
  set_current_lang(LANG_EN);
  set("FAKE_RTLSDR_STICKS", GetParam().sticks);
  set("FAKE_RTLSDR_OPEN", GetParam().results);
  capture_stderr();
  OpenResult r = open_device(DeviceKind::RtlSdr, GetParam().id);
  captured_stderr();
  EXPECT_FALSE(r.device);
  EXPECT_EQ(r.error, GetParam().expected);
}

// −6 and −3 get specific hints, other codes a general one. With "gone/0" no stick has that id, so
// every stick is tried and the summary quotes the last failure.
INSTANTIATE_TEST_SUITE_P(
    Table, RtlSdrOpenErrors,
    testing::Values(
        OpenFailure{"A|A|1", "-6", "",
                    "RTL-SDR #1: open failed (-6) – in use by another program – close the other "
                    "program (SDR#, SDR++, SDR Console …)"},
        OpenFailure{"A|A|1", "-3", "1/0",
                    "RTL-SDR #1: open failed (-3) – no access to the USB device – Linux: udev "
                    "rule / group plugdev; or another program uses it"},
        OpenFailure{"A|A|1", "-99", "",
                    "RTL-SDR #1: open failed (-99) – plugged in? In use by another program? On "
                    "Windows: the WinUSB driver with Zadig"},
        // A stick chosen by id gets no fallback to the free one.
        OpenFailure{"A|A|1;B|B|2", "0,-6", "2/0",
                    "RTL-SDR #2: open failed (-6) – in use by another program – close the other "
                    "program (SDR#, SDR++, SDR Console …)"},
        OpenFailure{"A|A|1;B|B|2", "-6,-3", "gone/0",
                    "RTL-SDR: none of the 2 sticks could be opened – all in use by other "
                    "programs? (RTL-SDR #2: open failed (-3) – no access to the USB device – "
                    "Linux: udev rule / group plugdev; or another program uses it)"}));

// Stick #1 is busy (−6) and #2 opens. Index 2 is never opened, so the search stops at the first
// stick that works and reports the choice on stderr.
TEST_F(RtlSdrFake, FallsBackToTheNextStickThatOpens) {
  set("FAKE_RTLSDR_STICKS", "A|A|1;B|B|2;C|C|3");
  set("FAKE_RTLSDR_OPEN", "-6,0,0");
  capture_stderr();
  OpenResult r = open_device(DeviceKind::RtlSdr, "");
  const std::string err = captured_stderr();
  ASSERT_TRUE(r.device) << r.error;
  EXPECT_EQ(r.device->name(), "B");
  EXPECT_TRUE(contains(err, "RTL-SDR #1: open failed (-6)")) << err;
  EXPECT_TRUE(contains(err, "RTL-SDR: opened stick #2 automatically\n")) << err;
  EXPECT_FALSE(called("open 2 0"));
}

// Two sticks share a serial, so the "/1" suffix alone picks index 1. Opening also sets the default
// rate of 2.4 MHz.
TEST_F(RtlSdrFake, OpensTheSecondOfTwoEqualSerialsById) {
  set("FAKE_RTLSDR_STICKS", "A|A|00000001;B|B|00000001");
  OpenResult r = open_device(DeviceKind::RtlSdr, "00000001/1");
  ASSERT_TRUE(r.device) << r.error;
  EXPECT_TRUE(called("open 1 0"));
  EXPECT_FALSE(called("open 0 0"));
  EXPECT_EQ(r.device->sample_rate(), 2400000.0);
  EXPECT_TRUE(called("set_sample_rate 2400000"));
}

TEST_F(RtlSdrFake, MissingIndexAndRefusedRateAreErrors) {
  set("FAKE_RTLSDR_STICKS", "A|A|1;B|B|2");
  // Index 2 of two sticks is reported one-based as "#3", together with the count of connected
  // sticks.
  EXPECT_EQ(RtlSdr::open(2).error, "RTL-SDR: stick #3 not found (2 connected)");
  set("FAKE_RTLSDR_REFUSE_RATES", "2400000");
  // The default rate is refused after the stick was opened, so the driver must close it again
  // before failing.
  OpenResult r = RtlSdr::open(1);
  EXPECT_FALSE(r.device);
  EXPECT_EQ(r.error, "RTL-SDR: sample rate 2400000 not supported");
  EXPECT_TRUE(called("close 1")) << "the half-opened stick must be closed";
}

TEST_F(RtlSdrFake, SampleRateChangeKeepsTheOldRateWhenRefused) {
  set("FAKE_RTLSDR_STICKS", "A|A|1");
  set("FAKE_RTLSDR_REFUSE_RATES", "2048000");
  auto stick = open_stick(0);
  // A refused rate leaves the old one in place. The message keeps the fraction as given, and NaN
  // is refused too.
  EXPECT_EQ(stick->set_sample_rate(2048000.9), "RTL-SDR: sample rate 2048000.9 not supported");
  EXPECT_EQ(stick->sample_rate(), 2400000.0);
  EXPECT_EQ(stick->set_sample_rate(1024000), std::nullopt);
  EXPECT_EQ(stick->sample_rate(), 1024000.0);
  EXPECT_EQ(stick->set_sample_rate(std::nan("")), "RTL-SDR: sample rate nan not supported");
  // The library's own gap between its low and its high rates.
  struct Case { double rate; bool taken; };
  double kept = stick->sample_rate();
  // Accepted rates here are 300000 and 900001; 300001 and 900000 (the gap), 225000 and 3200001
  // (outside) are refused. kept follows the last accepted rate, which sample_rate() must still
  // report after each refusal.
  for (Case c : {Case{300000, true}, Case{300001, false}, Case{900000, false},
                 Case{900001, true}, Case{225000, false}, Case{3200001, false}}) {
    EXPECT_EQ(stick->set_sample_rate(c.rate).has_value(), !c.taken) << c.rate;
    if (c.taken) kept = c.rate;
    EXPECT_EQ(stick->sample_rate(), kept) << c.rate;
  }
}

// Gains arrive in tenths of a dB (386 → "38.6 dB"). DeviceSettings::gain is an index into that
// table and is clamped: −3 → 0, 2 → 402, 99 → the last entry, 421.
TEST_F(RtlSdrFake, GainLabelsAndClampedIndex) {
  set("FAKE_RTLSDR_STICKS", "A|A|1");
  set("FAKE_RTLSDR_GAINS", "0,386,402,421");
  auto stick = open_stick(0);
  EXPECT_EQ(stick->gain_steps(),
            (std::vector<std::string>{"0.0 dB", "38.6 dB", "40.2 dB", "42.1 dB"}));
  struct Case { int32_t gain; const char* call; };
  for (Case c : {Case{-3, "set_tuner_gain 0"}, Case{2, "set_tuner_gain 402"},
                 Case{99, "set_tuner_gain 421"}}) {
    DeviceSettings s;
    s.gain = c.gain;
    stick->apply(s);
    // Each apply() ends with the bias tee call, off here by default.
    EXPECT_EQ(calls().back(), "set_bias_tee 0");
    EXPECT_TRUE(called(c.call)) << c.gain;
  }
  EXPECT_TRUE(called("set_tuner_gain_mode 1"));
  EXPECT_TRUE(called("set_agc_mode 0"));
  // A ppm of 0 sends no frequency correction at all.
  EXPECT_FALSE(called("set_freq_correction 0"));
}

TEST_F(RtlSdrFake, EmptyGainTableAndAgcSetNoGain) {
  set("FAKE_RTLSDR_STICKS", "A|A|1");
  set("FAKE_RTLSDR_GAINS", "");
  // An empty gain table gives no steps, so gain 3 has nothing to select.
  auto stick = open_stick(0);
  EXPECT_TRUE(stick->gain_steps().empty());
  DeviceSettings s;
  s.gain = 3;
  s.ppm = -2;
  stick->apply(s);
  s.agc = true;
  stick->apply(s);
  EXPECT_TRUE(called("set_tuner_gain_mode 0"));
  EXPECT_TRUE(called("set_agc_mode 1"));
  // A non-zero ppm (−2) is passed through.
  EXPECT_TRUE(called("set_freq_correction -2"));
  // The space after "set_tuner_gain" keeps "set_tuner_gain_mode" out of this check, so only a
  // concrete gain value would fail it.
  for (const auto& c : calls()) EXPECT_NE(c.rfind("set_tuner_gain ", 0), 0u) << c;
}

// Serials 1000 and 1002 make index 0 Kraken channel 0. That channel pulls GPIO 0 low on open, and
// switching the bias tee on ends apply() with GPIO 0 low and then GPIO 1 high.
TEST_F(RtlSdrFake, KrakenChannelZeroSwitchesTheBiasTeeThroughGpioOne) {
  set("FAKE_RTLSDR_STICKS", "K|KrakenSDR|1000;K|KrakenSDR|1002");
  capture_stderr();
  auto ch0 = open_stick(0);
  const std::string err = captured_stderr();
  EXPECT_EQ(ch0->name(), "KrakenSDR CH0");
  EXPECT_TRUE(contains(err, "RTL-SDR #1: KrakenSDR channel CH0 (SN 1000)\n")) << err;
  EXPECT_TRUE(called("set_bias_tee_gpio 0 0"));
  DeviceSettings s;
  s.bias_tee = true;
  ch0->apply(s);
  auto log = calls();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "set_bias_tee_gpio 0 0");
  EXPECT_EQ(log.back(), "set_bias_tee_gpio 1 1");
}

// Channel 2 never touches the GPIOs. A bias tee request only warns on stderr, and the find on
// "bias_tee" also covers the plain set_bias_tee call.
TEST_F(RtlSdrFake, OtherKrakenChannelsLeaveTheBiasTeeAlone) {
  set("FAKE_RTLSDR_STICKS", "K|KrakenSDR|1000;K|KrakenSDR|1002");
  capture_stderr();
  auto ch2 = open_stick(1);
  EXPECT_EQ(ch2->name(), "KrakenSDR CH2");
  EXPECT_FALSE(called("set_bias_tee_gpio 0 0")) << "only channel 0 owns the GPIOs";
  DeviceSettings s;
  s.bias_tee = true;
  ch2->apply(s);
  const std::string err = captured_stderr();
  EXPECT_TRUE(contains(err, "KrakenSDR CH2: the bias tee is switched through CH0 – not from this "
                            "channel\n"))
      << err;
  for (const auto& c : calls()) EXPECT_EQ(c.find("bias_tee"), std::string::npos) << c;
}

// With only serial 1001 from the Kraken range, the stick keeps its first field as name and uses
// the ordinary bias tee call.
TEST_F(RtlSdrFake, LoneKrakenSerialIsAnOrdinaryStick) {
  set("FAKE_RTLSDR_STICKS", "Generic|Blog V3|1001");
  auto stick = open_stick(0);
  EXPECT_EQ(stick->name(), "Generic");
  DeviceSettings s;
  s.bias_tee = true;
  stick->apply(s);
  EXPECT_EQ(calls().back(), "set_bias_tee 1");
}

// A direct_sampling value of 7 lets tuning pick the mode. freq_range() widens to 10 kHz–1766 MHz.
// Tuning 10 MHz switches to the Q branch (2) before tuning, 1.5 GHz switches it off (0) first, and
// 1.4 GHz needs no change, so it neither logs a switch call nor prints a message.
TEST_F(RtlSdrFake, AutomaticDirectSamplingFollowsTheFrequency) {
  set("FAKE_RTLSDR_STICKS", "A|A|1");
  set("FAKE_RTLSDR_FREQ_MIN", "0");
  auto stick = open_stick(0);
  DeviceSettings s;
  s.direct_sampling = 7;
  capture_stderr();
  stick->apply(s);
  EXPECT_EQ(stick->freq_range(), std::make_pair(10000.0, 1766000000.0));
  EXPECT_TRUE(stick->tune(10e6));
  EXPECT_TRUE(stick->tune(1.5e9));
  EXPECT_TRUE(stick->tune(1.4e9));
  const std::string err = captured_stderr();
  EXPECT_EQ(err,
            "RTL-SDR direct sampling Q branch (ok)\n"
            "RTL-SDR direct sampling off (ok)\n");
  const auto log = calls();
  ASSERT_GE(log.size(), 5u);
  std::vector<std::string> tail(log.end() - 5, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"set_direct_sampling 2", "set_center_freq 10000000",
                                            "set_direct_sampling 0", "set_center_freq 1500000000",
                                            "set_center_freq 1400000000"}));
}

TEST_F(RtlSdrFake, RefusedDirectSamplingIsAskedForAgain) {
  set("FAKE_RTLSDR_STICKS", "A|A|1");
  set("FAKE_RTLSDR_NO_DIRECT", "1");
  auto stick = open_stick(0);
  DeviceSettings s;
  s.direct_sampling = 1;
  capture_stderr();
  stick->apply(s);
  stick->apply(s);
  EXPECT_EQ(captured_stderr(),
            "RTL-SDR direct sampling I branch (not accepted)\n"
            "RTL-SDR direct sampling I branch (not accepted)\n");
  EXPECT_EQ(stick->freq_range(), std::make_pair(10000.0, 28800000.0));
}

// The hertz value is rounded half away from zero (…000.5 → …001, …000.49 → …000). Negative values
// and NaN clamp to 0, and 1e12 and infinity clamp to 4294967295. FAKE_RTLSDR_FREQ_MAX of 5e9 lets
// the simulation accept all of these.
TEST_F(RtlSdrFake, TuneRoundsHalvesAwayAndSaturates) {
  set("FAKE_RTLSDR_STICKS", "A|A|1");
  set("FAKE_RTLSDR_FREQ_MIN", "0");
  set("FAKE_RTLSDR_FREQ_MAX", "5e9");
  auto stick = open_stick(0);
  struct Case { double hz; const char* call; };
  for (Case c : {Case{1537356000.5, "set_center_freq 1537356001"},
                 Case{1537356000.49, "set_center_freq 1537356000"},
                 Case{-5.0, "set_center_freq 0"}, Case{1e12, "set_center_freq 4294967295"},
                 Case{std::nan(""), "set_center_freq 0"},
                 Case{INFINITY, "set_center_freq 4294967295"}}) {
    EXPECT_TRUE(stick->tune(c.hz));
    EXPECT_EQ(calls().back(), c.call) << c.hz;
  }
  set("FAKE_RTLSDR_FREQ_MAX", "1766e6");
  // A stick opened under a 1766 MHz limit reports failure for 2 GHz through tune()'s result.
  auto limited = open_stick(0);
  EXPECT_FALSE(limited->tune(2e9));
}

// ---- Streaming --------------------------------------------------------------

// Amplitude of the tone at f in the samples (a one-bin DFT).
double tone(const std::vector<Sample>& x, double f, double rate) {
  // Correlates x with e^(−j2πfk/rate) and divides by N, so a pure tone of amplitude A at f yields
  // A.
  std::complex<double> acc = 0;
  for (size_t k = 0; k < x.size(); ++k) {
    acc += std::complex<double>(x[k]) * std::polar(1.0, -2 * M_PI * f * k / rate);
  }
  return std::abs(acc) / x.size();
}

TEST_F(RtlSdrFake, TuningPlacesTheCarrierInTheBaseband) {
  set("FAKE_RTLSDR_STICKS", "A|A|1");
  set("FAKE_RTLSDR_CARRIER_HZ", "1537100000");
  set("FAKE_RTLSDR_CARRIER_LEVEL", "0.2");
  set("FAKE_RTLSDR_NOISE", "0.05");
  auto stick = open_stick(0);
  ASSERT_EQ(stick->set_sample_rate(1024000), std::nullopt);
  ASSERT_TRUE(stick->tune(1537100000 + 256000));
  auto got = std::make_shared<SampleCollector>();
  ASSERT_EQ(stick->start(SampleCollector::sink(got)), std::nullopt);
  ASSERT_TRUE(got->wait_received(32768));
  stick->stop();
  const std::vector<Sample> kept = got->kept();
  std::vector<Sample> block(kept.begin(), kept.begin() + 32768);
  EXPECT_NEAR(tone(block, -256000, 1024000), 0.2, 0.02);
  EXPECT_LT(tone(block, 256000, 1024000), 0.01);
  // 65536 bytes / 2 bytes per sample = 32768 samples in the first hand-over.
  EXPECT_EQ(got->runs().front(), 32768u) << "one 65,536-byte read is one hand-over";
}

// Every read returns 3 bytes, so each hand-over must be exactly one sample and the odd byte is
// never merged with the next read.
TEST_F(RtlSdrFake, OddReadLengthDeliversWholeSamples) {
  set("FAKE_RTLSDR_STICKS", "A|A|1");
  set("FAKE_RTLSDR_READ_BYTES", "3");
  set("FAKE_RTLSDR_PACE", "1000");
  auto stick = open_stick(0);
  auto got = std::make_shared<SampleCollector>();
  ASSERT_EQ(stick->start(SampleCollector::sink(got)), std::nullopt);
  ASSERT_TRUE(got->wait_received(10));
  stick->stop();
  for (size_t n : got->runs()) ASSERT_EQ(n, 1u);
}

TEST_F(RtlSdrFake, UnplugRaisesDeviceGoneAndEndsReading) {
  set("FAKE_RTLSDR_STICKS", "A|A|1");
  set("FAKE_RTLSDR_UNPLUG_MS", "100");
  auto stick = open_stick(0);
  auto ring = std::make_shared<SampleRing>(1 << 20);
  capture_stderr();
  ASSERT_EQ(stick->start(ring_sink(ring)), std::nullopt);
  // The simulated unplug at 100 ms raises the global DEVICE_GONE flag from the reading thread.
  EXPECT_TRUE(wait_for([] { return DEVICE_GONE.load(); }, 3s));
  stick->stop();
  EXPECT_EQ(captured_stderr(),
            "ERROR RTL-SDR: stick gone from the USB (libusb -4) – stopped reading\n");
  // Samples arrived before the unplug.
  EXPECT_GT(ring->written(), 0u);
  // Unlike after a stuck read, the stream still counts as alive, and destroying the stick closes
  // it.
  EXPECT_TRUE(stick->stream_alive());
  stick.reset();
  EXPECT_TRUE(called("close 0"));
}

// An exception from the sink must not reach the reading thread's edge,
// where it would end the program: that block is lost, reading goes on.
TEST_F(RtlSdrFake, SinkThatThrowsLosesOnlyItsBlock) {
  set("FAKE_RTLSDR_STICKS", "A|A|1");
  set("FAKE_RTLSDR_PACE", "100");
  auto stick = open_stick(0);
  auto got = std::make_shared<SampleCollector>();
  // Counts every hand-over. The first one throws and the rest go to the collector.
  std::atomic<int> handed{0};
  Sink collect = SampleCollector::sink(got);
  ASSERT_EQ(stick->start([&](const Sample* s, size_t n) {
    if (handed++ == 0) throw std::runtime_error("refused");
    collect(s, n);
  }),
            std::nullopt);
  EXPECT_TRUE(got->wait_received(2 * 32768));
  stick->stop();
  // After stop() no more hand-overs come, so every hand-over except the one that threw must have
  // reached the collector.
  EXPECT_EQ(got->calls() + 1, static_cast<size_t>(handed.load()));
}

struct FailureRun {
  const char* reads;
  const char* expected_stderr;
};

class RtlSdrReadFailures : public FakeRtlSdr, public testing::WithParamInterface<FailureRun> {};

// The table shows a run of 24 failed reads staying silent. At 25 an error is printed once, and
// when reading recovers the actual run length is reported (25 or 27).
TEST_P(RtlSdrReadFailures, AreReportedOnlyFromTheTwentyFifth) {
  set("FAKE_RTLSDR_STICKS", "A|A|1");
  set("FAKE_RTLSDR_FAIL_READS", GetParam().reads);
  set("FAKE_RTLSDR_PACE", "100");
  auto stick = open_stick(0);
  auto got = std::make_shared<SampleCollector>();
  capture_stderr();
  ASSERT_EQ(stick->start(SampleCollector::sink(got)), std::nullopt);
  EXPECT_TRUE(got->wait_received(1));
  stick->stop();
  EXPECT_EQ(captured_stderr(), GetParam().expected_stderr);
  EXPECT_FALSE(DEVICE_GONE.load()) << "failed reads alone do not lose the stick";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RtlSdrReadFailures,
    testing::Values(FailureRun{"0,24", ""},
                    FailureRun{"0,25",
                               "ERROR RTL-SDR: read failed 25× in a row (libusb -1) – stick lost?\n"
                               "RTL-SDR: reading again after 25 failed reads\n"},
                    FailureRun{"0,27",
                               "ERROR RTL-SDR: read failed 25× in a row (libusb -1) – stick lost?\n"
                               "RTL-SDR: reading again after 27 failed reads\n"}));

TEST_F(RtlSdrFake, StuckReadLeavesTheStickDeadAndOpen) {
  set("FAKE_RTLSDR_STICKS", "A|A|1");
  // The simulated read blocks while this file exists; removing it at the end lets the read return.
  const auto hang = log_path_.string() + ".hang";
  { std::ofstream(hang) << "hang"; }
  set("FAKE_RTLSDR_HANG_FILE", hang);
  set("FAKE_RTLSDR_HANG_MS", "50");
  auto stick = open_stick(0);
  auto ring = std::make_shared<SampleRing>(1 << 20);
  std::weak_ptr<SampleRing> watch = ring;
  using Reads = int();
  // Loads the library by the same name to reach the simulation's counters of reads in flight and
  // reads hanging.
  auto lib = load_lib("rtlsdr").library;
  auto in_flight = lib->symbol<Reads>("fake_rtlsdr_reads_in_flight");
  auto hanging = lib->symbol<Reads>("fake_rtlsdr_reads_hanging");
  ASSERT_NE(in_flight, nullptr);
  ASSERT_NE(hanging, nullptr);

  capture_stderr();
  ASSERT_EQ(stick->start(ring_sink(ring)), std::nullopt);
  // Only the sink keeps the ring alive now, so watch shows when the reading thread lets go of it.
  ring.reset();
  ASSERT_TRUE(wait_for([&] { return hanging() == 1; }, 30s));
  ASSERT_FALSE(watch.expired());
  EXPECT_GT(watch.lock()->written(), 0u);
  const auto before = std::chrono::steady_clock::now();
  // stop() waits about 1.5 s (at least 1.4 s measured) for the thread, then abandons it and marks
  // the device gone.
  stick->stop();
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  EXPECT_GE(waited, 1.4);
  EXPECT_TRUE(DEVICE_GONE.load());
  EXPECT_EQ(captured_stderr(), "ERROR RTL-SDR A: reading thread did not end within 1.5 s\n");
  EXPECT_FALSE(watch.expired()) << "the stuck thread still holds the sink";

  // A stick with an abandoned reading thread refuses to start again.
  EXPECT_EQ(stick->start(SampleCollector::sink(std::make_shared<SampleCollector>())),
            "RTL-SDR: the stick stopped answering – unplug it and plug it in again");
  stick.reset();
  // No close is sent while a read may still be hanging in the library.
  EXPECT_FALSE(called("close 0")) << "a dead stick must never be closed";

  // Let the read return: the abandoned thread ends by itself and lets go of
  // the ring.
  std::filesystem::remove(hang);
  // Both conditions together show that the abandoned thread ended and released the sink.
  EXPECT_TRUE(wait_for([&] { return in_flight() == 0 && watch.expired(); }, 30s));
}

}  // namespace
}  // namespace orbivane
