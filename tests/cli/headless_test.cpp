/*
 * Drives run_selftest, list_text and pointing_mode with scripted inputs and compares their whole
 * text output. For the self-test, ScriptedPort stands in for the receiver engine. Each state()
 * call advances a poll counter, and peek() answers for that same poll. The clock moves only when
 * the self-test sleeps, so a four-second run ends at once and its poll count is exact. The
 * pointing tests go through a fixture that adds the program name, captures stdout and stderr, and
 * pins the year used by the magnetic model.
 */
#include "selftest.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/lang.h"

namespace orbivane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Builds a measurement whose spectrum is `points` zeros, with the given SNR and offset; every
// other field starts empty or zero, so tests set only what they check.
Measurement measured(float snr, float offset, size_t points) {
  return Measurement{std::vector<float>(points, 0.0f), snr, offset, {}, 0, 0, 0};
}

// A scripted engine: the state and the measurement that the n-th poll
// (counted from 1) sees, and a clock that only the self-test's sleeps move.
class ScriptedPort : public SelftestPort {
 public:
  std::vector<DeviceInfo> devices;
  // By default the engine never leaves Starting and never publishes a measurement; the open-line
  // test relies on the second default to get no SNR lines.
  std::function<State(int poll)> state_at = [](int) { return State::starting(); };
  std::function<std::optional<Measurement>(int poll)> latest_at = [](int) { return std::nullopt; };

  std::map<std::string, double> stored;
  std::optional<DeviceInfo> started;
  double started_hz = 0;
  double started_ppm = 0;
  int polls = 0;
  // -1 means stop() was never called; otherwise it holds the poll count at the moment of the stop.
  int stopped_after_polls = -1;
  std::chrono::milliseconds slept{0};
  // Counts only sleeps made after stop(), so a test can check how long the self-test still waits
  // once it has stopped the engine.
  std::chrono::milliseconds slept_after_stop{0};

  std::vector<DeviceInfo> list() override { return devices; }
  void start(const DeviceInfo& d, double hz, double ppm) override {
    started = d;
    started_hz = hz;
    started_ppm = ppm;
  }
  double stored_ppm(const std::string& id) override {
    const auto it = stored.find(id);
    // An id with nothing stored reads as 0 ppm.
    return it == stored.end() ? 0.0 : it->second;
  }
  // The counter is raised before the script is asked, so the first poll is 1. peek() does not
  // raise it and so sees the measurement for the poll that state() last reported; a peek() before
  // any state() is asked for poll 0.
  State state() override { return state_at(++polls); }
  std::optional<Measurement> peek() override { return latest_at(polls); }
  void stop() override { stopped_after_polls = polls; }
  // Time is the sum of all sleeps since the port was made, so the self-test's deadline falls after
  // a fixed number of its own sleeps rather than after wall time.
  Clock::time_point now() override { return Clock::time_point(slept); }
  void sleep(std::chrono::milliseconds d) override {
    slept += d;
    if (stopped_after_polls >= 0) slept_after_stop += d;
  }
};

// Two devices, so the tests show that the self-test opens the first one, rtl:0, and prints its
// name, Stick A, in the header.
const std::vector<DeviceInfo> TWO_STICKS = {{"rtl:0", "Stick A", DeviceKind::RtlSdr},
                                            {"rtl:1", "Stick B", DeviceKind::RtlSdr}};

std::string repeat(const std::string& line, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += line;
  return s;
}

// Runs the self-test against the port and returns everything it printed; the ppm option is absent
// unless a case passes one.
std::string run(ScriptedPort& port, double mhz = 1537.1, std::optional<double> ppm = std::nullopt) {
  std::ostringstream out;
  run_selftest(mhz, ppm, port, out);
  return out.str();
}

TEST(Selftest, NoReceiverEndsBeforeStartingTheEngine) {
  ScriptedPort port;
  // With an empty device list the self-test prints one line and neither starts the engine nor
  // polls it.
  EXPECT_EQ(run(port), "no receiver found\n");
  EXPECT_FALSE(port.started);
  EXPECT_EQ(port.polls, 0);
}

TEST(Selftest, PollsForFourSecondsAndRepeatsAnUnreplacedMeasurement) {
  ScriptedPort port;
  port.devices = TWO_STICKS;
  port.state_at = [](int poll) {
    // Poll 1 is Starting, so the open line comes at poll 2 and takes label index 2, which is 19.7.
    return poll < 2 ? State::starting() : State::running("Stick A", {"0.0", "9.0", "19.7"}, 2);
  };
  // One measurement, published before the third poll and never replaced.
  port.latest_at = [](int poll) -> std::optional<Measurement> {
    if (poll < 3) return std::nullopt;
    // 7.456 dB prints as 7.46, and 600.2 Hz prints as +600, signed and without decimals. Polls 3
    // to 16 each print this same line, which gives the 14 repeats.
    return measured(7.456f, 600.2f, 201);
  };
  const std::string out = run(port, 1541.45);

  EXPECT_EQ(out, "Stick A – 1541.45 MHz\n"
                 "open: Stick A, gain 19.7\n" +
                     repeat("SNR  7.46 dB  offset   +600 Hz  (201 spectrum points)\n", 14) +
                     "done\n");
  ASSERT_TRUE(port.started);
  EXPECT_EQ(port.started->id, "rtl:0");
  // The frequency reaches the engine in hertz: 1541.45 MHz times 1e6.
  EXPECT_DOUBLE_EQ(port.started_hz, 1541.45e6);
  EXPECT_EQ(port.polls, 16);  // every 250 ms until 4 s have passed
  EXPECT_EQ(port.stopped_after_polls, 16);
  // After stop() the self-test still sleeps 400 ms in total before it returns.
  EXPECT_EQ(port.slept_after_stop, 400ms);
}

TEST(Selftest, TheLastMeasurementsVerdictAndCarrierToNoiseDensityBeforeDone) {
  struct Case {
    InputHealth input;
    std::optional<float> cn0;
    std::string closing;
  } cases[] = {
      {{InputVerdict::Overloaded, 30.594f, 80.0f}, 51.4f,
       "input: overloaded (30.59 % clipped)\nC/N0 51 dB-Hz\n"},
      {{InputVerdict::Weak, 0.0f, 0.54f}, std::nullopt, "input: weak (0.5 LSB rms)\n"},
      {{InputVerdict::Fine, 0.0f, 12.0f}, 44.5f, "C/N0 44 dB-Hz\n"},
      {{InputVerdict::Unknown, 0.0f, 0.0f}, std::nullopt, ""},
  };
  // Overloaded prints the clipped share from the second field, 30.594 as 30.59. Weak prints the
  // rms level from the third field, 0.54 as 0.5. Fine prints no input line, and Unknown with no
  // C/N0 prints nothing. C/N0 is printed without decimals: 51.4 as 51 and 44.5 as 44.
  for (const Case& c : cases) {
    ScriptedPort port;
    port.devices = TWO_STICKS;
    // Gain index 0 selects the only label, 9.0.
    port.state_at = [](int) { return State::running("Stick A", {"9.0"}, 0); };
    // Only the last measurement counts: earlier ones were overloaded.
    port.latest_at = [&](int poll) -> std::optional<Measurement> {
      Measurement m = measured(7.0f, 600.0f, 3);
      // Polls 1 to 15 carry an overloaded input and a high C/N0. Only poll 16's values, the last
      // before the deadline, are expected in the closing lines.
      m.input = poll < 16 ? InputHealth{InputVerdict::Overloaded, 99, 99} : c.input;
      m.cn0_dbhz = poll < 16 ? 80.0f : c.cn0;
      return m;
    };
    EXPECT_EQ(run(port), "Stick A – 1537.1 MHz\nopen: Stick A, gain 9.0\n" +
                             repeat("SNR  7.00 dB  offset   +600 Hz  (3 spectrum points)\n", 16) +
                             c.closing + "done\n");
  }
}

TEST(Selftest, EngineErrorEndsAtOnceWithoutStopOrDone) {
  struct Case {
    int error_poll;
    std::string expected;
  } cases[] = {
      {1, "Stick A – 1537.1 MHz\nRTL-SDR: no device found\n"},
      {3,
       "Stick A – 1537.1 MHz\nopen: Stick A, gain 9.0\n"
       "SNR 12.00 dB  offset    -12 Hz  (3 spectrum points)\n"
       "RTL-SDR: no device found\n"},
  };
  for (const auto& c : cases) {
    ScriptedPort port;
    port.devices = TWO_STICKS;
    port.state_at = [&](int poll) {
      // From error_poll on, the engine reports an error, and its text is printed as it stands.
      return poll >= c.error_poll ? State::error("RTL-SDR: no device found")
                                  : State::running("Stick A", {"0.0", "9.0"}, 1);
    };
    port.latest_at = [](int poll) -> std::optional<Measurement> {
      if (poll < 2) return std::nullopt;
      // Poll 1 has no measurement. So when the error comes at poll 3, exactly one SNR line, for
      // poll 2, comes before it; -12.4 Hz prints as -12. With the error at poll 1, not even the
      // open line is printed.
      return measured(12.0f, -12.4f, 3);
    };
    EXPECT_EQ(run(port), c.expected);
    // The poll count equals the erroring poll, so no further state is asked for once an error is
    // seen.
    EXPECT_EQ(port.polls, c.error_poll);
    EXPECT_EQ(port.stopped_after_polls, -1);
  }
}

TEST(Selftest, OpenLineOnceAndEmptyGainOutsideTheLabels) {
  // -1 lies below the label range, 2 is one past the last of the two labels, and INT32_MAX is far
  // beyond it; each leaves the text after "gain" empty.
  for (int32_t gain : {-1, 2, INT32_MAX}) {
    ScriptedPort port;
    port.devices = TWO_STICKS;
    // Running, briefly Starting again, then Running: still one open line.
    port.state_at = [gain](int poll) {
      // Poll 5 falls back to Starting and later polls are Running again, yet the expected text has
      // a single open line.
      return poll == 5 ? State::starting() : State::running("Stick A", {"0.0", "9.0"}, gain);
    };
    EXPECT_EQ(run(port), "Stick A – 1537.1 MHz\nopen: Stick A, gain \ndone\n") << gain;
  }
}

TEST(Selftest, CorrectionOnTheOpenLineAndTheHintBeforeDone) {
  // far has a weak narrow reading at +300 Hz but a 14 dB carrier 40012 Hz off in the 801-point
  // wide spectrum; centred puts both readings 12 Hz off.
  Measurement far = measured(1.2f, 300.0f, 201);
  far.wide.assign(801, 0.0f);
  far.wide_snr_db = 14.0f;
  far.wide_offset_hz = 40012.0f;
  Measurement centred = far;
  centred.snr_db = 14.0f;
  centred.offset_hz = 12.0f;
  centred.wide_offset_hz = 12.0f;
  struct Case {
    const char* name;
    std::optional<double> option;  // --ppm
    std::optional<double> stored;
    Measurement last;
    double started_ppm;
    const char* open;
    const char* hint;
  } cases[] = {
      {"none", std::nullopt, std::nullopt, far, 0, "open: Stick A, gain 9.0\n",
       "strongest carrier at +40.0 kHz: try --ppm -26.0\n"},
      {"option", -26.0, 4.0, centred, -26.0, "open: Stick A, gain 9.0, correction -26.0 ppm\n", ""},
      {"stored", std::nullopt, 4.0, far, 4.0, "open: Stick A, gain 9.0, correction +4.0 ppm\n",
       "strongest carrier at +40.0 kHz: try --ppm -22.0\n"},
      {"option_zero_wins", 0.0, 4.0, far, 0, "open: Stick A, gain 9.0\n",
       "strongest carrier at +40.0 kHz: try --ppm -26.0\n"},
  };
  // The hint comes from the wide offset: 40012 Hz at 1537.1 MHz is about 26.03 ppm, so with no
  // correction it suggests -26.0. With a stored +4.0 ppm already applied, it suggests 4.0 - 26.0 =
  // -22.0. A --ppm option wins over the stored value even when it is 0, and a zero correction
  // leaves the open line without a correction part.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPort port;
    port.devices = TWO_STICKS;
    // Stored corrections are keyed by device id, and rtl:0 is the device the self-test opens.
    if (c.stored) port.stored["rtl:0"] = *c.stored;
    port.state_at = [](int) { return State::running("Stick A", {"0.0", "9.0"}, 1); };
    // Every poll returns the same measurement, so the last one seen is c.last.
    port.latest_at = [&](int) -> std::optional<Measurement> { return c.last; };
    const std::string out = run(port, 1537.1, c.option);
    EXPECT_DOUBLE_EQ(port.started_ppm, c.started_ppm);
    // Everything before the first SNR line must be exactly the header and the open line.
    EXPECT_EQ(out.substr(0, out.find("SNR")), std::string("Stick A – 1537.1 MHz\n") + c.open);
    const std::string tail = std::string(c.hint) + "done\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    // The first "strongest" must start the tail, so the hint appears once, directly before done,
    // or not at all.
    EXPECT_EQ(out.find("strongest"), c.hint[0] ? out.size() - tail.size() : std::string::npos);
  }
}

TEST(Selftest, FrequencyInItsShortestDecimalForm) {
  struct Case {
    double mhz;
    const char* header;
  } cases[] = {
      {1537.1, "Stick A – 1537.1 MHz\n"},
      {1537.0, "Stick A – 1537 MHz\n"},
      {0.00001, "Stick A – 0.00001 MHz\n"},
      {-2.5, "Stick A – -2.5 MHz\n"},
  };
  for (const auto& c : cases) {
    ScriptedPort port;
    port.devices = TWO_STICKS;
    // An error on the first poll limits the output to the header and the error text. That leaves
    // only the frequency format to check: 1537.0 drops its fraction, 0.00001 stays in plain
    // decimal, and -2.5 keeps its sign.
    port.state_at = [](int) { return State::error("x"); };
    EXPECT_EQ(run(port, c.mhz), std::string(c.header) + "x\n");
  }
}

TEST(ListText, OneLinePerReceiverInOrder) {
  // Each receiver is printed as its kind, its name and its bracketed id, separated by two spaces;
  // an empty list prints nothing.
  EXPECT_EQ(list_text({}), "");
  EXPECT_EQ(list_text({{"rtl:0", "Generic RTL2832U", DeviceKind::RtlSdr},
                       {"airspy:1234", "Airspy Mini", DeviceKind::Airspy},
                       {"sdrplay:5", "RSPduo Tuner A", DeviceKind::SdrPlay}}),
            "RtlSdr  Generic RTL2832U  [rtl:0]\n"
            "Airspy  Airspy Mini  [airspy:1234]\n"
            "SdrPlay  RSPduo Tuner A  [sdrplay:5]\n");
}

class PointingMode : public testing::Test {
 protected:
  // The language is a global setting that these tests change, so it is reset to English after each
  // test.
  void TearDown() override { set_current_lang(LANG_EN); }

  // Adds the program name as the first argument and clears both streams, so out and err hold only
  // this call's output; the return value is pointing_mode's exit status.
  int run(Args args, double year = 2027.0) {
    args.insert(args.begin(), "orbivane");
    out.str("");
    err.str("");
    return pointing_mode(args, year, out, err);
  }
  std::ostringstream out, err;
};

TEST_F(PointingMode, ChannelLinesThenTheBestChannelInTheLanguage) {
  struct Case {
    uint8_t lang;
    const char* text;
  } cases[] = {
      {LANG_EN,
       "1537.100 MHz  IOR  Alphasat (I-4A F4)  az 165.5° SSE  el 29.0°  mag 160.3°\n"
       "1541.450 MHz  AOR-E  Inmarsat 3-F5  az 251.7° WSW  el 4.9°  mag 246.5°\n"
       "1537.700 MHz  AOR-W  Inmarsat 4-F3  az 287.3° WNW  el -21.0°  mag 282.1°\n"
       "declination +5.2°\n"
       "best channel 0\n"},
      {LANG_DE,
       "1537.100 MHz  IOR  Alphasat (I-4A F4)  az 165.5° SSO  el 29.0°  mag 160.3°\n"
       "1541.450 MHz  AOR-E  Inmarsat 3-F5  az 251.7° WSW  el 4.9°  mag 246.5°\n"
       "1537.700 MHz  AOR-W  Inmarsat 4-F3  az 287.3° WNW  el -21.0°  mag 282.1°\n"
       "declination +5.2°\n"
       "bester Kanal 0\n"},
      {LANG_FR,
       "1537.100 MHz  IOR  Alphasat (I-4A F4)  az 165.5° SSE  el 29.0°  mag 160.3°\n"
       "1541.450 MHz  AOR-E  Inmarsat 3-F5  az 251.7° OSO  el 4.9°  mag 246.5°\n"
       "1537.700 MHz  AOR-W  Inmarsat 4-F3  az 287.3° ONO  el -21.0°  mag 282.1°\n"
       "declination +5.2°\n"
       "meilleur canal 0\n"},
  };
  for (const auto& c : cases) {
    // Only the compass-point names and the best-channel line change with the language; the
    // declination line reads the same in all three.
    set_current_lang(c.lang);
    EXPECT_EQ(run({"--pointing", "52.5,13.4"}), 0);
    EXPECT_EQ(out.str(), c.text);
    EXPECT_EQ(err.str(), "");
  }
}

TEST_F(PointingMode, BearingOnlyWhereAndWhenTheMagneticModelGivesOne) {
  struct Case {
    const char* where;
    double year;
    const char* text;
  } cases[] = {
      // The model's window ends where 2030 begins.
      {"52.5,13.4", 2030.0,
       "1537.100 MHz  IOR  Alphasat (I-4A F4)  az 165.5° SSE  el 29.0°\n"
       "1541.450 MHz  AOR-E  Inmarsat 3-F5  az 251.7° WSW  el 4.9°\n"
       "1537.700 MHz  AOR-W  Inmarsat 4-F3  az 287.3° WNW  el -21.0°\n"
       "declination unavailable\n"
       "best channel 0\n"},
      // Near the north pole the horizontal field is too weak for a compass.
      {"89,-121", 2027.0,
       "1537.100 MHz  IOR  Alphasat (I-4A F4)  az 34.0° NE  el -9.4°\n"
       "1541.450 MHz  AOR-E  Inmarsat 3-F5  az 113.0° ESE  el -8.2°\n"
       "1537.700 MHz  AOR-W  Inmarsat 4-F3  az 157.0° SSE  el -7.7°\n"
       "declination unavailable\n"
       "best channel 2\n"},
      // The caution zone still shows the bearing.
      {"82.5,-62.3", 2027.0,
       "1537.100 MHz  IOR  Alphasat (I-4A F4)  az 92.7° E  el -8.3°  mag 131.5°\n"
       "1541.450 MHz  AOR-E  Inmarsat 3-F5  az 171.6° S  el -1.3°  mag 210.4°\n"
       "1537.700 MHz  AOR-W  Inmarsat 4-F3  az 215.9° SW  el -2.6°  mag 254.7°\n"
       "declination -38.8°\n"
       "best channel 1\n"},
      // East declination larger than the azimuth: the bearing wraps below 0°.
      {"-35,141", 2027.0,
       "1537.100 MHz  IOR  Alphasat (I-4A F4)  az 254.4° WSW  el -28.7°  mag 245.2°\n"
       "1541.450 MHz  POR  Inmarsat 4-F1  az 4.4° N  el 49.3°  mag 355.2°\n"
       "1537.700 MHz  AOR-W  Inmarsat 4-F3  az 109.0° ESE  el -32.3°  mag 99.8°\n"
       "declination +9.2°\n"
       "best channel 1\n"},
  };
  // Where a bearing is shown, it is azimuth minus declination. Examples: 165.5 - 5.2 = 160.3, and
  // 92.7 + 38.8 = 131.5. Also 4.4 - 9.2 = -4.8, which wraps to 355.2. In every case here the best
  // channel has the highest elevation, even when all three are below the horizon.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.where << " " << c.year);
    EXPECT_EQ(run({"--pointing", c.where}, c.year), 0);
    EXPECT_EQ(out.str(), c.text);
  }
  // A year just before 2025 also lies outside the model's window, so no bearing is given there
  // either.
  EXPECT_EQ(run({"--pointing", "52.5,13.4"}, 2024.999), 0);
  EXPECT_NE(out.str().find("declination unavailable\n"), std::string::npos);
}

TEST_F(PointingMode, MissingOrMalformedLocationIsAUsageError) {
  for (const Args& args : {Args{"--pointing"}, Args{"--pointing", "52.5"}, Args{"--pointing", "91,0"},
                           Args{"--pointing", "nan,0"}, Args{"--pointing", "1,2,3"}}) {
    // A missing value, a single number, latitude 91, nan and three numbers are each refused. Each
    // gives exit status 2, the usage message on stderr and nothing on stdout.
    EXPECT_EQ(run(args), 2) << args.back();
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "--pointing needs LAT,LON in decimal degrees\n");
  }
}

}  // namespace
}  // namespace orbivane
