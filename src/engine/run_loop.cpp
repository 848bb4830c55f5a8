#include "engine/run_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "devices/input_stats.h"
#include "devices/registry.h"
#include "devices/ring.h"
#include "engine/analyser.h"
#include "engine/correction.h"
#include "text/lang.h"
#include "util/numbers.h"

namespace orbivane {
namespace {

using namespace std::chrono_literals;

constexpr auto WAIT = 300ms;
constexpr unsigned MAX_TIMEOUTS = 11;

// Distance of an RTL-SDR gain label from 40 dB: the label's first word read
// as a number, or nothing when it is not one.
std::optional<float> distance_from_40(const std::string& label) {
  const char* space = " \t\n\r\f\v";
  const size_t begin = label.find_first_not_of(space);
  if (begin == std::string::npos) return std::nullopt;
  const std::string word = label.substr(begin, label.find_first_of(space, begin) - begin);
  char* end = nullptr;
  const float value = std::strtof(word.c_str(), &end);
  if (end != word.c_str() + word.size()) return std::nullopt;
  return std::fabs(value - 40.0f);
}

int32_t last_index(size_t count) {
  return static_cast<int32_t>(std::min<size_t>(std::max<size_t>(count, 1), INT32_MAX)) - 1;
}

// Saturating conversion of a non-negative count of samples.
uint64_t to_count(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1.8e19) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

// Switches the bias-tee off once, at the latest when it goes out of scope.
class SupplyOff {
 public:
  SupplyOff(SdrDevice& device, DeviceSettings& settings) : device_(device), settings_(settings) {}
  SupplyOff(const SupplyOff&) = delete;
  SupplyOff& operator=(const SupplyOff&) = delete;
  ~SupplyOff() {
    try {
      now();
    } catch (...) {
      // Already leaving on an error; the receiver is released next anyway.
    }
  }
  void now() {
    if (done_) return;
    done_ = true;
    settings_.bias_tee = false;
    device_.apply(settings_);
  }

 private:
  SdrDevice& device_;
  DeviceSettings& settings_;
  bool done_ = false;
};

const char* connection_lost() {
  return tr("Verbindung zum Empfänger verloren.", "Connection to the receiver lost.",
            "Connexion au récepteur perdue.");
}

}  // namespace

int32_t default_gain_index(DeviceKind kind, const std::vector<std::string>& gains) {
  const int64_t count = static_cast<int64_t>(std::min<size_t>(gains.size(), INT32_MAX));
  int64_t index = 0;
  switch (kind) {
    case DeviceKind::RtlSdr:
    case DeviceKind::RtlTcp: {
      std::optional<uint32_t> best_key;
      index = 3 * count / 4;
      for (size_t i = 0; i < gains.size(); ++i) {
        if (auto d = distance_from_40(gains[i])) {
          const uint32_t key = total_order_key(*d);
          if (!best_key || key < *best_key) {
            best_key = key;
            index = static_cast<int64_t>(i);
          }
        }
      }
      break;
    }
    case DeviceKind::Airspy: index = 15; break;
    case DeviceKind::SdrPlay: index = std::min<int64_t>(std::max<int64_t>(count - 1, 0), 2); break;
    case DeviceKind::Soapy: index = 3 * std::max<int64_t>(count - 1, 0) / 4; break;
  }
  return static_cast<int32_t>(std::clamp<int64_t>(index, 0, last_index(gains.size())));
}

namespace {

// A receiver while it is opened, streams and is measured.
struct Receiver {
  std::unique_ptr<SdrDevice> device;
  DeviceSettings settings;
  std::vector<std::string> gains;
  int32_t gain_index = 0;
  double rate = 0;
  double quarter = 0;  // tuning offset: a quarter of the sample rate
  double freq_hz = 0;  // the channel
  double ppm = 0;      // the correction the receiver is tuned with
  std::optional<Analyser> analyser;
  std::shared_ptr<SampleRing> ring;
  std::vector<Sample> block;  // one measurement's samples
  std::optional<InputWindow> input;  // the converter's health over the last second

  // The first samples after start or a retune are not measured.
  void settle() {
    const double seconds = std::max(device->settle_seconds(), 0.05);
    ring->skip_to(ring->written() + to_count(std::floor(seconds * rate)));
  }
  // Every family is tuned the same way; the vendors' own correction stays off.
  bool tune() { return device->tune(corrected_hz(freq_hz + quarter, ppm)); }
  void set_gain(int32_t index) {
    gain_index = std::clamp(index, 0, last_index(gains.size()));
    settings.gain = gain_index;
    settings.lna_state = gain_index;
    device->apply(settings);
  }
};

// Opening, first part: the receiver opened at its sample rate with the
// run's gain step and bias-tee applied; or the error text.
std::optional<std::string> open_receiver(const DeviceRun& run, Receiver& r) {
  OpenResult opened = open_device(run.kind, run.id);
  if (!opened.device) return opened.error;
  r.device = std::move(opened.device);
  SdrDevice& device = *r.device;

  if (run.kind == DeviceKind::RtlSdr || run.kind == DeviceKind::RtlTcp) {
    device.set_sample_rate(1024000);
  } else {
    std::optional<double> chosen;
    for (double rate : device.sample_rates()) {
      if (rate >= 2000000 && (!chosen || rate < *chosen)) chosen = rate;
    }
    if (chosen) device.set_sample_rate(*chosen);
  }
  r.rate = device.sample_rate();
  if (!(r.rate >= 200000)) return fmt::format("{}: sample rate {} too low", device.name(), r.rate);

  r.gains = device.gain_steps();
  r.gain_index = run.gain ? std::clamp(*run.gain, 0, last_index(r.gains.size()))
                          : default_gain_index(run.kind, r.gains);

  DeviceSettings& settings = r.settings;
  settings.gain = r.gain_index;
  settings.lna_state = r.gain_index;
  settings.if_gain_reduction = 40;
  settings.ppm = 0;
  settings.settle_ms = 6;
  settings.antenna = 0;
  settings.direct_sampling = 0;
  settings.agc = false;
  settings.bias_tee = run.bias;
  settings.packing = false;
  device.apply(settings);
  return std::nullopt;
}

// Opening, second part: tuned to the channel, the analyser and buffers
// ready, and streaming into the ring.
std::optional<std::string> start_stream(const DeviceRun& run, Receiver& r) {
  SdrDevice& device = *r.device;
  r.quarter = r.rate / 4;
  r.freq_hz = run.freq_hz;
  r.ppm = limited_ppm(run.ppm);
  if (!r.tune()) {
    return fmt::format("{}: {:.3f} MHz not accepted", device.name(), run.freq_hz / 1e6);
  }
  r.analyser.emplace(r.rate);
  // One second of samples; about 30 ms per measurement in whole FFT lengths.
  r.ring = std::make_shared<SampleRing>(static_cast<size_t>(to_count(r.rate)));
  const size_t n = r.analyser->fft_size();
  const uint64_t ffts = std::max<uint64_t>(to_count(std::round(0.03 * r.rate / n)), 2);
  r.block.resize(static_cast<size_t>(ffts) * n);
  r.input.emplace(r.rate);

  // A loss raised by an earlier run (a stick given up on after the run had
  // already ended) must not end this one.
  DEVICE_GONE.store(false);
  if (MaybeError error = device.start(ring_sink(r.ring))) return error;
  r.settle();
  return std::nullopt;
}

// The loop: measures and publishes, follows the commands, until Stop (no
// text) or a loss of the receiver (its text).
std::optional<std::string> measure(Receiver& r, Shared& shared, CmdQueue* commands, const Repaint& repaint) {
  Analyser& analyser = *r.analyser;
  std::vector<Sample>& block = r.block;
  shared.set_state(State::running(r.device->name(), r.gains, r.gain_index));
  if (repaint) repaint();

  unsigned timeouts = 0;
  for (;;) {
    bool stop_requested = false;
    while (std::optional<Cmd> c = commands ? commands->try_recv() : std::nullopt) {
      if (auto* t = std::get_if<cmd::Tune>(&*c)) {
        r.freq_hz = t->hz;
        r.tune();
        r.settle();
        analyser.reset();
      } else if (auto* p = std::get_if<cmd::Ppm>(&*c)) {
        r.ppm = limited_ppm(p->ppm);
        r.tune();
        r.settle();
        analyser.reset();
      } else if (auto* g = std::get_if<cmd::Gain>(&*c)) {
        r.set_gain(g->index);
        // The verdict answers the gain: start judging it afresh.
        r.ring->take_input_stats();
        r.input->clear();
        shared.set_state(State::running(r.device->name(), r.gains, r.gain_index));
      } else if (auto* b = std::get_if<cmd::Bias>(&*c)) {
        r.settings.bias_tee = b->on;
        r.device->apply(r.settings);
      } else {
        stop_requested = true;
      }
    }
    if (stop_requested) return std::nullopt;

    if (r.ring->take(block.data(), block.size(), SampleRing::Clock::now() + WAIT)) {
      Measurement m = analyser.measure(block.data(), block.size());
      r.input->add(r.ring->take_input_stats());
      m.input = r.input->health();
      publish(shared, std::move(m), repaint);
      timeouts = 0;
      continue;
    }
    bool lost = DEVICE_GONE.exchange(false);
    if (!lost) {
      const bool alive = r.device->stream_alive();
      lost = ++timeouts >= MAX_TIMEOUTS || !alive;
    }
    if (lost) return connection_lost();
  }
}

// Leaving: the antenna's supply goes off before the receiver stops.
void leave(Receiver& r, SupplyOff& supply_off) {
  supply_off.now();
  r.device->stop();
  r.device.reset();
}

}  // namespace

std::optional<std::string> run_device(const DeviceRun& run, const std::shared_ptr<Shared>& shared,
                                      const std::shared_ptr<CmdQueue>& commands, const Repaint& repaint) {
  Receiver r;
  if (auto error = open_receiver(run, r)) return error;
  // From here the antenna's supply may be on. Every way out, a failure and an
  // exception included, switches it off before the receiver is stopped and
  // released: a failed start must not leave the antenna powered.
  SupplyOff supply_off{*r.device, r.settings};
  if (auto error = start_stream(run, r)) return error;
  std::optional<std::string> message = measure(r, *shared, commands.get(), repaint);
  leave(r, supply_off);
  return message;
}

}  // namespace orbivane
