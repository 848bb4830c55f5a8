#include "engine/run_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "devices/registry.h"
#include "devices/ring.h"
#include "engine/analyser.h"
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

std::optional<std::string> run_device(const std::shared_ptr<Shared>& shared,
                                      const std::shared_ptr<CmdQueue>& commands, DeviceKind kind,
                                      const std::string& id, std::optional<int32_t> gain,
                                      double freq_hz, bool bias, const Repaint& repaint) {
  OpenResult opened = open_device(kind, id);
  if (!opened.device) return opened.error;
  std::unique_ptr<SdrDevice> device = std::move(opened.device);

  if (kind == DeviceKind::RtlSdr || kind == DeviceKind::RtlTcp) {
    device->set_sample_rate(1024000);
  } else {
    std::optional<double> chosen;
    for (double r : device->sample_rates()) {
      if (r >= 2000000 && (!chosen || r < *chosen)) chosen = r;
    }
    if (chosen) device->set_sample_rate(*chosen);
  }
  const double rate = device->sample_rate();
  if (!(rate >= 200000)) return fmt::format("{}: sample rate {} too low", device->name(), rate);

  const std::vector<std::string> gains = device->gain_steps();
  int32_t gain_index = gain ? std::clamp(*gain, 0, last_index(gains.size()))
                            : default_gain_index(kind, gains);

  DeviceSettings settings;
  settings.gain = gain_index;
  settings.lna_state = gain_index;
  settings.if_gain_reduction = 40;
  settings.ppm = 0;
  settings.settle_ms = 6;
  settings.antenna = 0;
  settings.direct_sampling = 0;
  settings.agc = false;
  settings.bias_tee = bias;
  settings.packing = false;
  device->apply(settings);
  // From here the antenna's supply may be on. Every way out, a failure and an
  // exception included, switches it off before the receiver is stopped and
  // released: a failed start must not leave the antenna powered.
  SupplyOff supply_off{*device, settings};

  const double quarter = rate / 4;
  if (!device->tune(freq_hz + quarter)) {
    return fmt::format("{}: {:.3f} MHz not accepted", device->name(), freq_hz / 1e6);
  }

  Analyser analyser(rate);
  // One second of samples; about 30 ms per measurement in whole FFT lengths.
  auto ring = std::make_shared<SampleRing>(static_cast<size_t>(to_count(rate)));
  const size_t n = analyser.fft_size();
  const uint64_t ffts = std::max<uint64_t>(to_count(std::round(0.03 * rate / n)), 2);
  std::vector<Sample> block(static_cast<size_t>(ffts) * n);

  // A loss raised by an earlier run (a stick given up on after the run had
  // already ended) must not end this one.
  DEVICE_GONE.store(false);
  if (MaybeError error = device->start(ring_sink(ring))) return error;

  // The first samples after start or a retune are not measured.
  auto settle = [&] {
    const double seconds = std::max(device->settle_seconds(), 0.05);
    ring->skip_to(ring->written() + to_count(std::floor(seconds * rate)));
  };
  settle();

  shared->set_state(State::running(device->name(), gains, gain_index));
  if (repaint) repaint();

  std::optional<std::string> message;
  unsigned timeouts = 0;
  bool stop_requested = false;
  for (;;) {
    while (std::optional<Cmd> c = commands ? commands->try_recv() : std::nullopt) {
      if (auto* tune = std::get_if<cmd::Tune>(&*c)) {
        device->tune(tune->hz + quarter);
        settle();
        analyser.reset();
      } else if (auto* g = std::get_if<cmd::Gain>(&*c)) {
        gain_index = std::clamp(g->index, 0, last_index(gains.size()));
        settings.gain = gain_index;
        settings.lna_state = gain_index;
        device->apply(settings);
        shared->set_state(State::running(device->name(), gains, gain_index));
      } else if (auto* b = std::get_if<cmd::Bias>(&*c)) {
        settings.bias_tee = b->on;
        device->apply(settings);
      } else {
        stop_requested = true;
      }
    }
    if (stop_requested) break;

    if (ring->take(block.data(), block.size(), SampleRing::Clock::now() + WAIT)) {
      publish(*shared, analyser.measure(block.data(), block.size()), repaint);
      timeouts = 0;
      continue;
    }
    bool lost = DEVICE_GONE.exchange(false);
    if (!lost) {
      const bool alive = device->stream_alive();
      lost = ++timeouts >= MAX_TIMEOUTS || !alive;
    }
    if (lost) {
      message = connection_lost();
      break;
    }
  }

  supply_off.now();
  device->stop();
  device.reset();
  return message;
}

}  // namespace orbivane
