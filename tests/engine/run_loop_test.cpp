#include "engine/run_loop.h"

#include <dlfcn.h>
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "devices/fake_rtlsdr_fixture.h"
#include "engine/device_run_fixture.h"
#include "text/lang.h"

namespace orbivane {
namespace {
// While set, every FFT plan is refused, as the planner does when it runs out
// of memory.
std::atomic<bool> REFUSE_PLANS{false};
}  // namespace
}  // namespace orbivane

// The test program's own fftwf_plan_dft_1d comes before the library's: it
// refuses plans on request and otherwise hands over to FFTW.
extern "C" fftwf_plan fftwf_plan_dft_1d(int n, fftwf_complex* in, fftwf_complex* out, int sign,
                                        unsigned flags) {
  if (orbivane::REFUSE_PLANS.load()) return nullptr;
  using Plan = fftwf_plan (*)(int, fftwf_complex*, fftwf_complex*, int, unsigned);
  static const auto real = reinterpret_cast<Plan>(dlsym(RTLD_NEXT, "fftwf_plan_dft_1d"));
  return real(n, in, out, sign, flags);
}

namespace orbivane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::wait_for;

// ---- Default gain ------------------------------------------------------------

struct GainCase {
  DeviceKind kind;
  std::vector<std::string> labels;
  int32_t expected;
};

class DefaultGain : public testing::TestWithParam<GainCase> {};

TEST_P(DefaultGain, FollowsTheFamilyRule) {
  EXPECT_EQ(default_gain_index(GetParam().kind, GetParam().labels), GetParam().expected);
}

std::vector<std::string> numbered(const char* prefix, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DefaultGain,
    testing::Values(
        GainCase{DeviceKind::RtlSdr, {"0.0 dB", "38.6 dB", "40.2 dB", "42.1 dB"}, 2},
        // Ties go to the first label.
        GainCase{DeviceKind::RtlSdr, {"39.0 dB", "41.0 dB"}, 0},
        GainCase{DeviceKind::RtlSdr, {"x dB", "nan dB", "45 dB"}, 2},
        GainCase{DeviceKind::RtlSdr, {"nan dB", "inf dB"}, 1},
        GainCase{DeviceKind::RtlSdr, {"high", "higher", "highest", "max", "beyond"}, 3},
        GainCase{DeviceKind::RtlSdr, {"40dB", "  40.0   dB"}, 1},
        GainCase{DeviceKind::RtlSdr, {}, 0},
        GainCase{DeviceKind::Airspy, numbered("Linearity ", 22), 15},
        GainCase{DeviceKind::Airspy, numbered("Linearity ", 10), 9},
        GainCase{DeviceKind::SdrPlay, numbered("LNA ", 9), 2},
        GainCase{DeviceKind::SdrPlay, numbered("LNA ", 2), 1},
        GainCase{DeviceKind::SdrPlay, {}, 0},
        GainCase{DeviceKind::RtlTcp, {"0.0 dB", "38.6 dB", "40.2 dB", "42.1 dB"}, 2},
        GainCase{DeviceKind::RtlTcp, numbered("step ", 8), 6},
        // Three quarters of a 0…49 dB range.
        GainCase{DeviceKind::Soapy, numbered("", 50), 36},
        GainCase{DeviceKind::Soapy, numbered("", 1), 0},
        GainCase{DeviceKind::Soapy, {}, 0}));

// ---- Against the simulated librtlsdr ----------------------------------------

constexpr double CHANNEL_HZ = 1537.1e6;

// run_device on its own thread, as the engine runs it.
class RunLoop : public testing_support::DeviceRunFixture<testing_support::FakeRtlSdr> {
 protected:
  void SetUp() override {
    FakeRtlSdr::SetUp();
    set_current_lang(LANG_EN);
    set("FAKE_RTLSDR_STICKS", "Generic RTL2832U OEM|RTL2838UHIDIR|00000001");
    set("FAKE_RTLSDR_GAINS", "0,386,402,421");
    set("FAKE_RTLSDR_CARRIER_HZ", "1537100600");
  }
  void TearDown() override {
    DeviceRunFixture::TearDown();
    set_current_lang(LANG_EN);
  }

  void start(std::optional<int32_t> gain = std::nullopt, bool bias = false) {
    start_run(DeviceKind::RtlSdr, "", gain, CHANNEL_HZ, bias);
  }

  // The bias-tee went on, and its last switching before the stick closed
  // turned it off.
  void expect_supply_off_before_close() const {
    const auto log = calls();
    const auto last = [&](const std::string& call) {
      const auto it = std::find(log.rbegin(), log.rend(), call);
      return it == log.rend() ? -1 : static_cast<int>(log.rend() - it) - 1;
    };
    ASSERT_GE(last("set_bias_tee 1"), 0);
    EXPECT_GT(last("set_bias_tee 0"), last("set_bias_tee 1"));
    EXPECT_LT(last("set_bias_tee 0"), position("close 0"));
    EXPECT_EQ(log.back(), "close 0");
  }
};

TEST_F(RunLoop, MeasuresTheCarrierAndFollowsCommands) {
  start(std::nullopt, true);
  ASSERT_TRUE(wait_running()) << result_.value_or("");
  State s = shared_->read_state();
  EXPECT_EQ(s.name, "Generic RTL2832U OEM");
  EXPECT_EQ(s.gains, (std::vector<std::string>{"0.0 dB", "38.6 dB", "40.2 dB", "42.1 dB"}));
  EXPECT_EQ(s.gain, 2);
  // Tuned a quarter of 1.024 MS/s above the channel, at the gain nearest 40 dB.
  for (const char* call : {"set_sample_rate 1024000", "set_tuner_gain 402", "set_bias_tee 1",
                           "set_center_freq 1537356000", "reset_buffer"}) {
    EXPECT_TRUE(called(call)) << call;
  }
  EXPECT_LT(position("set_center_freq 1537356000"), position("reset_buffer"));

  // Measurements: the carrier sits 600 Hz above the channel, once the
  // smoothing has settled.
  const std::optional<Measurement> m = wait_measurements(12);
  ASSERT_TRUE(m) << result_.value_or("");
  EXPECT_NEAR(m->offset_hz, 600.0f, 150.0f);
  EXPECT_GT(m->snr_db, 10.0f);
  EXPECT_GT(repaints_.load(), 1);

  commands_->send(cmd::Gain{1000});
  commands_->send(cmd::Tune{1541.45e6});
  ASSERT_TRUE(wait_for([&] { return shared_->read_state().gain == 3; }, 30s));
  EXPECT_TRUE(wait_for([&] { return called("set_center_freq 1541706000"); }, 30s));
  EXPECT_TRUE(called("set_tuner_gain 421"));
  commands_->send(cmd::Gain{-3});
  EXPECT_TRUE(wait_for([&] { return shared_->read_state().gain == 0; }, 30s));

  // Stop and whatever follows it in the same batch are all taken.
  commands_->send(cmd::Stop{});
  commands_->send(cmd::Gain{1});
  commands_->send(cmd::Bias{true});
  EXPECT_EQ(finish(), std::nullopt);
  EXPECT_FALSE(commands_->try_recv());
  const int last_on = [&] {
    auto log = calls();
    for (int i = static_cast<int>(log.size()) - 1; i >= 0; --i) {
      if (log[i] == "set_bias_tee 1") return i;
    }
    return -1;
  }();
  const auto log = calls();
  ASSERT_GE(last_on, 0);
  ASSERT_EQ(log.back(), "close 0");
  EXPECT_EQ(log[log.size() - 2], "set_bias_tee 0") << "the bias-tee goes off before the stick stops";
  EXPECT_LT(last_on, static_cast<int>(log.size()) - 2);
}

TEST_F(RunLoop, CorrectionAppliesToEveryTuning) {
  start_run(DeviceKind::RtlSdr, "", std::nullopt, CHANNEL_HZ, false, -26.0);
  ASSERT_TRUE(wait_running()) << result_.value_or("");
  // (channel + fs/4) / (1 - 26e-6): a slow stick is tuned higher.
  EXPECT_TRUE(called("set_center_freq 1537395972"));
  commands_->send(cmd::Tune{1541.45e6});
  EXPECT_TRUE(wait_for([&] { return called("set_center_freq 1541746085"); }, 2s));
  // A new correction retunes at once, to the same channel.
  commands_->send(cmd::Ppm{12.5});
  EXPECT_TRUE(wait_for([&] { return called("set_center_freq 1541686729"); }, 2s));
  // Beyond the limit counts as the limit.
  commands_->send(cmd::Ppm{1e9});
  EXPECT_TRUE(wait_for([&] { return called("set_center_freq 1541243627"); }, 2s));
  commands_->send(cmd::Stop{});
  EXPECT_EQ(finish(), std::nullopt);
  for (const std::string& call : calls()) {
    EXPECT_TRUE(call.rfind("set_freq_correction", 0) != 0 || call == "set_freq_correction 0") << call;
  }
}

struct LossCase {
  uint8_t lang;
  const char* text;
};

class RunLoopUnplugged : public RunLoop, public testing::WithParamInterface<LossCase> {};

TEST_P(RunLoopUnplugged, ReportsTheLossAfterOneWait) {
  set_current_lang(GetParam().lang);
  set("FAKE_RTLSDR_UNPLUG_MS", "400");
  capture_stderr();
  start(std::nullopt, true);
  ASSERT_TRUE(wait_running());
  ASSERT_TRUE(wait_for([] { return DEVICE_GONE.load(); }, 30s));
  ASSERT_TRUE(wait_for([&] { return done_.load(); }, 30s));
  EXPECT_EQ(finish(), std::string(GetParam().text));
  EXPECT_EQ(captured_stderr(),
            "RTL-SDR: opened stick #1 automatically\n"
            "ERROR RTL-SDR: stick gone from the USB (libusb -4) – stopped reading\n");
  EXPECT_FALSE(DEVICE_GONE.load()) << "the run loop clears the flag it acted on";
  const auto log = calls();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "set_bias_tee 0");
  EXPECT_EQ(log.back(), "close 0");
}

INSTANTIATE_TEST_SUITE_P(
    Languages, RunLoopUnplugged,
    testing::Values(LossCase{LANG_EN, "Connection to the receiver lost."},
                    LossCase{LANG_DE, "Verbindung zum Empfänger verloren."},
                    LossCase{LANG_FR, "Connexion au récepteur perdue."}));

TEST_F(RunLoop, TrickleOfSamplesIsLostAfterElevenWaits) {
  // About 1,000 samples a second against 32,768-sample blocks.
  set("FAKE_RTLSDR_READ_BYTES", "200");
  set("FAKE_RTLSDR_PACE", "0.001");
  const auto begin = Clock::now();
  start();
  ASSERT_TRUE(wait_running());
  EXPECT_EQ(finish(), "Connection to the receiver lost.");
  EXPECT_GE(Clock::now() - begin, 3000ms);
  EXPECT_FALSE(shared_->peek_latest());
}

TEST_F(RunLoop, StuckStickIsGivenUpAndLeftOpen) {
  const auto hang = log_path_.string() + ".hang";
  { std::ofstream(hang) << "hang"; }
  set("FAKE_RTLSDR_HANG_FILE", hang);
  set("FAKE_RTLSDR_HANG_MS", "300");
  capture_stderr();
  start(std::nullopt, true);
  ASSERT_TRUE(wait_running());
  EXPECT_EQ(finish(), "Connection to the receiver lost.");
  EXPECT_EQ(captured_stderr(),
            "RTL-SDR: opened stick #1 automatically\n"
            "ERROR RTL-SDR Generic RTL2832U OEM: reading thread did not end within 1.5 s\n");
  EXPECT_TRUE(called("set_bias_tee 0"));
  EXPECT_FALSE(called("close 0"));
  // The flag raised by the give-up is for whoever runs next; that run starts
  // clean and measures.
  EXPECT_TRUE(DEVICE_GONE.load());
  std::filesystem::remove(hang);
  result_.reset();
  done_ = false;
  start();
  ASSERT_TRUE(wait_running()) << result_.value_or("");
  EXPECT_TRUE(wait_for([&] { return shared_->peek_latest().has_value(); }, 30s));
}

struct SetupFailure {
  const char* var;
  const char* value;
  const char* expected;
  bool applied;  // the settings had reached the stick
};

class RunLoopSetup : public RunLoop, public testing::WithParamInterface<SetupFailure> {};

// With the bias-tee asked for: a failure before the settings reach the stick
// never powers the antenna; one after it switches the supply off again
// before the stick is closed.
TEST_P(RunLoopSetup, FailureIsTheRunsMessageAndLeavesTheSupplyOff) {
  set(GetParam().var, GetParam().value);
  capture_stderr();
  start(std::nullopt, true);
  EXPECT_EQ(finish(), std::string(GetParam().expected));
  captured_stderr();
  EXPECT_EQ(shared_->read_state().kind, State::Kind::Starting) << "never reached Running";
  EXPECT_FALSE(called("reset_buffer"));
  if (GetParam().applied) {
    expect_supply_off_before_close();
  } else {
    EXPECT_FALSE(called("set_bias_tee 1"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunLoopSetup,
    testing::Values(
        SetupFailure{"FAKE_RTLSDR_OPEN", "-6",
                     "RTL-SDR #1: open failed (-6) – in use by another program – close the other "
                     "program (SDR#, SDR++, SDR Console …)",
                     false},
        SetupFailure{"FAKE_RTLSDR_STICKS", "", "RTL-SDR: no device found", false},
        SetupFailure{"FAKE_RTLSDR_FREQ_MAX", "1e9",
                     "Generic RTL2832U OEM: 1537.100 MHz not accepted", true}));

// The analyser cannot be built (its FFT plan is refused): the failure leaves
// run_device as the exception the engine thread reports, after the supply
// went off.
TEST_F(RunLoop, AnalyserThatCannotBeBuiltLeavesTheSupplyOff) {
  capture_stderr();
  REFUSE_PLANS.store(true);
  EXPECT_THROW(run_device(DeviceRun{DeviceKind::RtlSdr, "", std::nullopt, CHANNEL_HZ, true}, shared_,
                          commands_, nullptr),
               std::bad_alloc);
  REFUSE_PLANS.store(false);
  captured_stderr();
  EXPECT_FALSE(called("reset_buffer"));
  expect_supply_off_before_close();
}

struct GainStart {
  const char* table;  // nullptr: the simulated tuner's own
  std::optional<int32_t> given;
  int32_t index;
  int32_t after_gain_7;
};

class RunLoopGain : public RunLoop, public testing::WithParamInterface<GainStart> {};

TEST_P(RunLoopGain, StartsAndStaysWithinTheLabels) {
  if (GetParam().table) {
    set("FAKE_RTLSDR_GAINS", GetParam().table);
  } else {
    unsetenv("FAKE_RTLSDR_GAINS");
  }
  start(GetParam().given);
  ASSERT_TRUE(wait_running());
  EXPECT_EQ(shared_->read_state().gain, GetParam().index);
  commands_->send(cmd::Gain{7});
  EXPECT_TRUE(
      wait_for([&] { return shared_->read_state().gain == GetParam().after_gain_7; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(Table, RunLoopGain,
                         testing::Values(GainStart{"", std::nullopt, 0, 0},
                                         GainStart{"0,386,402,421", 5, 3, 3},
                                         GainStart{"0,386,402,421", -1, 0, 3},
                                         GainStart{nullptr, std::nullopt, 22, 7}));

}  // namespace
}  // namespace orbivane
