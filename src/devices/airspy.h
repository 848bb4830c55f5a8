// Airspy R2 and Airspy Mini through libairspy, loaded at run time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/loader.h"

// libairspy's opaque device type.
struct airspy_device;

namespace orbivane {

struct AirspyApi;

// The record libairspy hands to the streaming callback, laid out as the
// library publishes it (airspy_transfer).
struct Transfer {
  airspy_device* device;
  void* ctx;
  void* samples;
  int sample_count;
  uint64_t dropped_samples;
  uint32_t sample_type;  // enum airspy_sample_type; 0 = interleaved 32-bit float I/Q
};

// Resolves libairspy's entry points from a loaded library: nothing when every
// required one is there, else "airspy: {entry} ({loader message})".
MaybeError check_airspy_api(const Library& library);

// Serial numbers of the connected units, at most 8, in the library's order;
// empty without the library.
std::vector<uint64_t> airspy_serials();

// The registry entries for a list of serial numbers.
std::vector<DeviceInfo> airspy_infos_for(const std::vector<uint64_t>& serials);

// The serial number an id asks for: hexadecimal digits with an optional
// leading "+", white space around ignored. 0 (the first free unit) for an
// empty id and for anything that is not such a number or does not fit 64 bits.
uint64_t airspy_serial_of(const std::string& id);

class Airspy final : public SdrDevice {
 public:
  // Opens the unit with this id ("" or a zero serial: the first free unit)
  // at its highest sample rate.
  static OpenResult open(const std::string& id);
  ~Airspy() override;
  Airspy(const Airspy&) = delete;
  Airspy& operator=(const Airspy&) = delete;

  DeviceKind kind() const override { return DeviceKind::Airspy; }
  std::string name() const override { return name_; }
  double sample_rate() const override { return rate_; }
  std::vector<double> sample_rates() const override { return rates_; }
  std::pair<double, double> freq_range() const override { return {24000000, 1800000000}; }
  bool has_dc_spike() const override { return false; }
  double settle_seconds() const override;
  std::vector<std::string> gain_steps() const override;
  MaybeError set_sample_rate(double rate) override;
  void apply(const DeviceSettings& settings) override;
  bool tune(double centre_hz) override;
  MaybeError start(Sink sink) override;
  void stop() override;
  bool stream_alive() const override;

  // Rate change with the stream stopped; a listed rate the unit refuses is
  // tried once more on a freshly opened unit.
  MaybeError set_rate_idle(double rate);
  // Closes the unit, opens it again and restores rate, settings and frequency.
  MaybeError reopen();

 private:
  Airspy(const AirspyApi* api, airspy_device* handle, uint64_t serial, std::string name,
         std::vector<double> rates);
  // One open attempt for this unit's serial; 0 and a handle on success.
  int open_unit(airspy_device** handle) const;
  // A freshly opened unit runs on the library's defaults: gives it back the
  // kept settings and the last frequency.
  void restore();

  std::string name_;
  std::vector<double> rates_;  // highest first
  std::optional<uint32_t> last_freq_;
  std::optional<DeviceSettings> saved_;
  const AirspyApi* api_;   // process-wide, never freed
  airspy_device* handle_;  // null only after a failed reopen
  double rate_ = 0;        // 0 until a rate change succeeded
  // The sink lives in its own heap cell whose address is libairspy's callback
  // context: it must not move while the library streams into it, and is
  // dropped only after airspy_stop_rx has returned.
  std::unique_ptr<Sink> sink_cell_;
  uint64_t serial_;  // 0: opened as the first free unit
  bool streaming_ = false;
  bool jumped_ = false;  // the last tune moved more than 50 MHz
};

}  // namespace orbivane
