// RTL-SDR sticks served over TCP by rtl_tcp, often on a small computer at
// the antenna.
//
// Threads: the engine thread opens, configures and stops the receiver and
// sends its commands; one reading thread of the driver ("rtltcp-read")
// receives the stream and feeds the sink. Listing is pure: it never connects.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/device.h"

namespace orbivane {

// A server address as the user gives it: HOST, HOST:PORT, [IPv6] or
// [IPv6]:PORT; the port is 1234 when left out.
struct RtlTcpServer {
  std::string host;  // without brackets
  uint16_t port = 1234;
  // "host:port", or "[host]:port" for an IPv6 address: the receiver's id.
  std::string id() const;
};
// Nothing for an empty host, a port outside 1…65535, an IPv6 address
// without brackets, or blanks and control characters anywhere.
std::optional<RtlTcpServer> parse_rtltcp_server(const std::string& text);

// One entry per parseable server, in the order given, duplicates dropped:
// id "host:port", label "rtl_tcp · host:port".
std::vector<DeviceInfo> rtltcp_infos(const std::vector<std::string>& servers);

// librtlsdr's gain table of a tuner type (its rtlsdr_tuner numbering) in
// tenths of a dB; empty for a type it does not know.
std::vector<int> rtltcp_tuner_gains(uint32_t tuner_type);

// The gain labels for a server's greeting: the tuner's table in dB when its
// length matches the announced count, else the steps by number.
std::vector<std::string> rtltcp_gain_labels(uint32_t tuner_type, uint32_t gain_count);

// The 5-byte command: the command byte, then the value big-endian.
std::array<uint8_t, 5> rtltcp_command(uint8_t command, uint32_t value);

OpenResult open_rtltcp(const std::string& id);

class RtlTcp final : public SdrDevice {
 public:
  static constexpr double DEFAULT_RATE = 1024000;

  ~RtlTcp() override;

  DeviceKind kind() const override { return DeviceKind::RtlTcp; }
  std::string name() const override { return name_; }
  double sample_rate() const override { return rate_; }
  std::vector<double> sample_rates() const override;
  std::pair<double, double> freq_range() const override { return {24000000, 1766000000}; }
  bool has_dc_spike() const override { return true; }
  // Samples of the old frequency still in flight in the server's and the
  // system's buffers.
  double settle_seconds() const override { return 0.25; }
  std::vector<std::string> gain_steps() const override { return labels_; }
  MaybeError set_sample_rate(double rate) override;
  void apply(const DeviceSettings& settings) override;
  bool tune(double centre_hz) override;
  MaybeError start(Sink sink) override;
  void stop() override;
  bool stream_alive() const override;

  struct Link;    // the connection, shared with the reading thread
  struct Reader;  // what the reading thread owns

 private:
  friend OpenResult open_rtltcp(const std::string& id);
  RtlTcp(std::shared_ptr<Link> link, std::string name, uint32_t tuner_type, uint32_t gain_count);
  bool send(uint8_t command, uint32_t value);

  std::shared_ptr<Link> link_;
  std::string name_;
  std::vector<int> gains_;  // tenths of a dB; empty when gains go by step number
  std::vector<std::string> labels_;
  double rate_ = DEFAULT_RATE;
  std::thread reader_thread_;
  std::shared_ptr<Reader> reader_;
};

}  // namespace orbivane
