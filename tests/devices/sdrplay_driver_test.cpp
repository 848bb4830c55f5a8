// The SDRplay driver against the simulated API, in this process: listing,
// opening by id, configuration per model, streaming, the RSPduo dual-tuner
// hub, and the API's refusals (busy updates, failing starts).
#include <chrono>
#include <complex>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devices/registry.h"
#include "sdrplay/fake_sdrplay.h"
#include "support/sample_collector.h"
#include "support/wait.h"

namespace orbivane {
namespace {

using namespace std::chrono_literals;
using Collector = test::SampleCollector;

// The simulated carrier sits 500 Hz above 1537.1 MHz, so a receiver tuned there sees a 500 Hz tone
// and one tuned 50 kHz lower sees 50.5 kHz.
constexpr double CARRIER_HZ = 1537.1005e6;

// Frequency of the strongest steady tone from the mean phase step, and the
// mean power; enough to tell which carrier offset a stream carries.
struct Tone {
  double hz;
  double power;
};
Tone tone_of(const std::vector<Sample>& s, double rate) {
  // Summing each sample times the conjugate of the previous one points acc along the average phase
  // step. At rate 2e6 a 500 Hz tone steps 2π·500/2e6 ≈ 0.00157 rad per sample, which
  // arg(acc)·rate/2π turns back into 500 Hz. Only frequencies within ±rate/2 can be told apart.
  std::complex<double> acc = 0;
  double power = 0;
  for (size_t k = 1; k < s.size(); ++k) {
    acc += std::complex<double>(s[k]) * std::conj(std::complex<double>(s[k - 1]));
    power += std::norm(s[k]);
  }
  return {std::arg(acc) * rate / (2 * M_PI), power / static_cast<double>(s.size())};
}

std::vector<FakeSdrplayUpdate> updates() {
  // The fake's returned count is capped at 512 before resizing, so the vector never grows past the
  // buffer that was filled.
  std::vector<FakeSdrplayUpdate> out(512);
  out.resize(std::min<size_t>(fake_sdrplay_updates(out.data(), 512), 512));
  return out;
}

class SdrplayDriver : public ::testing::Test {
 protected:
  // Each test starts from a fake with two units, given as model:serial pairs: an RSP1A with serial
  // 1A0001 and an RSPduo with serial D00002.
  void SetUp() override { fake_sdrplay_reset("RSP1A:1A0001,RSPduo:D00002"); }
  // Whatever a test did, every device list, selection and release was
  // bracketed by the API lock, and the lock was given back.
  void TearDown() override {
    const FakeSdrplayCounts counts = fake_sdrplay_counts();
    EXPECT_EQ(counts.unbracketed, 0);
    EXPECT_EQ(counts.locks, counts.unlocks);
  }

  // A failed open is recorded as a test failure with the id and error, but null is still returned,
  // so callers assert on the result where they go on to use the device.
  std::unique_ptr<SdrDevice> open(const std::string& id) {
    OpenResult r = open_sdrplay(id);
    EXPECT_TRUE(r.device) << id << ": " << r.error;
    return std::move(r.device);
  }
};

TEST_F(SdrplayDriver, ListsEveryModelAndBothDuoTuners) {
  // The unknown model code 99 is listed under the generic "RSP" label, and the RSPduo gets two
  // entries, the second tuner's id carrying a ":T2" suffix on its serial.
  fake_sdrplay_reset("RSP1:S1,RSP1A:S2,RSP1B:S3,RSP2:S4,RSPduo:S5,RSPdx:S6,RSPdxR2:S7,99:S8");
  std::vector<DeviceInfo> want = {
      {"S1", "SDRplay RSP1 · SN S1", DeviceKind::SdrPlay},
      {"S2", "SDRplay RSP1A · SN S2", DeviceKind::SdrPlay},
      {"S3", "SDRplay RSP1B · SN S3", DeviceKind::SdrPlay},
      {"S4", "SDRplay RSP2 · SN S4", DeviceKind::SdrPlay},
      {"S5", "SDRplay RSPduo · Tuner 1 · SN S5", DeviceKind::SdrPlay},
      {"S5:T2", "SDRplay RSPduo · Tuner 2 · SN S5", DeviceKind::SdrPlay},
      {"S6", "SDRplay RSPdx · SN S6", DeviceKind::SdrPlay},
      {"S7", "SDRplay RSPdx-R2 · SN S7", DeviceKind::SdrPlay},
      {"S8", "SDRplay RSP · SN S8", DeviceKind::SdrPlay},
  };
  EXPECT_EQ(sdrplay_infos(), want);
  // An empty unit list gives an empty listing.
  fake_sdrplay_reset("");
  EXPECT_TRUE(sdrplay_infos().empty());
}

TEST_F(SdrplayDriver, OpensTheUnitAndTunerTheIdNames) {
  struct Case {
    const char* id;
    const char* serial;
    int tuner;  // as selected in the API
    int mode;
    const char* name;
  };
  // tuner and mode are what the driver selected in the API: a non-duo unit gets tuner 1 and mode
  // 0, and a duo opened on one tuner gets mode 1. An empty id, an unknown serial or an unknown
  // suffix all fall back to the first unit, and ":T2" on a single-tuner unit is ignored.
  const Case cases[] = {
      {"", "1A0001", 1, 0, "SDRplay RSP1A · SN 1A0001"},
      {"D00002", "D00002", 1, 1, "SDRplay RSPduo · SN D00002 · Tuner 1"},
      {"D00002:T2", "D00002", 2, 1, "SDRplay RSPduo · SN D00002 · Tuner 2"},
      {"D00002:X9", "1A0001", 1, 0, "SDRplay RSP1A · SN 1A0001"},  // no such serial: first RSP
      {"GONE", "1A0001", 1, 0, "SDRplay RSP1A · SN 1A0001"},
      {"1A0001:T2", "1A0001", 1, 0, "SDRplay RSP1A · SN 1A0001"},  // one tuner only
  };
  for (const Case& c : cases) {
    auto dev = open(c.id);
    ASSERT_TRUE(dev);
    int tuner = 0, mode = 0;
    ASSERT_TRUE(fake_sdrplay_selection(c.serial, &tuner, &mode)) << c.id;
    EXPECT_EQ(tuner, c.tuner) << c.id;
    EXPECT_EQ(mode, c.mode) << c.id;
    EXPECT_EQ(dev->name(), c.name);
    // Each of these opens starts at 6 MHz.
    EXPECT_EQ(dev->sample_rate(), 6e6);
    EXPECT_EQ(dev->kind(), DeviceKind::SdrPlay);
    // Destroying the device releases the unit, after which the fake reports it as unselected.
    dev.reset();
    EXPECT_FALSE(fake_sdrplay_selection(c.serial, nullptr, nullptr)) << "released: " << c.id;
  }
}

TEST_F(SdrplayDriver, OpenPreparesTheChannelOfTheChosenTuner) {
  auto dev = open("D00002:T2");
  sdrplay_api_DeviceParamsT* p = fake_sdrplay_params("D00002");
  // Opening ":T2" configures channel B and leaves channel A as the fake set it.
  const auto& b = *p->rxChannelB;
  EXPECT_EQ(b.tunerParams.ifType, 0);
  EXPECT_EQ(b.tunerParams.loMode, 1);
  EXPECT_EQ(b.tunerParams.gain.minGr, 20);
  EXPECT_EQ(b.tunerParams.rfFreq.rfHz, 100e6);
  EXPECT_EQ(b.tunerParams.bwType, 5000);
  EXPECT_EQ(b.ctrlParams.agc.enable, 0);
  EXPECT_EQ(b.ctrlParams.dcOffset.DCenable, 1);
  EXPECT_EQ(b.ctrlParams.dcOffset.IQenable, 1);
  EXPECT_EQ(b.ctrlParams.decimation.enable, 0);
  EXPECT_EQ(b.ctrlParams.decimation.decimationFactor, 1);
  EXPECT_EQ(p->devParams->fsFreq.fsHz, 6e6);
  EXPECT_EQ(p->rxChannelA->tunerParams.rfFreq.rfHz, 200e6) << "tuner A left alone";

  // Out-of-range rates are clamped rather than refused: 20 MHz becomes 10.66 MHz with bandwidth
  // 8000, and 1 MHz becomes 2 MHz with bandwidth 1536, with no error returned in either case.
  EXPECT_FALSE(dev->set_sample_rate(20e6));
  EXPECT_EQ(dev->sample_rate(), 10.66e6);
  EXPECT_EQ(p->devParams->fsFreq.fsHz, 10.66e6);
  EXPECT_EQ(b.tunerParams.bwType, 8000);
  EXPECT_FALSE(dev->set_sample_rate(1e6));
  EXPECT_EQ(dev->sample_rate(), 2e6);
  EXPECT_EQ(b.tunerParams.bwType, 1536);
}

TEST_F(SdrplayDriver, DescribesTheReceiver) {
  fake_sdrplay_reset("RSP1:R1,RSPdx:X1");
  // The RSP1 has four LNA states and rates from 10 MHz down to 2 MHz; the RSPdx reaches down to 1
  // kHz and has 27 LNA states labelled 0 to 26.
  auto rsp1 = open("R1");
  EXPECT_EQ(rsp1->freq_range(), std::make_pair(10e3, 2e9));
  EXPECT_EQ(rsp1->gain_steps(), (std::vector<std::string>{"LNA 0", "LNA 1", "LNA 2", "LNA 3"}));
  EXPECT_EQ(rsp1->sample_rates(),
            (std::vector<double>{10e6, 8e6, 6e6, 5e6, 4e6, 3e6, 2.4e6, 2e6}));
  EXPECT_TRUE(rsp1->has_dc_spike());
  EXPECT_EQ(rsp1->settle_seconds(), 0.02);
  EXPECT_FALSE(rsp1->fixed_centre());
  auto dx = open("X1");
  EXPECT_EQ(dx->freq_range(), std::make_pair(1e3, 2e9));
  EXPECT_EQ(dx->gain_steps().size(), 27u);
  EXPECT_EQ(dx->gain_steps().back(), "LNA 26");
}

// What apply() writes and announces, per model, while the stream runs.
TEST_F(SdrplayDriver, ApplyWritesTheModelsFieldsAndAnnouncesThem) {
  using Channel = sdrplay_api_RxChannelParamsT;
  using Dev = sdrplay_api_DevParamsT;
  // units resets the fake and id picks the unit and tuner. announced lists, in order, the tuner,
  // reason and extended reason of each update apply must send, and check inspects model-specific
  // fields and may be null.
  struct Case {
    const char* units;
    const char* id;
    uint8_t antenna;
    int lna;  // LNA state expected for a requested 12
    std::vector<FakeSdrplayUpdate> announced;
    std::function<void(const Channel&, const Dev&)> check;
  };
  // A requested LNA state of 12 becomes 3 on an RSP1, 8 on an RSP2, and 9 on the unknown model,
  // the RSPduo and the RSP1A/B, while the RSPdx models keep 12. On an RSP2, antenna 1 maps to
  // antennaSel 6 with the AM port off and antenna 2 to antennaSel 5 with it on. Antenna 5 on an
  // RSPdx maps to antennaSel 2, and antenna 1 on an RSPdx-R2 to 1.
  const Case cases[] = {
      {"RSP1:S", "S", 1, 3, {{1, 0x1008000, 0}}, nullptr},
      {"99:S", "S", 1, 9, {{1, 0x1008000, 0}}, nullptr},
      {"RSP2:S", "S", 1, 8, {{1, 0x1008000, 0}, {1, 0x380, 0}},
       [](const Channel& c, const Dev&) {
         EXPECT_EQ(c.rsp2TunerParams.biasTEnable, 1);
         EXPECT_EQ(c.rsp2TunerParams.amPortSel, 0);
         EXPECT_EQ(c.rsp2TunerParams.antennaSel, 6);
       }},
      {"RSP2:S", "S", 2, 8, {{1, 0x1008000, 0}, {1, 0x380, 0}},
       [](const Channel& c, const Dev&) {
         EXPECT_EQ(c.rsp2TunerParams.amPortSel, 1);
         EXPECT_EQ(c.rsp2TunerParams.antennaSel, 5);
       }},
      {"RSPduo:S", "S", 1, 9, {{1, 0x1008000, 0}, {1, 0x18000000, 0}},
       [](const Channel& c, const Dev&) {
         EXPECT_EQ(c.rspDuoTunerParams.biasTEnable, 1);
         EXPECT_EQ(c.rspDuoTunerParams.tuner1AmPortSel, 1);
       }},
      {"RSPduo:S", "S:T2", 0, 9, {{2, 0x1008000, 0}, {2, 0x8000000, 0}},
       [](const Channel& c, const Dev&) {
         EXPECT_EQ(c.rspDuoTunerParams.biasTEnable, 1);
         EXPECT_EQ(c.rspDuoTunerParams.tuner1AmPortSel, 0);
       }},
      {"RSP1A:S", "S", 0, 9, {{1, 0x1008000, 0}, {1, 0x10, 0}},
       [](const Channel& c, const Dev&) { EXPECT_EQ(c.rsp1aTunerParams.biasTEnable, 1); }},
      {"RSP1B:S", "S", 0, 9, {{1, 0x1008000, 0}, {1, 0x10, 0}},
       [](const Channel& c, const Dev&) { EXPECT_EQ(c.rsp1aTunerParams.biasTEnable, 1); }},
      {"RSPdx:S", "S", 5, 12, {{1, 0x1008000, 0}, {1, 0, 6}},
       [](const Channel&, const Dev& d) {
         EXPECT_EQ(d.rspDxParams.biasTEnable, 1);
         EXPECT_EQ(d.rspDxParams.antennaSel, 2);
       }},
      {"RSPdxR2:S", "S", 1, 12, {{1, 0x1008000, 0}, {1, 0, 6}},
       [](const Channel&, const Dev& d) { EXPECT_EQ(d.rspDxParams.antennaSel, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.units) + " " + c.id);
    fake_sdrplay_reset(c.units);
    auto dev = open(c.id);
    ASSERT_TRUE(dev);
    // Start comes first because apply announces nothing before the stream runs, as the next test
    // shows.
    ASSERT_FALSE(dev->start(Collector::sink(std::make_shared<Collector>())));
    // Only updates recorded after start are compared, so the ones from starting do not count.
    size_t before = updates().size();
    DeviceSettings s;
    s.lna_state = 12;
    s.if_gain_reduction = 70;
    s.agc = true;
    s.bias_tee = true;
    s.antenna = c.antenna;
    s.ppm = -3;
    dev->apply(s);
    auto all = updates();
    std::vector<FakeSdrplayUpdate> got(all.begin() + static_cast<long>(before), all.end());
    ASSERT_EQ(got.size(), c.announced.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].tuner, c.announced[i].tuner) << i;
      EXPECT_EQ(got[i].reason, c.announced[i].reason) << i;
      EXPECT_EQ(got[i].reason_ext, c.announced[i].reason_ext) << i;
    }
    sdrplay_api_DeviceParamsT* p = fake_sdrplay_params("S");
    // A ":T2" id drives channel B, and every other case drives channel A.
    const Channel& ch = std::string(c.id) == "S:T2" ? *p->rxChannelB : *p->rxChannelA;
    EXPECT_EQ(ch.tunerParams.gain.LNAstate, c.lna);
    // The requested IF gain reduction of 70 is clamped to 59. AGC on is written as enable 2 with a
    // -30 dBFS set point, and ppm is copied into the device parameters.
    EXPECT_EQ(ch.tunerParams.gain.gRdB, 59);
    EXPECT_EQ(ch.ctrlParams.agc.enable, 2);
    EXPECT_EQ(ch.ctrlParams.agc.setPoint_dBfs, -30);
    EXPECT_EQ(p->devParams->ppm, -3.0);
    if (c.check) c.check(ch, *p->devParams);
  }
}

TEST_F(SdrplayDriver, ApplyLimitsGainsAndWaitsForTheStreamToAnnounce) {
  auto dev = open("1A0001");
  DeviceSettings s;
  // Both values lie below the limits, so the LNA state is raised to 0 and the IF gain reduction to
  // 20.
  s.lna_state = -4;
  s.if_gain_reduction = 3;
  dev->apply(s);
  const auto& gain = fake_sdrplay_params("1A0001")->rxChannelA->tunerParams.gain;
  EXPECT_EQ(gain.LNAstate, 0);
  EXPECT_EQ(gain.gRdB, 20);
  // Before start, apply and tune only write the parameters, and the update counter stays at zero.
  EXPECT_EQ(fake_sdrplay_counts().updates, 0) << "nothing to announce before the stream runs";
  EXPECT_TRUE(dev->tune(1537.1e6));
  EXPECT_EQ(fake_sdrplay_params("1A0001")->rxChannelA->tunerParams.rfFreq.rfHz, 1537.1e6);
  EXPECT_EQ(fake_sdrplay_counts().updates, 0);
}

TEST_F(SdrplayDriver, BusyUpdatesAreTriedTwentyTimesAtMost) {
  struct Case {
    int busy;
    int calls;
  };
  // busy is how many update calls the fake answers as busy, and calls is the expected number of
  // calls. With 0 busy it takes 1 call and with 3 busy it takes 4; from 20 busy on, the driver
  // stops at 20 calls.
  for (Case c : {Case{0, 1}, Case{3, 4}, Case{20, 20}, Case{25, 20}}) {
    fake_sdrplay_reset("RSP1A:1A0001");
    auto dev = open("1A0001");
    ASSERT_FALSE(dev->start(Collector::sink(std::make_shared<Collector>())));
    fake_sdrplay_set_update_busy(c.busy);
    int before = fake_sdrplay_counts().updates;
    // tune reports success even when all twenty tries were busy.
    EXPECT_TRUE(dev->tune(1537.2e6)) << c.busy;
    EXPECT_EQ(fake_sdrplay_counts().updates - before, c.calls) << c.busy;
    auto last = updates().back();
    // The last recorded update carries tune's reason, so the counted calls were tune's.
    EXPECT_EQ(last.reason, 0x20000u);
  }
}

TEST_F(SdrplayDriver, StartGivesUpAfterThreeFailedInits) {
  auto dev = open("1A0001");
  fake_sdrplay_set_init_failures(3);
  auto collector = std::make_shared<Collector>();
  // With three failures queued, every init attempt fails, and start returns the API's error text.
  MaybeError error = dev->start(Collector::sink(collector));
  ASSERT_TRUE(error);
  EXPECT_EQ(*error,
            "SDRplay: start failed – sdrplay_api_HwError (7) [API: hardware did not answer – "
            "sdrplay_api_Init:417]");
  EXPECT_EQ(fake_sdrplay_counts().inits, 3);
  EXPECT_EQ(fake_sdrplay_counts().streaming, 0);
  // A use count of 1 means the driver kept no copy of the sink after failing.
  EXPECT_EQ(collector.use_count(), 1) << "the sink is dropped";
  dev->stop();  // not streaming: nothing to do
  EXPECT_EQ(fake_sdrplay_counts().uninits, 0);

  // Two failures let the third attempt succeed, so the init count rises to 6 and samples arrive.
  fake_sdrplay_set_init_failures(2);
  EXPECT_FALSE(dev->start(Collector::sink(collector)));
  EXPECT_EQ(fake_sdrplay_counts().inits, 6);
  EXPECT_TRUE(collector->wait_kept(1000));
}

TEST_F(SdrplayDriver, StreamsTheCarrierOfTheChosenTunerUntilStopped) {
  // Runs once on the single-tuner RSP1A and once on tuner 2 of the duo, with a fresh device each
  // pass.
  for (const char* id : {"1A0001", "D00002:T2"}) {
    SCOPED_TRACE(id);
    auto dev = open(id);
    ASSERT_FALSE(dev->set_sample_rate(2e6));
    dev->tune(1537.1e6);
    auto collector = std::make_shared<Collector>();
    ASSERT_FALSE(dev->start(Collector::sink(collector)));
    // The sample rate cannot change while the stream runs, and the error text asks for a stop
    // first.
    EXPECT_EQ(*dev->set_sample_rate(8e6), "SDRplay: stop the receiver before changing the sample rate");
    ASSERT_TRUE(collector->wait_kept(40000));
    Tone t = tone_of(collector->take(), 2e6);
    // The expected offset is 500 Hz, within 20 Hz.
    EXPECT_NEAR(t.hz, CARRIER_HZ - 1537.1e6, 20);
    EXPECT_GT(t.power, 0.01);

    dev->tune(1537.1e6 - 50e3);  // retuned while streaming: the carrier moves
    // Samples gathered before and just after the retune may still hold the old tone, so two
    // batches are discarded before measuring.
    collector->take();
    ASSERT_TRUE(collector->wait_kept(40000));
    collector->take();
    ASSERT_TRUE(collector->wait_kept(40000));
    // After the 50 kHz downward retune, the tone is 50e3 + 500 = 50.5 kHz.
    EXPECT_NEAR(tone_of(collector->take(), 2e6).hz, 50.5e3, 50);

    dev->stop();
    size_t calls = collector->calls();
    std::this_thread::sleep_for(30ms);
    // stop must leave no sink call pending, which is checked by comparing the call count after 30
    // ms.
    EXPECT_EQ(collector->calls(), calls) << "no sink call after stop";
    EXPECT_EQ(collector.use_count(), 1) << "the sink is dropped at stop";
    // A second stop on a stopped device leaves nothing streaming.
    dev->stop();
    EXPECT_EQ(fake_sdrplay_counts().streaming, 0);
  }
  // Each unit was uninitialised once, when its loop pass stopped it.
  EXPECT_EQ(fake_sdrplay_counts().uninits, 2);
}

TEST_F(SdrplayDriver, AcknowledgesPowerOverload) {
  auto dev = open("D00002:T2");
  ASSERT_FALSE(dev->start(Collector::sink(std::make_shared<Collector>())));
  // The fake raises a power overload on the streaming unit, and wait_for polls until the driver
  // answers with a tuner-2 update of reason 0x4000000.
  fake_sdrplay_overload();
  EXPECT_TRUE(test::wait_for([&] {
    for (const auto& u : updates()) {
      if (u.reason == 0x4000000u && u.tuner == 2) return true;
    }
    return false;
  }));
}

TEST_F(SdrplayDriver, DualTunerSidesShareOneUnit) {
  // D1 and D2 select the duo's dual-tuner mode. Both sides share one selection, so select is
  // counted once, with tuner 3 and mode 2.
  auto a = open("D00002:D1");
  auto b = open("D00002:D2");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(fake_sdrplay_counts().selects, 1);
  int tuner = 0, mode = 0;
  ASSERT_TRUE(fake_sdrplay_selection("D00002", &tuner, &mode));
  EXPECT_EQ(tuner, 3);
  EXPECT_EQ(mode, 2);
  auto* p = fake_sdrplay_params("D00002");
  EXPECT_EQ(p->devParams->fsFreq.fsHz, 6e6);
  for (auto* ch : {p->rxChannelA, p->rxChannelB}) {
    EXPECT_EQ(ch->tunerParams.bwType, 1536);
    EXPECT_EQ(ch->tunerParams.ifType, 1620);
  }
  EXPECT_EQ(a->name(), "SDRplay RSPduo · SN D00002 · Dual-Tuner 1");
  EXPECT_EQ(b->name(), "SDRplay RSPduo · SN D00002 · Dual-Tuner 2");
  // Dual-tuner mode fixes the rate at 2 MHz, the only listed rate: a request for 8 MHz returns no
  // error but leaves 2 MHz.
  EXPECT_FALSE(b->set_sample_rate(8e6));
  EXPECT_EQ(b->sample_rate(), 2e6);
  EXPECT_EQ(b->sample_rates(), std::vector<double>{2e6});

  a->tune(1537.1e6);
  b->tune(1537.1e6 - 20e3);
  auto ca = std::make_shared<Collector>(), cb = std::make_shared<Collector>();
  ASSERT_FALSE(a->start(Collector::sink(ca)));
  ASSERT_FALSE(b->start(Collector::sink(cb)));
  // The second start finds the unit already streaming and does not call init again.
  EXPECT_EQ(fake_sdrplay_counts().inits, 1) << "the second side finds the unit running";
  ASSERT_TRUE(ca->wait_kept(40000));
  ASSERT_TRUE(cb->wait_kept(40000));
  // Side A, tuned to 1537.1 MHz, sees 500 Hz, and side B, tuned 20 kHz lower, sees 20.5 kHz, so
  // each stream reaches its own side.
  EXPECT_NEAR(tone_of(ca->take(), 2e6).hz, 500, 20) << "stream A feeds side 1";
  EXPECT_NEAR(tone_of(cb->take(), 2e6).hz, 20.5e3, 20) << "stream B feeds side 2";

  // Stopping one side keeps the unit streaming for the other. Only the last stop uninitialises it,
  // and the unit is released only when the last handle is destroyed.
  a->stop();
  EXPECT_EQ(fake_sdrplay_counts().uninits, 0);
  cb->take();
  EXPECT_TRUE(cb->wait_kept(20000)) << "the other side keeps streaming";
  EXPECT_EQ(ca.use_count(), 1);

  b->stop();
  EXPECT_EQ(fake_sdrplay_counts().uninits, 1) << "the last side to stop ends the stream";
  a.reset();
  EXPECT_EQ(fake_sdrplay_counts().releases, 0);
  b.reset();
  EXPECT_EQ(fake_sdrplay_counts().releases, 1);

  // With both handles gone the hub is gone too, so opening again selects the unit anew.
  auto again = open("D00002:D2");  // a fresh hub
  EXPECT_EQ(fake_sdrplay_counts().selects, 2);
}

TEST_F(SdrplayDriver, DualTunerReleasedWhileStreaming) {
  auto a = open("D00002:D1");
  auto b = open("D00002:D2");
  ASSERT_FALSE(a->start(Collector::sink(std::make_shared<Collector>())));
  ASSERT_FALSE(b->start(Collector::sink(std::make_shared<Collector>())));
  // Destroying both sides mid-stream still uninitialises and releases the unit exactly once each.
  b.reset();
  a.reset();
  auto counts = fake_sdrplay_counts();
  EXPECT_EQ(counts.uninits, 1);
  EXPECT_EQ(counts.releases, 1);
  EXPECT_EQ(counts.streaming, 0);
}

TEST_F(SdrplayDriver, OpenFailures) {
  struct Case {
    const char* units;
    const char* id;
    const char* error;
  };
  // Rows: no unit at all, a dual-tuner id on a non-duo unit, and a dual-tuner id whose serial is
  // absent.
  const Case cases[] = {
      {"", "", "SDRplay: no RSP found (connected? in use by another program?)"},
      {"RSP1A:A", "A:D1", "SDRplay: RSPduo not found (connected? in use by another program?)"},
      {"RSPduo:A", "B:D1", "SDRplay: RSPduo not found (connected? in use by another program?)"},
  };
  for (const Case& c : cases) {
    fake_sdrplay_reset(c.units);
    OpenResult r = open_sdrplay(c.id);
    EXPECT_FALSE(r.device) << c.id;
    EXPECT_EQ(r.error, c.error);
  }

  fake_sdrplay_reset("RSP2:A,RSPduo:D");
  // While a handle holds the RSP2, a second open gets sdrplay_api_Fail from the API.
  auto held = open("A");
  EXPECT_EQ(open_sdrplay("A").error,
            "SDRplay RSP2: open failed – sdrplay_api_Fail (1) – in use by another program?");
  // A duo held on a single tuner cannot also be opened in dual-tuner mode.
  auto single = open("D");
  EXPECT_EQ(open_sdrplay("D:D1").error,
            "SDRplay RSPduo (dual tuner): open failed – sdrplay_api_Fail (1) – in use by another "
            "program?");
}

TEST_F(SdrplayDriver, DualTunerStartFailureLeavesTheHubUsable) {
  auto a = open("D00002:D1");
  fake_sdrplay_set_init_failures(3);
  auto collector = std::make_shared<Collector>();
  // The dual-tuner start error carries the API status without the bracketed detail of the
  // single-tuner message, and the sink is again dropped.
  EXPECT_EQ(a->start(Collector::sink(collector)),
            MaybeError("SDRplay RSPduo (dual tuner): start failed – sdrplay_api_HwError (7)"));
  EXPECT_EQ(collector.use_count(), 1);
  // The three queued failures were used up by the first start, so this start succeeds on the same
  // hub.
  EXPECT_FALSE(a->start(Collector::sink(collector)));
  EXPECT_TRUE(collector->wait_kept(1000));
}

}  // namespace
}  // namespace orbivane

int main(int argc, char** argv) {
  // The device search runs in this process; the probe has tests of its own.
  setenv("WAVETRAWL_NO_SDRPLAY_PROBE", "", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
