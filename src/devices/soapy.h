// Every other SDR through SoapySDR 0.8 (HackRF, LimeSDR, PlutoSDR, USRP,
// bladeRF …), loaded at run time through its C API.
//
// Threads: the engine thread opens, configures and stops the receiver; one
// reading thread of the driver ("soapy-read") reads the stream and feeds the
// sink. SoapySDR's C API keeps its last error per thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices/device.h"
#include "devices/loader.h"

// SoapySDR's opaque types.
struct SoapySDRDevice;
struct SoapySDRStream;

namespace orbivane {

struct SoapyApi;

// A device's arguments as SoapySDR lists them.
using SoapyArgs = std::vector<std::pair<std::string, std::string>>;

// Layout of SoapySDRRange.
struct SoapyRange {
  double minimum;
  double maximum;
  double step;
};

// Resolves SoapySDR's entry points from a loaded library: nothing when every
// required one is there, else "SoapySDR: {entry} ({loader message})".
MaybeError check_soapy_api(const Library& library);

// "key=value,…": driver and serial first, the other keys in byte order.
std::string soapy_id(const SoapyArgs& args);
// "SoapySDR · {label}", else "SoapySDR · {driver} {serial}".
std::string soapy_label(const SoapyArgs& args);
// Devices with these drivers are reached natively: rtlsdr, airspy, sdrplay.
bool soapy_native_driver(const SoapyArgs& args);

// The smallest rate of at least 2 MS/s that is listed or lies in a range
// (on its step grid); else the largest below; nothing when there is none.
std::optional<double> choose_soapy_rate(const std::vector<double>& listed,
                                        const std::vector<SoapyRange>& ranges);

// The gain values offered for a range: 1 dB apart from its minimum, thinned
// to about 40 when that would be more than 80; empty for a broken range.
std::vector<double> soapy_gain_values(double minimum, double maximum);

// The scale of CF32 samples: the largest magnitude the converter gives, and
// its step.
struct Cf32Scale {
  float full_scale;
  float lsb;
};

// From the device's native format and the full scale F that SoapySDR names
// for it: a signed integer format (CS8, CS12, CS16, CS32) reaches CF32 as
// code / F, so the step is 1 / F and the largest magnitude that both sides
// reach (F - 1) / F. Other formats, and an F that is not a number from 2 to
// 2^31, leave the scale unknown.
std::optional<Cf32Scale> soapy_cf32_scale(const std::string& native, double full_scale);

class SoapySdr final : public SdrDevice {
 public:
  // Opens the device with this id (the first one listed when empty) and
  // sets the rate choose_soapy_rate picks.
  static OpenResult open(const std::string& id);
  ~SoapySdr() override;

  DeviceKind kind() const override { return DeviceKind::Soapy; }
  std::string name() const override { return name_; }
  double sample_rate() const override { return rate_; }
  std::vector<double> sample_rates() const override { return {rate_}; }
  std::pair<double, double> freq_range() const override { return freq_range_; }
  bool has_dc_spike() const override { return true; }
  double settle_seconds() const override { return 0.05; }
  std::vector<std::string> gain_steps() const override;
  MaybeError set_sample_rate(double rate) override;
  void apply(const DeviceSettings& settings) override;
  bool tune(double centre_hz) override;
  MaybeError start(Sink sink) override;
  void stop() override;
  bool stream_alive() const override;

  struct Reader;  // what the reading thread shares with the device

 private:
  SoapySdr(const SoapyApi* api, SoapySDRDevice* handle, std::string name);

  const SoapyApi* api_;  // process-wide, never freed
  SoapySDRDevice* handle_;
  std::string name_;
  double rate_ = 0;
  std::pair<double, double> freq_range_{0, 0};
  std::vector<double> gains_;  // dB
  bool has_bias_tee_ = false;
  SoapySDRStream* stream_ = nullptr;
  std::thread reader_thread_;
  std::shared_ptr<Reader> reader_;
  bool dead_ = false;
};

}  // namespace orbivane
