// The receiver interface every driver implements. Nothing here touches
// hardware: vendor calls live in the per-family driver files, their libraries
// are loaded through loader.h, and registry.h lists and opens receivers.
//
// Threads: a driver object belongs to the engine thread that opened it; its
// sink runs on the driver's reading thread or the vendor library's callback
// thread. DEVICE_GONE is shared by every thread.
#pragma once

#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "devices/input_stats.h"

namespace orbivane {

enum class DeviceKind : uint8_t { RtlSdr = 0, Airspy = 1, SdrPlay = 2, RtlTcp = 3, Soapy = 4 };

// "RtlSdr", "Airspy", "SdrPlay", "RtlTcp", "SoapySdr": the family as printed
// by --list. Both names come from the registry's family table.
const char* kind_name(DeviceKind kind);
// "RTL-SDR", "Airspy R2/Mini", "SDRplay RSP", "rtl_tcp", "SoapySDR": the key
// of the settings' gains.
const char* family_label(DeviceKind kind);

struct DeviceInfo {
  std::string id;     // persistent key, stored in the settings as "device"
  std::string label;  // display name
  DeviceKind kind = DeviceKind::RtlSdr;
  bool operator==(const DeviceInfo& o) const {
    return id == o.id && label == o.label && kind == o.kind;
  }
};

struct DeviceSettings {
  int32_t gain = 0;
  int32_t lna_state = 0;
  int32_t if_gain_reduction = 40;
  int32_t ppm = 0;
  int32_t settle_ms = 6;
  uint8_t antenna = 0;
  uint8_t direct_sampling = 0;
  bool agc = false;
  bool bias_tee = false;
  bool packing = false;
};

using Sample = std::complex<float>;

// Takes a contiguous run of samples, with what the driver counted while
// converting them when it knows its converter's scale (input_stats.h);
// called from a driver's reading thread or the vendor library's callback
// thread. Made from a function of (samples, count, stats or null) or of
// (samples, count) alone.
class Sink {
 public:
  using Fn = std::function<void(const Sample* samples, size_t count, const InputStats* stats)>;

  Sink() = default;
  Sink(std::nullptr_t) {}
  template <class F, std::enable_if_t<std::is_invocable_v<F&, const Sample*, size_t,
                                                           const InputStats*>, int> = 0>
  Sink(F f) : fn_(std::move(f)) {}
  template <class F,
            std::enable_if_t<!std::is_invocable_v<F&, const Sample*, size_t, const InputStats*> &&
                                 std::is_invocable_v<F&, const Sample*, size_t>,
                             int> = 0>
  Sink(F f)
      : fn_([g = std::move(f)](const Sample* samples, size_t count, const InputStats*) mutable {
          g(samples, count);
        }) {}

  void operator()(const Sample* samples, size_t count) const { fn_(samples, count, nullptr); }
  void operator()(const Sample* samples, size_t count, const InputStats& stats) const {
    fn_(samples, count, &stats);
  }
  explicit operator bool() const { return static_cast<bool>(fn_); }

 private:
  Fn fn_;
};
// A failure text for the user, or nothing on success.
using MaybeError = std::optional<std::string>;

class SdrDevice {
 public:
  virtual ~SdrDevice() = default;
  virtual DeviceKind kind() const = 0;
  virtual std::string name() const = 0;
  virtual double sample_rate() const = 0;
  virtual std::vector<double> sample_rates() const = 0;
  virtual std::pair<double, double> freq_range() const = 0;
  virtual bool has_dc_spike() const = 0;
  virtual double settle_seconds() const = 0;
  virtual std::vector<std::string> gain_steps() const = 0;
  virtual MaybeError set_sample_rate(double rate) = 0;
  virtual void apply(const DeviceSettings& settings) = 0;
  virtual bool tune(double centre_hz) = 0;
  // Takes ownership of the sink and drops it at stop.
  virtual MaybeError start(Sink sink) = 0;
  // Ends streaming; safe when not streaming. Destructors of drivers call it.
  virtual void stop() = 0;
  virtual bool stream_alive() const { return true; }
  virtual std::optional<double> fixed_centre() const { return std::nullopt; }
};

// An open receiver, or the text saying why it could not be opened.
struct OpenResult {
  std::unique_ptr<SdrDevice> device;
  std::string error;
};

// Raised by a driver when its receiver left the USB or its reader cannot be
// stopped; exchanged with false by the run loop after a wait times out.
extern std::atomic<bool> DEVICE_GONE;

}  // namespace orbivane
