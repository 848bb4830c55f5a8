// Airspy driver.
//
// Samples: interleaved 32-bit float I/Q, converted by libairspy itself and
// delivered on the library's own streaming thread, which hands them straight
// to the sink with their input statistics (full scale 1.0 from a 12-bit
// converter: one LSB is 1/2048). Rates: whatever the unit reports (R2: 10 and 2.5 MS/s, Mini:
// 6 and 3 MS/s), highest after open. Gains: the library's linearity steps
// 0…21. Quirks: a rate change or a stream start that the unit refuses is
// repaired by closing the unit, opening it again and restoring rate,
// settings and frequency.
#include "devices/airspy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "devices/registry.h"
#include "text/lang.h"
#include "util/numbers.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orbivane {

using RxCallback = int (*)(Transfer*);

// Entry points with libairspy's published signatures.
struct AirspyApi {
  int (*list_devices)(uint64_t* serials, int count) = nullptr;
  int (*open)(airspy_device**) = nullptr;
  int (*open_sn)(airspy_device**, uint64_t serial) = nullptr;  // optional
  int (*close)(airspy_device*) = nullptr;
  int (*get_samplerates)(airspy_device*, uint32_t* buffer, uint32_t len) = nullptr;
  int (*set_samplerate)(airspy_device*, uint32_t rate) = nullptr;
  int (*set_sample_type)(airspy_device*, int type) = nullptr;  // enum airspy_sample_type
  int (*start_rx)(airspy_device*, RxCallback, void* ctx) = nullptr;
  int (*stop_rx)(airspy_device*) = nullptr;
  int (*set_freq)(airspy_device*, uint32_t hz) = nullptr;
  int (*set_linearity_gain)(airspy_device*, uint8_t step) = nullptr;
  int (*set_rf_bias)(airspy_device*, uint8_t on) = nullptr;
  int (*set_packing)(airspy_device*, uint8_t on) = nullptr;
  int (*version_string_read)(airspy_device*, char* text, uint8_t len) = nullptr;
  int (*is_streaming)(airspy_device*) = nullptr;  // optional
};

namespace {

using namespace std::chrono_literals;

constexpr int MAX_UNITS = 8;
// Airspy units report two or three rates; a larger count is not believed.
constexpr uint32_t MAX_RATES = 64;
constexpr int FLOAT32_IQ = 0;
// libairspy scales its float samples so that the 12-bit converter's limits
// are ±1.0.
constexpr float AIRSPY_FULL_SCALE = 1.0f;
constexpr float AIRSPY_LSB = 1.0f / 2048;
constexpr int MAX_LINEARITY = 21;
constexpr double JUMP_HZ = 50000000;
constexpr double DEFAULT_RATE = 10000000;
constexpr int CLOSED = -1000;

const VendorLibrary<AirspyApi>& airspy_library() {
  using N = Need;
  // Never destroyed: the library's streaming thread may still use the table
  // at exit.
  static const auto* library = new VendorLibrary<AirspyApi>{"airspy", "airspy", {
      {"airspy_list_devices", N::Required, &AirspyApi::list_devices},
      {"airspy_open", N::Required, &AirspyApi::open},
      {"airspy_open_sn", N::Optional, &AirspyApi::open_sn},
      {"airspy_close", N::Required, &AirspyApi::close},
      {"airspy_get_samplerates", N::Required, &AirspyApi::get_samplerates},
      {"airspy_set_samplerate", N::Required, &AirspyApi::set_samplerate},
      {"airspy_set_sample_type", N::Required, &AirspyApi::set_sample_type},
      {"airspy_start_rx", N::Required, &AirspyApi::start_rx},
      {"airspy_stop_rx", N::Required, &AirspyApi::stop_rx},
      {"airspy_set_freq", N::Required, &AirspyApi::set_freq},
      {"airspy_set_linearity_gain", N::Required, &AirspyApi::set_linearity_gain},
      {"airspy_set_rf_bias", N::Required, &AirspyApi::set_rf_bias},
      {"airspy_set_packing", N::Required, &AirspyApi::set_packing},
      {"airspy_version_string_read", N::Required, &AirspyApi::version_string_read},
      {"airspy_is_streaming", N::Optional, &AirspyApi::is_streaming},
  }};
  return *library;
}

// Loaded on the first success and kept for the life of the process; a
// failure is tried again at the next use.
ApiLoad<AirspyApi> airspy_api() { return airspy_library().get(); }

// One open attempt: by serial when one is asked for and the library can,
// else the first free unit. The sample format is set on success.
int open_attempt(const AirspyApi& api, uint64_t serial, airspy_device** handle) {
  *handle = nullptr;
  const int r =
      serial != 0 && api.open_sn != nullptr ? api.open_sn(handle, serial) : api.open(handle);
  if (r == 0 && *handle != nullptr) api.set_sample_type(*handle, FLOAT32_IQ);
  return r;
}

std::string rate_not_supported(double rate) {
  return fmt::format("Airspy: rate {} not supported", rate);
}

// libairspy's streaming thread. Only the sink is touched here: the cell it
// lives in outlasts the stream (see Airspy::sink_cell_).
int rx_cb(Transfer* transfer) {
  if (transfer == nullptr || transfer->ctx == nullptr) return 0;
  // Another sample type would mean another element size: never read those.
  if (transfer->samples == nullptr || transfer->sample_count <= 0 ||
      transfer->sample_type != FLOAT32_IQ) {
    return 0;
  }
  const Sink& sink = *static_cast<const Sink*>(transfer->ctx);
  try {
    if (sink) {
      const size_t count = static_cast<size_t>(transfer->sample_count);
      const auto* values = static_cast<const float*>(transfer->samples);
      sink(static_cast<const Sample*>(transfer->samples), count,
           count_f32(values, count, AIRSPY_FULL_SCALE, AIRSPY_LSB));
    }
  } catch (...) {
    // Nothing may escape into the library's thread; the transfer is lost.
  }
  return 0;
}

}  // namespace

MaybeError check_airspy_api(const Library& library) { return airspy_library().check(library); }

std::vector<uint64_t> airspy_serials() {
  const ApiLoad<AirspyApi> loaded = airspy_api();
  if (loaded.api == nullptr) return {};
  uint64_t serials[MAX_UNITS] = {};
  const int n = loaded.api->list_devices(serials, MAX_UNITS);
  if (n <= 0) return {};
  return std::vector<uint64_t>(serials, serials + std::min(n, MAX_UNITS));
}

std::vector<DeviceInfo> airspy_infos_for(const std::vector<uint64_t>& serials) {
  std::vector<DeviceInfo> out;
  for (size_t i = 0; i < serials.size(); ++i) {
    out.push_back({fmt::format("{:016X}", serials[i]),
                   fmt::format("#{} Airspy · SN {:016X}", i + 1, serials[i]), DeviceKind::Airspy});
  }
  return out;
}

std::vector<DeviceInfo> airspy_infos() { return airspy_infos_for(airspy_serials()); }

uint64_t airspy_serial_of(const std::string& id) {
  std::string_view digits = trimmed(id, Blanks::Ascii);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  uint64_t serial = 0;
  for (const char c : digits) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return 0;
    }
    if (serial > (UINT64_MAX >> 4)) return 0;  // a 17th significant digit
    serial = (serial << 4) | digit;
  }
  return serial;
}

OpenResult open_airspy(const std::string& id) { return Airspy::open(id); }

Airspy::Airspy(const AirspyApi* api, airspy_device* handle, uint64_t serial, std::string name,
               std::vector<double> rates)
    : name_(std::move(name)),
      rates_(std::move(rates)),
      api_(api),
      handle_(handle),
      serial_(serial) {}

OpenResult Airspy::open(const std::string& id) {
  const std::vector<uint64_t> serials = airspy_serials();
  const uint64_t serial = airspy_serial_of(id);
  if (serial != 0 && std::find(serials.begin(), serials.end(), serial) == serials.end()) {
    const char* hint =
        tr("nicht angeschlossen – aus- und wieder einstecken (Kabel, Port, Strom) oder unter "
           "Empfänger ein anderes Gerät wählen",
           "not connected – unplug it and plug it in again (cable, port, power) or choose another "
           "device under Receiver",
           "not connected – unplug it and plug it in again (cable, port, power) or choose another "
           "device under Receiver");
    return {nullptr, fmt::format("Airspy SN {}: {}", id, hint)};
  }
  const ApiLoad<AirspyApi> loaded = airspy_api();
  if (loaded.api == nullptr) return {nullptr, loaded.error};
  const AirspyApi& api = *loaded.api;

  airspy_device* handle = nullptr;
  const int r = open_attempt(api, serial, &handle);
  if (r != 0 || handle == nullptr) return {nullptr, open_error("Airspy", r, CodeFamily::Airspy)};

  // The count comes from the library: it sizes nothing beyond MAX_RATES.
  uint32_t count = 0;
  api.get_samplerates(handle, &count, 0);
  std::vector<uint32_t> reported(std::min(count, MAX_RATES), 0);
  if (!reported.empty()) {
    api.get_samplerates(handle, reported.data(), static_cast<uint32_t>(reported.size()));
  }
  std::vector<double> rates;
  for (const uint32_t rate : reported) {
    if (rate > 0) rates.push_back(rate);
  }
  std::sort(rates.begin(), rates.end(), std::greater<double>());

  char version[128] = {};
  std::string name;
  if (api.version_string_read(handle, version, sizeof version - 1) == 0) {
    name = vendor_text(version, sizeof version);
  }
  if (name.empty()) name = "Airspy";

  std::unique_ptr<Airspy> unit(new Airspy(&api, handle, serial, std::move(name), rates));
  if (MaybeError error = unit->set_sample_rate(rates.empty() ? DEFAULT_RATE : rates.front())) {
    return {nullptr, *error};  // the unit is closed as it goes
  }
  return {std::move(unit), {}};
}

Airspy::~Airspy() {
  stop();
  if (handle_ != nullptr) api_->close(handle_);
}

std::vector<std::string> Airspy::gain_steps() const {
  std::vector<std::string> out;
  for (int step = 0; step <= MAX_LINEARITY; ++step) {
    out.push_back(fmt::format("Linearity {}", step));
  }
  return out;
}

double Airspy::settle_seconds() const {
  const double base = (saved_ ? std::clamp(saved_->settle_ms, 4, 30) : 6) / 1000.0;
  return jumped_ ? std::max(base, 0.02) : base;
}

MaybeError Airspy::set_rate_idle(double rate) {
  if (handle_ != nullptr && api_->set_samplerate(handle_, to_u32(rate)) == 0) {
    rate_ = rate;
    return std::nullopt;
  }
  // A listed rate that an open unit refuses is worth one fresh start of it.
  if (std::find(rates_.begin(), rates_.end(), rate) != rates_.end() && rate_ > 0) {
    const double before = rate_;
    rate_ = rate;
    if (!reopen()) return std::nullopt;
    // A unit that did open again runs at its own default now: give it back
    // the rate this object still reports.
    rate_ = before;
    if (handle_ != nullptr) {
      api_->set_samplerate(handle_, to_u32(before));
      restore();
    }
  }
  return rate_not_supported(rate);
}

MaybeError Airspy::set_sample_rate(double rate) {
  if (!streaming_) return set_rate_idle(rate);
  if (handle_ != nullptr) api_->stop_rx(handle_);
  streaming_ = false;
  MaybeError result = set_rate_idle(rate);
  if (!sink_cell_ || handle_ == nullptr) return std::string("Airspy: no stream to restart");
  const int r = api_->start_rx(handle_, rx_cb, sink_cell_.get());
  if (r != 0) {
    std::string error =
        fmt::format("Airspy: restarting the stream after the rate change failed ({})", r);
    fmt::print(stderr, "ERROR {}\n", error);
    return error;
  }
  streaming_ = true;
  fmt::print(stderr, "Airspy: rate set to {} S/s while streaming – stream restarted\n", rate);
  return result;
}

MaybeError Airspy::reopen() {
  if (streaming_ && handle_ != nullptr) api_->stop_rx(handle_);
  streaming_ = false;
  if (handle_ != nullptr) {
    api_->close(handle_);
    handle_ = nullptr;
  }
  std::this_thread::sleep_for(150ms);
  airspy_device* h = nullptr;
  int r = open_attempt(*api_, serial_, &h);
  if (r != 0 || h == nullptr) {
    std::this_thread::sleep_for(500ms);
    r = open_attempt(*api_, serial_, &h);
    if (r != 0 || h == nullptr) return open_error("Airspy", r, CodeFamily::Airspy);
  }
  handle_ = h;
  if (api_->set_samplerate(handle_, to_u32(rate_)) != 0) return rate_not_supported(rate_);
  restore();
  fmt::print(stderr, "Airspy reopened after a failed restart\n");
  return std::nullopt;
}

void Airspy::restore() {
  if (saved_) apply(DeviceSettings(*saved_));
  if (last_freq_ && handle_ != nullptr) api_->set_freq(handle_, *last_freq_);
}

void Airspy::apply(const DeviceSettings& settings) {
  saved_ = settings;
  if (handle_ == nullptr) return;
  api_->set_linearity_gain(handle_,
                           static_cast<uint8_t>(std::clamp(settings.gain, 0, MAX_LINEARITY)));
  api_->set_rf_bias(handle_, settings.bias_tee ? 1 : 0);
  api_->set_packing(handle_, settings.packing ? 1 : 0);
}

bool Airspy::tune(double centre_hz) {
  jumped_ = last_freq_ && std::abs(static_cast<double>(*last_freq_) - centre_hz) > JUMP_HZ;
  // Nearest Hz, halves away from zero, saturating at the 32-bit limits.
  last_freq_ = to_u32(std::round(centre_hz));
  return handle_ != nullptr && api_->set_freq(handle_, *last_freq_) == 0;
}

MaybeError Airspy::start(Sink sink) {
  stop();
  sink_cell_ = std::make_unique<Sink>(std::move(sink));
  int r = handle_ != nullptr ? api_->start_rx(handle_, rx_cb, sink_cell_.get()) : CLOSED;
  if (r == 0) {
    streaming_ = true;
    return std::nullopt;
  }
  fmt::print(stderr, "Airspy start failed ({}) – reopening\n", r);
  if (!reopen()) {
    r = api_->start_rx(handle_, rx_cb, sink_cell_.get());
    if (r == 0) {
      streaming_ = true;
      return std::nullopt;
    }
  }
  // The cell stays in place until the next stop, like after any start.
  return fmt::format("Airspy: start failed ({})", r);
}

void Airspy::stop() {
  if (streaming_ && handle_ != nullptr) api_->stop_rx(handle_);
  streaming_ = false;
  sink_cell_.reset();
}

bool Airspy::stream_alive() const {
  if (api_->is_streaming == nullptr || !streaming_ || handle_ == nullptr) return true;
  return api_->is_streaming(handle_) != 0;
}

}  // namespace orbivane
