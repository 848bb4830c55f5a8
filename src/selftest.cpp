#include "selftest.h"

#include <charconv>
#include <thread>

#include <fmt/format.h>

#include "devices/registry.h"
#include "engine/correction.h"
#include "sat/sat.h"
#include "sat/wmm.h"
#include "settings/settings.h"
#include "text/lang.h"

namespace orbivane {
namespace {

using namespace std::chrono_literals;

// The shortest decimal that reads back as the same number, never in
// exponent form (1537.1 stays 1537.1, 1537.0 becomes 1537).
std::string shortest_decimal(double value) {
  char buf[400];  // the longest fixed form of a double fits
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : fmt::format("{}", value);
}

std::string open_line(const State& s, double ppm) {
  const bool known = s.gain >= 0 && static_cast<size_t>(s.gain) < s.gains.size();
  std::string line =
      fmt::format("open: {}, gain {}", s.name, known ? s.gains[static_cast<size_t>(s.gain)] : "");
  if (ppm != 0.0) line += fmt::format(", correction {:+.1f} ppm", ppm);
  return line + "\n";
}

std::string snr_line(const Measurement& m) {
  return fmt::format("SNR {:5.2f} dB  offset {:+6.0f} Hz  ({} spectrum points)\n", m.snr_db,
                     m.offset_hz, m.spectrum.size());
}

// The verdict on the input and the carrier's C/N0 as the run ends; nothing
// for an input that is fine or not judged, or a level too low for a number.
std::string closing_lines(const Measurement& m) {
  std::string text;
  switch (m.input.verdict) {
    case InputVerdict::Overloaded:
      text += fmt::format("input: overloaded ({:.2f} % clipped)\n", m.input.clipped_percent);
      break;
    case InputVerdict::Weak:
      text += fmt::format("input: weak ({:.1f} LSB rms)\n", m.input.rms_lsb);
      break;
    case InputVerdict::Unknown:
    case InputVerdict::Fine:
      break;
  }
  if (m.cn0_dbhz) text += fmt::format("C/N0 {:.0f} dB-Hz\n", *m.cn0_dbhz);
  return text;
}

class EnginePort : public SelftestPort {
 public:
  explicit EnginePort(std::vector<std::string> servers) : servers_(std::move(servers)) {}
  std::vector<DeviceInfo> list() override { return orbivane::list(servers_); }
  void start(const DeviceInfo& device, double freq_hz, double ppm) override {
    // No gain: the run loop picks the receiver's default. Nobody repaints.
    engine_.start(DeviceChoice{device.kind, device.id, ppm}, std::nullopt, freq_hz, false, [] {});
  }
  double stored_ppm(const std::string& id) override {
    const Settings stored = SettingsFile().load();
    const auto it = stored.ppm.find(id);
    return it == stored.ppm.end() ? 0.0 : limited_ppm(it->second);
  }
  State state() override { return engine_.state(); }
  std::optional<Measurement> peek() override { return engine_.shared()->peek_latest(); }
  void stop() override { engine_.stop(); }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  // The engine thread is detached and keeps its own share of the state; it
  // may outlive this object until the process ends.
  Engine engine_;
  std::vector<std::string> servers_;
};

}  // namespace

std::string list_text(const std::vector<DeviceInfo>& devices) {
  std::string text;
  for (const DeviceInfo& d : devices) {
    text += fmt::format("{}  {}  [{}]\n", kind_name(d.kind), d.label, d.id);
  }
  return text;
}

void run_selftest(double mhz, std::optional<double> ppm_option, SelftestPort& port,
                  std::ostream& out) {
  const std::vector<DeviceInfo> devices = port.list();
  if (devices.empty()) {
    out << "no receiver found\n" << std::flush;
    return;
  }
  const DeviceInfo& device = devices.front();
  out << fmt::format("{} – {} MHz\n", device.label, shortest_decimal(mhz)) << std::flush;
  const double ppm = limited_ppm(ppm_option ? *ppm_option : port.stored_ppm(device.id));
  port.start(device, mhz * 1e6, ppm);

  const auto started = port.now();
  bool opened = false;
  std::optional<Measurement> last;
  // Whole seconds, so the loop runs until four have passed; a clock that
  // went backwards gives a negative count and keeps it going.
  while (std::chrono::duration_cast<std::chrono::seconds>(port.now() - started).count() <= 3) {
    port.sleep(250ms);
    const State s = port.state();
    if (s.kind == State::Kind::Running && !opened) {
      opened = true;
      out << open_line(s, ppm);
    } else if (s.kind == State::Kind::Error) {
      out << s.message << "\n" << std::flush;
      return;
    }
    if (auto m = port.peek()) {
      out << snr_line(*m);
      last = std::move(m);
    }
    out << std::flush;
  }
  if (last) out << closing_lines(*last);
  port.stop();
  port.sleep(400ms);
  if (const auto far = last ? missed_carrier(*last) : std::nullopt) {
    out << fmt::format("strongest carrier at {:+.1f} kHz: try --ppm {:+.1f}\n", *far / 1000.0f,
                       centring_ppm(ppm, *far, mhz * 1e6));
  }
  out << "done\n" << std::flush;
}

void selftest(double mhz, std::optional<double> ppm, const std::vector<std::string>& servers,
              std::ostream& out) {
  EnginePort port(servers);
  run_selftest(mhz, ppm, port, out);
}

int pointing_mode(const Args& args, double year, std::ostream& out, std::ostream& err) {
  const auto at = parse_pointing(args);
  if (!at) {
    err << tr("--pointing braucht LAT,LON in Dezimalgrad",
              "--pointing needs LAT,LON in decimal degrees",
              "--pointing attend LAT,LON en degrés décimaux")
        << "\n";
    return 2;
  }
  const uint8_t lang = current_lang();
  const Compass compass = compass_at(at->lat, at->lon, year);
  for (size_t ch = 0; ch < CHANNELS.size(); ++ch) {
    const Aim aim = best(ch, at->lat, at->lon);
    out << fmt::format("{:.3f} MHz  {}  {}  az {:.1f}° {}  el {:.1f}°", CHANNELS[ch].mhz,
                       aim.sat->region, aim.sat->name, aim.azimuth,
                       compass_name(aim.azimuth, lang), aim.elevation);
    if (compass.shows_bearing()) {
      out << fmt::format("  mag {:.1f}°", compass_bearing(aim.azimuth, compass.declination));
    }
    out << "\n";
  }
  // Like "az" and "el", the label stays English for scripts.
  if (compass.shows_bearing()) {
    out << fmt::format("declination {:+.1f}°\n", compass.declination);
  } else {
    out << "declination unavailable\n";
  }
  out << fmt::format(fmt::runtime(tr("bester Kanal {}\n", "best channel {}\n", "meilleur canal {}\n")),
                     best_channel(at->lat, at->lon));
  return 0;
}

}  // namespace orbivane
