// RTL-SDR sticks (RTL2832U) through librtlsdr, loaded at run time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/device.h"
#include "devices/loader.h"

// librtlsdr's opaque device type.
struct rtlsdr_dev;

namespace orbivane {

struct RtlApi;

// One stick as librtlsdr lists it.
struct RtlStick {
  uint32_t index = 0;
  std::string name;
  std::string serial;  // empty when unknown
};

// Resolves librtlsdr's entry points from a loaded library: nothing when every
// required one is there, else "rtlsdr: {entry} ({loader message})".
MaybeError check_rtlsdr_api(const Library& library);

// The connected sticks in device index order; empty without the library.
std::vector<RtlStick> rtlsdr_sticks();

// The registry entries for a stick list: ids "{serial}/{n}" where n counts
// earlier sticks with the same serial; KrakenSDR channels named as such.
std::vector<DeviceInfo> rtlsdr_infos_for(const std::vector<RtlStick>& sticks);

// A KrakenSDR shows up as five sticks with serials 1000…1004. A stick is one
// of its channels when its serial is one of those and at least two of the
// five are connected; the channel is the serial's last digit.
std::optional<int> kraken_channel(const std::vector<std::string>& serials,
                                  const std::string& serial);

// The 8-bit to float conversion of the reading thread: a table built once,
// applied to interleaved unsigned I/Q bytes. Shared with rtl_tcp, which
// sends the same bytes.
using U8Table = std::array<float, 256>;
U8Table u8_table();
// Converts count_bytes / 2 samples (an odd last byte is ignored) and returns
// their input statistics (convert_count_u8).
InputStats convert_u8(const U8Table& table, const uint8_t* bytes, size_t count_bytes, Sample* out);

class RtlSdr final : public SdrDevice {
 public:
  static constexpr double DEFAULT_RATE = 2400000;

  // Opens the stick with this device index; the error text when it fails.
  static OpenResult open(uint32_t index);
  ~RtlSdr() override;

  DeviceKind kind() const override { return DeviceKind::RtlSdr; }
  std::string name() const override { return name_; }
  double sample_rate() const override { return rate_; }
  std::vector<double> sample_rates() const override;
  std::pair<double, double> freq_range() const override;
  bool has_dc_spike() const override { return true; }
  double settle_seconds() const override { return 0.012; }
  std::vector<std::string> gain_steps() const override;
  MaybeError set_sample_rate(double rate) override;
  void apply(const DeviceSettings& settings) override;
  bool tune(double centre_hz) override;
  MaybeError start(Sink sink) override;
  void stop() override;

  // 0 off, 1 I branch, 2 Q branch.
  void set_direct(uint8_t mode);

  struct Reader;  // what the reading thread shares with the stick

 private:
  RtlSdr(const RtlApi* api, rtlsdr_dev* handle, std::string name, std::vector<int> gains);
  void gpio0_off();

  std::string name_;
  std::vector<int> gains_;  // tenths of a dB, least first
  const RtlApi* api_;       // process-wide, never freed
  rtlsdr_dev* handle_;
  double rate_ = DEFAULT_RATE;
  std::thread reader_thread_;
  std::shared_ptr<Reader> reader_;
  std::optional<int> kraken_;
  bool dead_ = false;
  uint8_t direct_setting_ = 0;  // 0…2, or 3 = chosen at each tune
  uint8_t direct_mode_ = 0;     // what the stick last accepted
};

}  // namespace orbivane
