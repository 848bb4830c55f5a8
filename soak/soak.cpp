// Soak run: the engine against the simulated librtlsdr for a long time while
// this thread, standing in for the user interface, sends random Tune, Gain,
// Bias and Stop commands and starts the engine again whenever it has ended.
//
// Fails (exit status 1) when the engine hangs: a start that never leaves
// Starting, a Stop that never ends the run, or a run that stops measuring.
// Memory is read from /proc at one minute and at the end; the resident size
// must not keep growing. Meant for the thread checker's build, which fails
// the run on its own at the first report.
//
//   soak [seconds [seed]]   (default 600 seconds, a random seed)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "sat/sat.h"

namespace {

using namespace orbivane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Limits far above anything seen; they only tell a hang from a slow run
// under the thread checker on a busy machine.
constexpr auto START_LIMIT = 60s;
constexpr auto STOP_LIMIT = 30s;
constexpr auto SILENCE_LIMIT = 30s;

struct Memory {
  long rss_kb = 0;   // resident now
  long peak_kb = 0;  // resident at most, so far
};

Memory memory() {
  Memory m;
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) m.rss_kb = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) m.peak_kb = std::atol(line.c_str() + 6);
  }
  return m;
}

void report_memory(const char* when, const Memory& m) {
  std::printf("%s: RSS %.1f MB, peak RSS %.1f MB\n", when, m.rss_kb / 1024.0, m.peak_kb / 1024.0);
  std::fflush(stdout);
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "soak: %s\n", why.c_str());
  std::exit(1);
}

const char* kind_text(State::Kind kind) {
  switch (kind) {
    case State::Kind::Idle: return "Idle";
    case State::Kind::Starting: return "Starting";
    case State::Kind::Running: return "Running";
    case State::Kind::Error: return "Error";
  }
  return "?";
}

class Soak {
 public:
  explicit Soak(unsigned seed) : random_(seed) {}

  void run(std::chrono::seconds length) {
    const auto begin = Clock::now();
    const auto end = begin + length;
    bool minute_reported = false;
    std::optional<Memory> at_minute;
    while (Clock::now() < end) {
      step();
      if (!minute_reported && Clock::now() - begin >= 60s) {
        at_minute = memory();
        report_memory("after 1 minute", *at_minute);
        minute_reported = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 300)));
    }
    stop_and_wait();
    const Memory last = memory();
    report_memory(fmt_minutes(Clock::now() - begin).c_str(), last);
    std::printf("%ld starts, %ld stops, %ld commands, %ld measurements, %ld errors\n", starts_,
                stops_, commands_, measurements_, errors_);
    if (measurements_ == 0) fail("no measurement in the whole run");
    // Flat: after the first minute (plans, libraries, thread stacks) the
    // resident size may wobble, but must not keep climbing.
    if (at_minute && last.rss_kb > at_minute->rss_kb + at_minute->rss_kb / 4 + 32 * 1024) {
      fail("resident memory grew from " + std::to_string(at_minute->rss_kb / 1024) + " MB to " +
           std::to_string(last.rss_kb / 1024) + " MB");
    }
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }

  static std::string fmt_minutes(Clock::duration d) {
    const double minutes = std::chrono::duration<double>(d).count() / 60;
    char text[64];
    std::snprintf(text, sizeof text, "after %.1f minutes", minutes);
    return text;
  }

  // Mostly the three channels; now and then a frequency the stick cannot
  // tune, which the run must survive as well.
  double frequency() {
    if (pick(0, 19) == 0) return pick(0, 1) ? 5e9 : 1e6;
    return CHANNELS[static_cast<size_t>(pick(0, 2))].mhz * 1e6;
  }

  void step() {
    // The frame's part: take what the engine published.
    if (engine_.shared()->take_latest()) {
      ++measurements_;
      last_measurement_ = Clock::now();
    }
    const State state = engine_.state();
    if (state.kind != seen_kind_) {
      seen_kind_ = state.kind;
      since_ = Clock::now();
      if (state.kind == State::Kind::Error) ++errors_;
      if (state.kind == State::Kind::Running) last_measurement_ = Clock::now();
    }
    const auto in_state = Clock::now() - since_;
    switch (state.kind) {
      case State::Kind::Idle:
      case State::Kind::Error:
        start();
        break;
      case State::Kind::Starting:
        if (in_state > START_LIMIT) fail("engine stuck in Starting");
        break;
      case State::Kind::Running:
        if (Clock::now() - last_measurement_ > SILENCE_LIMIT) fail("running without measurements");
        command();
        break;
    }
  }

  void start() {
    const std::optional<int32_t> gain =
        pick(0, 3) == 0 ? std::nullopt : std::optional<int32_t>(pick(-1, 30));
    engine_.start(DeviceChoice{DeviceKind::RtlSdr, ""}, gain, frequency(), pick(0, 1) == 1,
                  [this] { repaints_.fetch_add(1, std::memory_order_relaxed); });
    ++starts_;
  }

  void command() {
    switch (pick(0, 19)) {
      case 0:
        stop_and_wait();
        return;
      case 1: case 2: case 3: case 4: case 5:
        engine_.send(cmd::Tune{frequency()});
        break;
      case 6: case 7: case 8: case 9: case 10:
        engine_.send(cmd::Gain{pick(-2, 40)});
        break;
      case 11: case 12: case 13:
        engine_.send(cmd::Bias{pick(0, 1) == 1});
        break;
      default:
        return;  // a frame without a command
    }
    ++commands_;
  }

  // Stop, then wait until the engine thread has ended its run.
  void stop_and_wait() {
    const bool active = engine_.has_sender();
    engine_.stop();
    if (active) ++stops_;
    const auto limit = Clock::now() + STOP_LIMIT;
    for (;;) {
      const State::Kind kind = engine_.state().kind;
      if (kind == State::Kind::Idle || kind == State::Kind::Error) break;
      if (Clock::now() > limit) fail(std::string("Stop did not end the run (") + kind_text(kind) + ")");
      engine_.shared()->take_latest();
      std::this_thread::sleep_for(20ms);
    }
    seen_kind_ = engine_.state().kind;
    since_ = Clock::now();
  }

  std::mt19937 random_;
  Engine engine_;
  State::Kind seen_kind_ = State::Kind::Idle;
  Clock::time_point since_ = Clock::now();
  Clock::time_point last_measurement_ = Clock::now();
  std::atomic<long> repaints_{0};
  long starts_ = 0, stops_ = 0, commands_ = 0, measurements_ = 0, errors_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::atol(argv[1]) : 600;
  if (seconds <= 0) fail("the length is a whole number of seconds");
  // One ordinary stick with a carrier on the first channel; no call log, which
  // would grow for the whole run.
  setenv("FAKE_RTLSDR_STICKS", "Generic RTL2832U OEM|RTL2838UHIDIR|00000001", 1);
  setenv("FAKE_RTLSDR_GAINS", "0,9,14,27,37,77,87,125,144,157,166,197,207,229,254,280,297,328,"
                              "338,364,372,386,402,421,434,439,445,480,496", 1);
  setenv("FAKE_RTLSDR_CARRIER_HZ", "1537100600", 1);
  unsetenv("FAKE_RTLSDR_LOG");
  const unsigned seed =
      argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : std::random_device{}();
  std::printf("soak: %ld s, seed %u\n", seconds, seed);
  std::fflush(stdout);
  Soak(seed).run(std::chrono::seconds(seconds));
  std::printf("soak: done\n");
  return 0;
}
