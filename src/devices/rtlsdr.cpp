// RTL-SDR driver.
//
// Samples: unsigned 8-bit I/Q pairs, fetched by a reading thread of our own
// with blocking 65,536-byte reads and turned into complex floats through a
// 256-entry table; each read's input statistics go with its samples. Rates:
// 1.024 to 3.2 MS/s (2.4 MS/s after open). Gains: the tuner's own table in
// tenths of a dB. Quirks: a KrakenSDR's five channels appear as separate
// sticks (serials 1000…1004) and its bias-tee is switched through channel
// 0's GPIO; a read that never returns leaves the stick dead rather than
// blocking the engine.
#include "devices/rtlsdr.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "devices/registry.h"
#include "devices/reader_thread.h"
#include "platform/platform.h"
#include "util/numbers.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orbivane {

// Entry points with librtlsdr's published signatures.
struct RtlApi {
  int (*set_bias_tee)(rtlsdr_dev*, int) = nullptr;                     // optional
  int (*set_bias_tee_gpio)(rtlsdr_dev*, int gpio, int on) = nullptr;   // optional
  int (*set_direct_sampling)(rtlsdr_dev*, int on) = nullptr;           // optional
  uint32_t (*get_device_count)() = nullptr;
  const char* (*get_device_name)(uint32_t index) = nullptr;
  int (*get_device_usb_strings)(uint32_t index, char* manufact, char* product,
                                char* serial) = nullptr;  // optional
  int (*open)(rtlsdr_dev**, uint32_t index) = nullptr;
  int (*close)(rtlsdr_dev*) = nullptr;
  int (*set_sample_rate)(rtlsdr_dev*, uint32_t rate) = nullptr;
  int (*set_center_freq)(rtlsdr_dev*, uint32_t freq) = nullptr;
  int (*set_tuner_gain_mode)(rtlsdr_dev*, int manual) = nullptr;
  int (*set_tuner_gain)(rtlsdr_dev*, int gain) = nullptr;
  int (*get_tuner_gains)(rtlsdr_dev*, int* gains) = nullptr;
  int (*set_agc_mode)(rtlsdr_dev*, int on) = nullptr;
  int (*set_freq_correction)(rtlsdr_dev*, int ppm) = nullptr;
  int (*reset_buffer)(rtlsdr_dev*) = nullptr;
  int (*read_async)(rtlsdr_dev*, void (*cb)(unsigned char*, uint32_t, void*), void* ctx,
                    uint32_t buf_num, uint32_t buf_len) = nullptr;
  int (*read_sync)(rtlsdr_dev*, void* buf, int len, int* n_read) = nullptr;
  int (*cancel_async)(rtlsdr_dev*) = nullptr;
};

namespace {

using namespace std::chrono_literals;

// Each blocking read asks for this many bytes, so one push carries at most 32,768 samples.
constexpr int READ_BYTES = 65536;
// The failure message prints once, when the run of consecutive failed reads reaches exactly this
// count; a later success resets the count and prints a recovery line only if the count got that
// far.
constexpr int FAILURES_REPORTED = 25;

// Lists each entry point with whether it must resolve; Required ones are called without a null
// check, Optional ones are checked before every call in this file.
const VendorLibrary<RtlApi>& rtl_library() {
  using N = Need;
  // Never destroyed: the reading thread may still use the table at exit.
  static const auto* library = new VendorLibrary<RtlApi>{"rtlsdr", "rtlsdr", {
      {"rtlsdr_set_bias_tee", N::Optional, &RtlApi::set_bias_tee},
      {"rtlsdr_set_bias_tee_gpio", N::Optional, &RtlApi::set_bias_tee_gpio},
      {"rtlsdr_set_direct_sampling", N::Optional, &RtlApi::set_direct_sampling},
      {"rtlsdr_get_device_count", N::Required, &RtlApi::get_device_count},
      {"rtlsdr_get_device_name", N::Required, &RtlApi::get_device_name},
      {"rtlsdr_get_device_usb_strings", N::Optional, &RtlApi::get_device_usb_strings},
      {"rtlsdr_open", N::Required, &RtlApi::open},
      {"rtlsdr_close", N::Required, &RtlApi::close},
      {"rtlsdr_set_sample_rate", N::Required, &RtlApi::set_sample_rate},
      {"rtlsdr_set_center_freq", N::Required, &RtlApi::set_center_freq},
      {"rtlsdr_set_tuner_gain_mode", N::Required, &RtlApi::set_tuner_gain_mode},
      {"rtlsdr_set_tuner_gain", N::Required, &RtlApi::set_tuner_gain},
      {"rtlsdr_get_tuner_gains", N::Required, &RtlApi::get_tuner_gains},
      {"rtlsdr_set_agc_mode", N::Required, &RtlApi::set_agc_mode},
      {"rtlsdr_set_freq_correction", N::Required, &RtlApi::set_freq_correction},
      {"rtlsdr_reset_buffer", N::Required, &RtlApi::reset_buffer},
      {"rtlsdr_read_async", N::Required, &RtlApi::read_async},
      {"rtlsdr_read_sync", N::Required, &RtlApi::read_sync},
      {"rtlsdr_cancel_async", N::Required, &RtlApi::cancel_async},
  }};
  return *library;
}

// Loaded on the first success and kept for the life of the process; a
// failure is tried again at the next use.
ApiLoad<RtlApi> rtl_api() { return rtl_library().get(); }

// Modes above 2 give the last name, so the array index stays in range; set_direct only passes 0 to
// 2.
const char* direct_name(uint8_t mode) {
  static const char* const names[] = {"off", "I branch", "Q branch"};
  return names[std::min<uint8_t>(mode, 2)];
}

}  // namespace

MaybeError check_rtlsdr_api(const Library& library) { return rtl_library().check(library); }

// Each of the five serials counts once however many sticks carry it. With serials {"1000", "1003",
// "x"}, present is 2, so "1003" gives 3; with "1002" alone present is 1 and every serial gives
// nothing.
std::optional<int> kraken_channel(const std::vector<std::string>& serials,
                                  const std::string& serial) {
  static const char* const KRAKEN[] = {"1000", "1001", "1002", "1003", "1004"};
  int present = 0;
  for (const char* k : KRAKEN) {
    if (std::find(serials.begin(), serials.end(), k) != serials.end()) ++present;
  }
  for (int c = 0; c < 5; ++c) {
    if (serial == KRAKEN[c] && present >= 2) return c;
  }
  return std::nullopt;
}

// A stick keeps get_device_name's text unless the USB strings call exists, succeeds and yields a
// non-blank product; its serial stays empty when that call is missing or fails.
std::vector<RtlStick> rtlsdr_sticks() {
  const ApiLoad<RtlApi> loaded = rtl_api();
  if (loaded.api == nullptr) return {};
  const RtlApi& api = *loaded.api;
  std::vector<RtlStick> out;
  const uint32_t count = api.get_device_count();
  for (uint32_t i = 0; i < count; ++i) {
    RtlStick stick{i, vendor_text(api.get_device_name(i)), {}};
    if (api.get_device_usb_strings != nullptr) {
      // Zeroed so that text the library leaves short still ends inside the array, and each is
      // passed to vendor_text with its size.
      char manufact[256] = {}, product[256] = {}, serial[256] = {};
      if (api.get_device_usb_strings(i, manufact, product, serial) == 0) {
        stick.serial = std::string(trimmed(vendor_text(serial, sizeof serial), Blanks::Ascii));
        std::string name(trimmed(vendor_text(product, sizeof product), Blanks::Ascii));
        if (!name.empty()) stick.name = name;
      }
    }
    out.push_back(std::move(stick));
  }
  return out;
}

// All serials are gathered first so each stick's KrakenSDR check sees the whole list. Two sticks
// without serials get ids "/0" and "/1"; the label's number is the device index plus one.
std::vector<DeviceInfo> rtlsdr_infos_for(const std::vector<RtlStick>& sticks) {
  std::vector<std::string> serials;
  for (const RtlStick& s : sticks) serials.push_back(s.serial);
  std::map<std::string, unsigned> seen;
  std::vector<DeviceInfo> out;
  for (const RtlStick& s : sticks) {
    // The post-increment yields the count before this stick, so the first stick with a serial gets
    // 0.
    const unsigned n = seen[s.serial]++;
    const std::string suffix = s.serial.empty() ? "" : fmt::format(" · SN {}", s.serial);
    // Widened before adding one, so index UINT32_MAX gives 4294967296 instead of wrapping to 0.
    const uint64_t number = uint64_t{s.index} + 1;
    std::string label;
    if (auto channel = kraken_channel(serials, s.serial)) {
      label = fmt::format("#{} KrakenSDR · CH{}{}", number, *channel, suffix);
    } else {
      label = fmt::format("#{} {}{}", number, s.name, suffix);
    }
    out.push_back({fmt::format("{}/{}", s.serial, n), label, DeviceKind::RtlSdr});
  }
  return out;
}

std::vector<DeviceInfo> rtlsdr_infos() { return rtlsdr_infos_for(rtlsdr_sticks()); }

U8Table u8_table() {
  U8Table table;
  // Byte 255 gives (255 − 127.4) × 0.0078125 = 0.996875 and byte 0 gives −0.9953125.
  for (int v = 0; v < 256; ++v) table[v] = (static_cast<float>(v) - 127.4f) * 0.0078125f;
  return table;
}

InputStats convert_u8(const U8Table& table, const uint8_t* bytes, size_t count_bytes, Sample* out) {
  // A complex<float> array is an array of interleaved real and imaginary floats.
  return convert_count_u8(table.data(), bytes, count_bytes, reinterpret_cast<float*>(out));
}

// Shared by the stick and its reading thread, each through a shared_ptr: a
// thread stuck in a read that never returns keeps it (and the sink) alive
// after the stick has given up on it.
struct RtlSdr::Reader {
  // Cleared by stop through end_reader; the loop checks it only between reads, so a read that
  // never returns is never left.
  std::atomic<bool> running{true};
  // Set as run returns, on the break and on the normal end of the loop, so end_reader can tell a
  // thread that ended from one still stuck.
  std::atomic<bool> finished{false};
  const RtlApi* api = nullptr;
  rtlsdr_dev* handle = nullptr;
  Sink sink;
  U8Table table{};
  // Kept across reads so resize reuses the space reserved in start instead of allocating for each
  // block.
  std::vector<Sample> samples;

  void run() {
    platform::set_thread_name("rtlsdr-read");
    std::vector<uint8_t> buffer(READ_BYTES);
    int failures = 0;
    while (running.load()) {
      int n = 0;
      const int r = api->read_sync(handle, buffer.data(), READ_BYTES, &n);
      // The one result code taken as the stick having left the bus: reading stops for good and
      // DEVICE_GONE is raised instead of retrying.
      if (r == -4) {
        fmt::print(stderr, "ERROR RTL-SDR: stick gone from the USB (libusb {}) – stopped reading\n",
                   r);
        DEVICE_GONE.store(true);
        break;
      }
      // Any other negative result is retried after 20 ms, so a stick that keeps failing does not
      // spin the thread.
      if (r < 0) {
        if (++failures == FAILURES_REPORTED) {
          fmt::print(stderr, "ERROR RTL-SDR: read failed {}× in a row (libusb {}) – stick lost?\n",
                     FAILURES_REPORTED, r);
        }
        std::this_thread::sleep_for(20ms);
        continue;
      }
      if (failures >= FAILURES_REPORTED) {
        fmt::print(stderr, "RTL-SDR: reading again after {} failed reads\n", failures);
      }
      failures = 0;
      // The count comes from the library: never trust it beyond the buffer.
      const size_t bytes = static_cast<size_t>(std::clamp(n, 0, READ_BYTES));
      // One byte is half an I/Q pair and gives no sample; an odd last byte of a longer read is
      // dropped.
      if (bytes >= 2) {
        try {
          samples.resize(bytes / 2);
          const InputStats stats = convert_u8(table, buffer.data(), bytes, samples.data());
          sink(samples.data(), samples.size(), stats);
        } catch (...) {
          // An exception must not end the program from this thread; the
          // block is lost and reading goes on.
        }
      }
    }
    finished.store(true);
  }
};

// Private: only open creates a stick, after the handle is open and the gains are read.
RtlSdr::RtlSdr(const RtlApi* api, rtlsdr_dev* handle, std::string name, std::vector<int> gains)
    : name_(std::move(name)), gains_(std::move(gains)), api_(api), handle_(handle) {}

// The reader must be ended before close, since it reads through the same handle; when it could not
// be ended the handle stays open for the thread that holds it.
RtlSdr::~RtlSdr() {
  stop();
  if (!dead_) api_->close(handle_);
}

// Each failure after the handle is open returns with the stick object already built or not yet
// needed: a rejected sample rate destroys the unique_ptr, whose destructor closes the handle.
OpenResult RtlSdr::open(uint32_t index) {
  const ApiLoad<RtlApi> loaded = rtl_api();
  if (loaded.api == nullptr) return {nullptr, loaded.error};
  const RtlApi* api = loaded.api;
  const uint32_t count = api->get_device_count();
  if (count == 0) return {nullptr, "RTL-SDR: no device found"};
  const uint64_t number = uint64_t{index} + 1;
  if (index >= count) {
    return {nullptr, fmt::format("RTL-SDR: stick #{} not found ({} connected)", number, count)};
  }
  std::string name = vendor_text(api->get_device_name(index));
  rtlsdr_dev* handle = nullptr;
  const int r = api->open(&handle, index);
  if (r != 0 || handle == nullptr) {
    return {nullptr, open_error(fmt::format("RTL-SDR #{}", number), r, CodeFamily::Libusb)};
  }

  std::vector<int> gains;
  // Called first with no array to learn the count, then again to fill it; the second result is
  // clamped to 0…n so a shorter answer shrinks the list and a longer one cannot overrun it.
  const int n = api->get_tuner_gains(handle, nullptr);
  if (n >= 1) {
    gains.resize(static_cast<size_t>(n));
    const int got = api->get_tuner_gains(handle, gains.data());
    gains.resize(static_cast<size_t>(std::clamp(got, 0, n)));
  }

  // Lists the sticks again only to find this index's serial and its neighbours' for the KrakenSDR
  // check; an unlisted index leaves the serial empty, which matches no channel.
  const std::vector<RtlStick> sticks = rtlsdr_sticks();
  std::vector<std::string> serials;
  std::string serial;
  for (const RtlStick& s : sticks) {
    serials.push_back(s.serial);
    if (s.index == index) serial = s.serial;
  }
  const std::optional<int> channel = kraken_channel(serials, serial);
  if (channel) name = fmt::format("KrakenSDR CH{}", *channel);

  std::unique_ptr<RtlSdr> stick(new RtlSdr(api, handle, name, std::move(gains)));
  stick->kraken_ = channel;
  if (channel) {
    fmt::print(stderr, "RTL-SDR #{}: KrakenSDR channel CH{} (SN {})\n", number, *channel, serial);
    // Channel 0 switches the bias tee for the whole unit, so its GPIO 0 is forced off as soon as
    // it opens.
    if (*channel == 0) stick->gpio0_off();
  }
  if (api->set_sample_rate(handle, to_u32(DEFAULT_RATE)) != 0) {
    return {nullptr, fmt::format("RTL-SDR: sample rate {} not supported", DEFAULT_RATE)};
  }
  return {std::move(stick), {}};
}

// The position in infos is used as the device index; that holds because rtlsdr_infos lists sticks
// in index order from 0. An id that matches nothing falls through to trying every stick in turn.
OpenResult open_rtlsdr(const std::string& id) {
  const std::vector<DeviceInfo> infos = rtlsdr_infos();
  if (!id.empty()) {
    for (size_t k = 0; k < infos.size(); ++k) {
      if (infos[k].id == id) return RtlSdr::open(static_cast<uint32_t>(k));
    }
  }
  // With nothing listed, opening index 0 still produces the library's or the no-device error text.
  if (infos.empty()) return RtlSdr::open(0);
  std::string last_error;
  for (size_t k = 0; k < infos.size(); ++k) {
    OpenResult r = RtlSdr::open(static_cast<uint32_t>(k));
    if (r.device) {
      fmt::print(stderr, "RTL-SDR: opened stick #{} automatically\n", k + 1);
      return r;
    }
    fmt::print(stderr, "{}\n", r.error);
    last_error = r.error;
  }
  // A single stick reports its own error unwrapped; several get the count and the last error.
  if (infos.size() == 1) return {nullptr, last_error};
  return {nullptr, fmt::format("RTL-SDR: none of the {} sticks could be opened – all in use by "
                               "other programs? ({})",
                               infos.size(), last_error)};
}

// Descending order; the same list as the rtl_tcp driver offers.
std::vector<double> RtlSdr::sample_rates() const {
  return {3200000, 2880000, 2560000, 2400000, 2048000, 1920000, 1440000, 1024000};
}

// Settings 1 and 2 give 10 kHz to 28.8 MHz; setting 3 switches per tune, so it spans 10 kHz to the
// tuner's top; otherwise the tuner's own 24 MHz lower edge applies.
std::pair<double, double> RtlSdr::freq_range() const {
  if (direct_setting_ == 1 || direct_setting_ == 2) return {10000, 28800000};
  if (direct_setting_ == 3) return {10000, 1766000000};
  return {24000000, 1766000000};
}

std::vector<std::string> RtlSdr::gain_steps() const {
  std::vector<std::string> out;
  // Gains are stored in tenths of a dB, so 496 becomes "49.6 dB".
  for (int g : gains_) out.push_back(fmt::format("{:.1f} dB", g / 10.0));
  return out;
}

// rate_ changes only when the library accepts the rate, so sample_rate() keeps the last working
// value.
MaybeError RtlSdr::set_sample_rate(double rate) {
  if (api_->set_sample_rate(handle_, to_u32(rate)) != 0) {
    return fmt::format("RTL-SDR: sample rate {} not supported", rate);
  }
  rate_ = rate;
  return std::nullopt;
}

// Prefers the GPIO-addressed call and falls back to the plain bias-tee switch when only that
// exists.
void RtlSdr::gpio0_off() {
  if (api_->set_bias_tee_gpio != nullptr) {
    api_->set_bias_tee_gpio(handle_, 0, 0);
  } else if (api_->set_bias_tee != nullptr) {
    api_->set_bias_tee(handle_, 0);
  }
}

// With AGC off the gain is a step index clamped into the tuner's table: with 29 steps a request of
// 40 uses step 28 and −3 uses step 0. A ppm of 0 sends nothing, so a correction set earlier stays
// in the stick.
void RtlSdr::apply(const DeviceSettings& s) {
  api_->set_tuner_gain_mode(handle_, s.agc ? 0 : 1);
  api_->set_agc_mode(handle_, s.agc ? 1 : 0);
  if (!s.agc && !gains_.empty()) {
    const int last = static_cast<int>(gains_.size()) - 1;
    api_->set_tuner_gain(handle_, gains_[static_cast<size_t>(std::clamp(s.gain, 0, last))]);
  }
  // Channels 1…4 cannot switch the shared bias tee; asking for it only prints a note.
  if (kraken_ && *kraken_ != 0) {
    if (s.bias_tee) {
      fmt::print(stderr,
                 "KrakenSDR CH{}: the bias tee is switched through CH0 – not from this channel\n",
                 *kraken_);
    }
  } else if (kraken_) {
    // On a KrakenSDR, GPIO 1 of channel 0 feeds the antennas; GPIO 0 stays off.
    gpio0_off();
    if (api_->set_bias_tee_gpio != nullptr) api_->set_bias_tee_gpio(handle_, 1, s.bias_tee ? 1 : 0);
  } else if (api_->set_bias_tee != nullptr) {
    api_->set_bias_tee(handle_, s.bias_tee ? 1 : 0);
  }
  if (s.ppm != 0) api_->set_freq_correction(handle_, s.ppm);
  // Settings above 3 are stored as 3; only 0…2 are applied now, while 3 waits for tune to choose.
  direct_setting_ = std::min<uint8_t>(s.direct_sampling, 3);
  if (s.direct_sampling <= 2) set_direct(s.direct_sampling);
}

void RtlSdr::set_direct(uint8_t mode) {
  // Skips a mode the stick already runs; since direct_mode_ changes only on acceptance, a refused
  // mode is tried again at the next call.
  if (mode > 2 || mode == direct_mode_) return;
  if (api_->set_direct_sampling == nullptr) {
    fmt::print(stderr, "RTL-SDR: the driver has no direct sampling\n");
    return;
  }
  const int r = api_->set_direct_sampling(handle_, mode);
  fmt::print(stderr, "RTL-SDR direct sampling {} ({})\n", direct_name(mode),
             r == 0 ? "ok" : "not accepted");
  if (r == 0) direct_mode_ = mode;
}

bool RtlSdr::tune(double centre_hz) {
  // In automatic mode 14 MHz selects the Q branch and 100 MHz turns direct sampling off, the
  // switch point being the tuner's 24 MHz lower edge.
  if (direct_setting_ == 3) set_direct(centre_hz < 24000000 ? 2 : 0);
  // Nearest Hz, halves away from zero, saturating at the 32-bit limits.
  return api_->set_center_freq(handle_, to_u32(std::round(centre_hz))) == 0;
}

// A dead stick is refused for good. Any running reader is ended first, the buffer is reset before
// the new thread reads, and reader_ is set only after the thread exists, so a failed thread start
// leaves nothing for stop to end.
MaybeError RtlSdr::start(Sink sink) {
  if (dead_) {
    return std::string("RTL-SDR: the stick stopped answering – unplug it and plug it in again");
  }
  stop();
  auto reader = std::make_shared<Reader>();
  reader->api = api_;
  reader->handle = handle_;
  reader->sink = std::move(sink);
  reader->table = u8_table();
  reader->samples.reserve(8192);
  api_->reset_buffer(handle_);
  try {
    reader_thread_ = std::thread([reader] { reader->run(); });
  } catch (const std::system_error& e) {
    return fmt::format("RTL-SDR: {}", e.what());
  }
  reader_ = std::move(reader);
  return std::nullopt;
}

void RtlSdr::stop() {
  if (!reader_) return;
  // Moving reader_ out makes a second stop return at once; when end_reader reports the thread
  // still stuck, dead_ keeps start from reopening and the destructor from closing the handle.
  std::shared_ptr<Reader> reader = std::move(reader_);
  // A thread left behind keeps its own share of the reader and the stick's
  // handle, which is never closed from now on.
  if (!end_reader(reader_thread_, reader->running, reader->finished, "RTL-SDR " + name_)) {
    dead_ = true;
  }
}

}  // namespace orbivane
