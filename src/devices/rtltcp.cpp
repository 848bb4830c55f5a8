// rtl_tcp driver.
//
// Protocol: on connect the server sends 12 bytes, "RTL0", then the tuner type
// and the number of gain steps, both 32-bit big-endian. Each command is 5
// bytes: the command byte and a 32-bit big-endian value. Then the server
// streams unsigned 8-bit I/Q pairs, converted like a local stick's.
// Rates: as a local stick, 1.024 MS/s in use. Gains: the tuner's table as
// librtlsdr has it, in tenths of a dB; with an unknown tuner, or a count that
// does not match the table, the server's steps by number. Quirks: the server
// acknowledges nothing, so a refused setting goes unnoticed; TCP keeps no
// message boundaries, so an I/Q pair may arrive split between two reads.
#include "devices/rtltcp.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "devices/rtlsdr.h"
#include "platform/platform.h"
#include "platform/tcp.h"
#include "text/lang.h"

namespace orbivane {
namespace {

using namespace std::chrono_literals;

constexpr auto CONNECT_LIMIT = 3000ms;
constexpr auto SEND_LIMIT = 1000ms;
// How long the reading thread waits for bytes before it looks whether it
// should stop: bounds stop().
constexpr auto READ_WAIT = 100ms;
constexpr size_t READ_BYTES = 65536;

enum Command : uint8_t {
  FREQUENCY = 0x01,
  SAMPLE_RATE = 0x02,
  GAIN_MODE = 0x03,
  GAIN = 0x04,
  FREQ_CORRECTION = 0x05,
  AGC_MODE = 0x08,
  GAIN_BY_INDEX = 0x0d,
  BIAS_TEE = 0x0e,
};

// librtlsdr's tuner numbering and gain tables (tenths of a dB).
struct Tuner {
  const char* name;
  std::vector<int> gains;
};

const std::vector<Tuner>& tuners() {
  static const std::vector<int> R82XX = {0,   9,   14,  27,  37,  77,  87,  125, 144, 157,
                                         166, 197, 207, 229, 254, 280, 297, 328, 338, 364,
                                         372, 386, 402, 421, 434, 439, 445, 480, 496};
  static const std::vector<Tuner> table = {
      {"unknown tuner", {}},
      {"E4000", {-10, 15, 40, 65, 90, 115, 140, 165, 190, 215, 240, 290, 340, 420}},
      {"FC0012", {-99, -40, 71, 179, 192}},
      {"FC0013", {-99, -73, -65, -63, -60, -58, -54, 58,  61,  63,  65,  67,
                  68,  70,  71,  179, 181, 182, 184, 186, 188, 191, 197}},
      {"FC2580", {0}},
      {"R820T", R82XX},
      {"R828D", R82XX},
  };
  return table;
}

const char* tuner_name(uint32_t type) {
  return type < tuners().size() ? tuners()[type].name : "unknown tuner";
}

uint32_t read_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Frequencies and rates outside what 32 bits hold saturate; NaN gives 0.
uint32_t to_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

bool valid_host_char(char c) {
  return static_cast<unsigned char>(c) > 0x20 && c != 0x7f && c != '/' && c != '[' && c != ']';
}

std::optional<uint16_t> parse_port(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::string not_a_server(const std::string& id) {
  return fmt::format(fmt::runtime(tr("{} ist kein rtl_tcp-Server", "{} is not an rtl_tcp server",
                                     "{} n'est pas un serveur rtl_tcp")),
                     id);
}

}  // namespace

std::string RtlTcpServer::id() const {
  const bool v6 = host.find(':') != std::string::npos;
  return v6 ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

std::optional<RtlTcpServer> parse_rtltcp_server(const std::string& text) {
  RtlTcpServer server;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return std::nullopt;
    server.host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else {
    const size_t colon = text.find(':');
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
      return std::nullopt;  // an IPv6 address needs its brackets
    }
    server.host = text.substr(0, colon);
    if (colon != std::string::npos) {
      port = text.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
  }
  if (server.host.empty()) return std::nullopt;
  for (char c : server.host) {
    if (!valid_host_char(c)) return std::nullopt;
  }
  if (!port.empty()) {
    const auto number = parse_port(port);
    if (!number) return std::nullopt;
    server.port = *number;
  }
  return server;
}

std::vector<DeviceInfo> rtltcp_infos(const std::vector<std::string>& servers) {
  std::vector<DeviceInfo> out;
  for (const std::string& text : servers) {
    const auto server = parse_rtltcp_server(text);
    if (!server) continue;
    const std::string id = server->id();
    if (std::any_of(out.begin(), out.end(), [&](const DeviceInfo& d) { return d.id == id; })) {
      continue;
    }
    out.push_back({id, "rtl_tcp · " + id, DeviceKind::RtlTcp});
  }
  return out;
}

std::vector<int> rtltcp_tuner_gains(uint32_t tuner_type) {
  return tuner_type < tuners().size() ? tuners()[tuner_type].gains : std::vector<int>{};
}

std::vector<std::string> rtltcp_gain_labels(uint32_t tuner_type, uint32_t gain_count) {
  const std::vector<int> gains = rtltcp_tuner_gains(tuner_type);
  std::vector<std::string> out;
  if (!gains.empty() && gains.size() == gain_count) {
    for (int g : gains) out.push_back(fmt::format("{:.1f} dB", g / 10.0));
    return out;
  }
  // The server announces any count it likes: offer no more steps than a
  // tuner can have.
  const uint32_t steps = std::min<uint32_t>(gain_count, 256);
  for (uint32_t i = 1; i <= steps; ++i) {
    out.push_back(fmt::format(fmt::runtime(tr("Stufe {}", "step {}", "pas {}")), i));
  }
  return out;
}

std::array<uint8_t, 5> rtltcp_command(uint8_t command, uint32_t value) {
  return {command, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

struct RtlTcp::Link {
  explicit Link(platform::TcpSocket s) : socket(std::move(s)) {}
  platform::TcpSocket socket;
  std::mutex send_mutex;
  std::atomic<bool> closed{false};  // the server closed or the connection broke
};

struct RtlTcp::Reader {
  std::shared_ptr<Link> link;
  Sink sink;
  U8Table table = u8_table();
  std::atomic<bool> running{true};

  void run() {
    platform::set_thread_name("rtltcp-read");
    // One byte in front for the half of an I/Q pair the last read ended on.
    std::vector<uint8_t> buffer(READ_BYTES + 1);
    std::vector<Sample> samples(READ_BYTES / 2 + 1);
    size_t carry = 0;
    while (running.load()) {
      const auto got = link->socket.receive(buffer.data() + carry, READ_BYTES, READ_WAIT);
      if (got.status == platform::TcpSocket::Status::Timeout) continue;
      if (got.status != platform::TcpSocket::Status::Data) {
        link->closed.store(true);
        break;
      }
      const size_t total = carry + std::min(got.bytes, READ_BYTES);
      const size_t pairs = total / 2;
      if (pairs > 0) {
        const InputStats stats = convert_u8(table, buffer.data(), pairs * 2, samples.data());
        sink(samples.data(), pairs, stats);
      }
      carry = total % 2;
      if (carry != 0) buffer[0] = buffer[total - 1];
    }
  }
};

OpenResult open_rtltcp(const std::string& id) {
  const auto server = parse_rtltcp_server(id);
  if (!server) {
    return {nullptr, fmt::format(fmt::runtime(tr("rtl_tcp: „{}“ ist keine Adresse (HOST:PORT)",
                                                  "rtl_tcp: '{}' is not an address (HOST:PORT)",
                                                  "rtl_tcp : « {} » n'est pas une adresse (HÔTE:PORT)")),
                                 id)};
  }
  const std::string address = server->id();
  const auto deadline = std::chrono::steady_clock::now() + CONNECT_LIMIT;
  auto connected = platform::TcpSocket::connect(server->host, server->port, CONNECT_LIMIT);
  if (auto* reason = std::get_if<std::string>(&connected)) {
    return {nullptr,
            fmt::format(fmt::runtime(tr("rtl_tcp {}: Verbindung fehlgeschlagen ({})",
                                        "rtl_tcp {}: connection failed ({})",
                                        "rtl_tcp {} : échec de la connexion ({})")),
                        address, *reason)};
  }
  auto link = std::make_shared<RtlTcp::Link>(std::move(std::get<platform::TcpSocket>(connected)));

  // The greeting may come in pieces; it has to be complete within the limit.
  uint8_t greeting[12];
  size_t have = 0;
  while (have < sizeof greeting) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // rtl_tcp serves one client at a time; others wait unanswered.
      return {nullptr, fmt::format(fmt::runtime(tr(
                           "rtl_tcp {}: keine Begrüßung innerhalb von 3 s – ist schon ein "
                           "anderes Programm mit dem Server verbunden?",
                           "rtl_tcp {}: no greeting within 3 s – is another program already "
                           "connected to the server?",
                           "rtl_tcp {} : pas de salutation en 3 s – un autre programme est-il "
                           "déjà connecté au serveur ?")),
                       address)};
    }
    const auto got = link->socket.receive(greeting + have, sizeof greeting - have, left);
    if (got.status == platform::TcpSocket::Status::Timeout) continue;
    if (got.status != platform::TcpSocket::Status::Data) return {nullptr, not_a_server(address)};
    have += got.bytes;
  }
  if (std::memcmp(greeting, "RTL0", 4) != 0) return {nullptr, not_a_server(address)};
  const uint32_t tuner = read_be32(greeting + 4);
  const uint32_t gain_count = read_be32(greeting + 8);
  std::unique_ptr<RtlTcp> device(new RtlTcp(
      std::move(link), fmt::format("rtl_tcp · {} · {}", address, tuner_name(tuner)), tuner,
      gain_count));
  return {std::move(device), {}};
}

RtlTcp::RtlTcp(std::shared_ptr<Link> link, std::string name, uint32_t tuner_type,
               uint32_t gain_count)
    : link_(std::move(link)),
      name_(std::move(name)),
      labels_(rtltcp_gain_labels(tuner_type, gain_count)) {
  const std::vector<int> gains = rtltcp_tuner_gains(tuner_type);
  if (!gains.empty() && gains.size() == gain_count) gains_ = gains;
}

RtlTcp::~RtlTcp() { stop(); }

bool RtlTcp::send(uint8_t command, uint32_t value) {
  const auto bytes = rtltcp_command(command, value);
  std::lock_guard<std::mutex> lock(link_->send_mutex);
  return link_->socket.send_all(bytes.data(), bytes.size(), SEND_LIMIT);
}

std::vector<double> RtlTcp::sample_rates() const {
  return {3200000, 2880000, 2560000, 2400000, 2048000, 1920000, 1440000, 1024000};
}

MaybeError RtlTcp::set_sample_rate(double rate) {
  if (!send(SAMPLE_RATE, to_u32(rate))) {
    return fmt::format("{}: sample rate {} not sent", name_, rate);
  }
  rate_ = rate;
  return std::nullopt;
}

void RtlTcp::apply(const DeviceSettings& s) {
  send(GAIN_MODE, s.agc ? 0 : 1);
  send(AGC_MODE, s.agc ? 1 : 0);
  if (!s.agc && !labels_.empty()) {
    const int last = static_cast<int>(labels_.size()) - 1;
    const auto index = static_cast<size_t>(std::clamp(s.gain, 0, last));
    if (!gains_.empty()) {
      send(GAIN, static_cast<uint32_t>(gains_[index]));
    } else {
      send(GAIN_BY_INDEX, static_cast<uint32_t>(index));
    }
  }
  send(BIAS_TEE, s.bias_tee ? 1 : 0);
  if (s.ppm != 0) send(FREQ_CORRECTION, static_cast<uint32_t>(s.ppm));
}

bool RtlTcp::tune(double centre_hz) {
  const double hz = std::round(centre_hz);
  if (!(hz >= freq_range().first && hz <= freq_range().second)) return false;
  return send(FREQUENCY, to_u32(hz));
}

MaybeError RtlTcp::start(Sink sink) {
  stop();
  if (link_->closed.load()) {
    return fmt::format(fmt::runtime(tr("{}: Server hat die Verbindung beendet",
                                        "{}: the server closed the connection",
                                        "{} : le serveur a fermé la connexion")),
                       name_);
  }
  auto reader = std::make_shared<Reader>();
  reader->link = link_;
  reader->sink = std::move(sink);
  try {
    reader_thread_ = std::thread([reader] { reader->run(); });
  } catch (const std::system_error& e) {
    return fmt::format("rtl_tcp: {}", e.what());
  }
  reader_ = std::move(reader);
  return std::nullopt;
}

void RtlTcp::stop() {
  if (!reader_) return;
  reader_->running.store(false);
  // Each wait of the reading thread is bounded, so this returns soon.
  reader_thread_.join();
  reader_.reset();
}

bool RtlTcp::stream_alive() const { return !link_->closed.load(); }

}  // namespace orbivane
