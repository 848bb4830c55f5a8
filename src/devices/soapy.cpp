// SoapySDR driver.
//
// Samples: CF32 (interleaved 32-bit float I/Q, the layout of a complex
// float) on channel 0, read by a thread of our own with 100 ms waits.
// Input statistics when the native format is a signed integer one with a
// named full scale (soapy_cf32_scale); none otherwise.
// Rates: the smallest the device offers from 2 MS/s up, else its largest.
// Gains: the overall gain range in 1 dB steps. Bias-tee: the "biastee"
// setting where the device lists it. Quirks: the C API turns a module's
// exceptions into error codes and keeps the message per thread; a read that
// never returns leaves the device dead rather than blocking the engine.
#include "devices/soapy.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "devices/input_stats.h"
#include "devices/reader_thread.h"
#include "devices/registry.h"
#include "platform/platform.h"

// SoapySDR's C API types, with the 0.8 layouts.
struct SoapySDRKwargs {
  // size entries held in the parallel arrays keys and vals; to_args treats either array being null
  // as an empty list.
  size_t size;
  char** keys;
  char** vals;
};

// Only key is read, in SoapySdr::open; the other members keep the element size right so that
// info[i] steps correctly.
struct SoapySDRArgInfo {
  char* key;
  char* value;
  char* name;
  char* description;
  char* units;
  int type;
  orbivane::SoapyRange range;
  size_t numOptions;
  char** options;
  char** optionNames;
};

namespace orbivane {

// SoapySDR's receive direction and the two read results that run() treats as non-fatal.
constexpr int SOAPY_RX = 1;
constexpr int SOAPY_TIMEOUT = -1;
constexpr int SOAPY_OVERFLOW = -4;

// Entry points with SoapySDR's published signatures.
struct SoapyApi {
  const char* (*last_error)() = nullptr;
  SoapySDRKwargs* (*enumerate)(const SoapySDRKwargs*, size_t* length) = nullptr;
  void (*kwargs_list_clear)(SoapySDRKwargs*, size_t length) = nullptr;
  SoapySDRDevice* (*make)(const SoapySDRKwargs*) = nullptr;
  int (*unmake)(SoapySDRDevice*) = nullptr;
  void (*free)(void*) = nullptr;
  double* (*list_sample_rates)(const SoapySDRDevice*, int dir, size_t ch, size_t* length) = nullptr;
  SoapyRange* (*get_sample_rate_range)(const SoapySDRDevice*, int dir, size_t ch,
                                       size_t* length) = nullptr;
  int (*set_sample_rate)(SoapySDRDevice*, int dir, size_t ch, double rate) = nullptr;
  SoapyRange (*get_gain_range)(const SoapySDRDevice*, int dir, size_t ch) = nullptr;
  int (*set_gain_mode)(SoapySDRDevice*, int dir, size_t ch, bool automatic) = nullptr;
  int (*set_gain)(SoapySDRDevice*, int dir, size_t ch, double value) = nullptr;
  SoapyRange* (*get_frequency_range)(const SoapySDRDevice*, int dir, size_t ch,
                                     size_t* length) = nullptr;
  int (*set_frequency)(SoapySDRDevice*, int dir, size_t ch, double frequency,
                       const SoapySDRKwargs* args) = nullptr;
  SoapySDRArgInfo* (*get_setting_info)(const SoapySDRDevice*, size_t* length) = nullptr;
  void (*arg_info_list_clear)(SoapySDRArgInfo*, size_t length) = nullptr;
  int (*write_setting)(SoapySDRDevice*, const char* key, const char* value) = nullptr;
  SoapySDRStream* (*setup_stream)(SoapySDRDevice*, int dir, const char* format,
                                  const size_t* channels, size_t num_chans,
                                  const SoapySDRKwargs* args) = nullptr;
  int (*close_stream)(SoapySDRDevice*, SoapySDRStream*) = nullptr;
  size_t (*get_stream_mtu)(const SoapySDRDevice*, SoapySDRStream*) = nullptr;
  int (*activate_stream)(SoapySDRDevice*, SoapySDRStream*, int flags, long long time_ns,
                         size_t num_elems) = nullptr;
  int (*deactivate_stream)(SoapySDRDevice*, SoapySDRStream*, int flags,
                           long long time_ns) = nullptr;
  int (*read_stream)(SoapySDRDevice*, SoapySDRStream*, void* const* buffs, size_t num_elems,
                     int* flags, long long* time_ns, long timeout_us) = nullptr;
  char* (*get_native_stream_format)(const SoapySDRDevice*, int dir, size_t ch,
                                    double* full_scale) = nullptr;
};

namespace {

using namespace std::chrono_literals;

constexpr size_t MAX_READ = 65536;        // samples per read at most
constexpr size_t DEFAULT_READ = 16384;    // when the module names no MTU
constexpr long READ_TIMEOUT_US = 100000;  // bounds stop()
constexpr int ERRORS_FATAL = 10;          // failed reads in a row that end the stream

// The function-local static builds the loader once; concurrent first calls wait for that single
// construction.
const VendorLibrary<SoapyApi>& soapy_library() {
  using N = Need;
  using A = SoapyApi;
  // Never destroyed: the reading thread may still use the table at exit.
  static const auto* library = new VendorLibrary<SoapyApi>{
      "SoapySDR", platform::soapysdr_lib_files(), "SoapySDR", {
      {"SoapySDRDevice_lastError", N::Required, &A::last_error},
      {"SoapySDRDevice_enumerate", N::Required, &A::enumerate},
      {"SoapySDRKwargsList_clear", N::Required, &A::kwargs_list_clear},
      {"SoapySDRDevice_make", N::Required, &A::make},
      {"SoapySDRDevice_unmake", N::Required, &A::unmake},
      {"SoapySDR_free", N::Required, &A::free},
      {"SoapySDRDevice_listSampleRates", N::Required, &A::list_sample_rates},
      {"SoapySDRDevice_getSampleRateRange", N::Required, &A::get_sample_rate_range},
      {"SoapySDRDevice_setSampleRate", N::Required, &A::set_sample_rate},
      {"SoapySDRDevice_getGainRange", N::Required, &A::get_gain_range},
      {"SoapySDRDevice_setGainMode", N::Required, &A::set_gain_mode},
      {"SoapySDRDevice_setGain", N::Required, &A::set_gain},
      {"SoapySDRDevice_getFrequencyRange", N::Required, &A::get_frequency_range},
      {"SoapySDRDevice_setFrequency", N::Required, &A::set_frequency},
      {"SoapySDRDevice_getSettingInfo", N::Required, &A::get_setting_info},
      {"SoapySDRArgInfoList_clear", N::Required, &A::arg_info_list_clear},
      {"SoapySDRDevice_writeSetting", N::Required, &A::write_setting},
      {"SoapySDRDevice_setupStream", N::Required, &A::setup_stream},
      {"SoapySDRDevice_closeStream", N::Required, &A::close_stream},
      {"SoapySDRDevice_getStreamMTU", N::Required, &A::get_stream_mtu},
      {"SoapySDRDevice_activateStream", N::Required, &A::activate_stream},
      {"SoapySDRDevice_deactivateStream", N::Required, &A::deactivate_stream},
      {"SoapySDRDevice_readStream", N::Required, &A::read_stream},
      {"SoapySDRDevice_getNativeStreamFormat", N::Optional, &A::get_native_stream_format},
  }};
  return *library;
}

// Loaded on the first success and kept for the life of the process; a
// failure is tried again at the next use.
ApiLoad<SoapyApi> soapy_api() { return soapy_library().get(); }

// A null pointer becomes an empty string, so no std::string is ever built from null.
std::string text(const char* s) { return s != nullptr ? s : ""; }

// The library's own message wins; with an empty one, what = "make" gives "SoapySDR: make failed".
std::string last_error(const SoapyApi& api, const char* what) {
  const std::string message = text(api.last_error());
  return message.empty() ? fmt::format("SoapySDR: {} failed", what) : "SoapySDR: " + message;
}

// Copies each key and value into owned strings, so the result outlives SoapySDR's kwargs list.
SoapyArgs to_args(const SoapySDRKwargs& k) {
  SoapyArgs out;
  if (k.keys == nullptr || k.vals == nullptr) return out;
  for (size_t i = 0; i < k.size; ++i) out.emplace_back(text(k.keys[i]), text(k.vals[i]));
  return out;
}

// The first matching key wins; a missing key yields an empty string, the same as an empty value.
std::string arg(const SoapyArgs& args, const std::string& key) {
  for (const auto& [k, v] : args) {
    if (k == key) return v;
  }
  return {};
}

// The devices SoapySDR lists, as their arguments, natively reached ones
// left out. `keep` sees each one while its arguments are still SoapySDR's.
template <class Keep>
void each_device(const SoapyApi& api, Keep keep) {
  // An empty filter asks SoapySDR for every device it can find.
  const SoapySDRKwargs none{0, nullptr, nullptr};
  size_t length = 0;
  SoapySDRKwargs* found = api.enumerate(&none, &length);
  if (found == nullptr) return;
  for (size_t i = 0; i < length; ++i) {
    const SoapyArgs args = to_args(found[i]);
    if (!soapy_native_driver(args)) keep(args, found[i]);
  }
  // Freed only after every callback, so the kwargs handed to keep stay valid for api.make inside
  // it.
  api.kwargs_list_clear(found, length);
}

// Calls a SoapySDR list function (the device, direction, channel and the
// length's address) and frees what it returned.
template <class T>
std::vector<T> take_list(const SoapyApi& api, T* (*list)(const SoapySDRDevice*, int, size_t, size_t*),
                         const SoapySDRDevice* device) {
  // Always asks about receive channel 0; a null result gives an empty vector, and a non-null one
  // is copied before api.free releases it.
  size_t length = 0;
  T* items = list(device, SOAPY_RX, 0, &length);
  std::vector<T> out;
  if (items == nullptr) return out;
  out.assign(items, items + length);
  api.free(items);
  return out;
}

}  // namespace

MaybeError check_soapy_api(const Library& library) { return soapy_library().check(library); }

// Puts driver first, serial second, then the other keys alphabetically, with stable_sort keeping
// repeated keys in their listed order; e.g. {label=L, serial=42, driver=foo, a=1} gives
// "driver=foo,serial=42,a=1,label=L", the form SoapySdr::open compares ids against.
std::string soapy_id(const SoapyArgs& args) {
  SoapyArgs ordered = args;
  auto rank = [](const std::string& key) { return key == "driver" ? 0 : key == "serial" ? 1 : 2; };
  std::stable_sort(ordered.begin(), ordered.end(), [&](const auto& a, const auto& b) {
    if (rank(a.first) != rank(b.first)) return rank(a.first) < rank(b.first);
    return rank(a.first) == 2 && a.first < b.first;
  });
  std::string out;
  for (const auto& [k, v] : ordered) {
    if (!out.empty()) out += ',';
    out += k + '=' + v;
  }
  return out;
}

// With no label, driver=foo and serial=42 give "SoapySDR · foo 42"; a serial alone gets no leading
// space.
std::string soapy_label(const SoapyArgs& args) {
  std::string label = arg(args, "label");
  if (label.empty()) {
    label = arg(args, "driver");
    const std::string serial = arg(args, "serial");
    if (!serial.empty()) label += (label.empty() ? "" : " ") + serial;
  }
  return "SoapySDR · " + label;
}

bool soapy_native_driver(const SoapyArgs& args) {
  const std::string driver = arg(args, "driver");
  return driver == "rtlsdr" || driver == "airspy" || driver == "sdrplay";
}

// Keeps the smallest candidate at or above 2 MS/s and the largest below it, from both the listed
// rates and the ranges, and prefers the first; non-finite or non-positive rates are ignored, and
// nothing usable yields nullopt.
std::optional<double> choose_soapy_rate(const std::vector<double>& listed,
                                        const std::vector<SoapyRange>& ranges) {
  constexpr double WANTED = 2e6;
  std::optional<double> above, below;
  auto consider = [&](double r) {
    if (!std::isfinite(r) || r <= 0) return;
    if (r >= WANTED) {
      if (!above || r < *above) above = r;
    } else if (!below || r > *below) {
      below = r;
    }
  };
  for (double r : listed) consider(r);
  for (const SoapyRange& range : ranges) {
    if (!std::isfinite(range.minimum) || !std::isfinite(range.maximum) ||
        range.maximum < range.minimum) {
      continue;
    }
    // A stepped range contributes its first step at or past 2 MS/s: min 0.25e6 and step 0.1e6 give
    // 0.25e6 + ceil(17.5) × 0.1e6 = 2.05e6.
    double r = std::max(range.minimum, WANTED);
    if (range.step > 0 && std::isfinite(range.step) && r > range.minimum) {
      r = range.minimum + std::ceil((r - range.minimum) / range.step) * range.step;
    }
    // If that step overshoots the maximum, the range counts only when it lies wholly below 2 MS/s,
    // through its maximum; min 1e6, max 2.2e6, step 1.5e6 steps to 2.5e6 and contributes nothing.
    if (r <= range.maximum) {
      consider(r);
    } else if (range.maximum < WANTED) {
      consider(range.maximum);
    }
  }
  return above ? above : below;
}

// Values run up from minimum in whole dB and may stop short of maximum; e.g. 0 to 49.6 gives the
// 50 values 0…49.
std::vector<double> soapy_gain_values(double minimum, double maximum) {
  std::vector<double> out;
  if (!std::isfinite(minimum) || !std::isfinite(maximum) || maximum < minimum) return out;
  // Whole dB steps; a range too wide for any receiver is cut off.
  const double span = std::min(std::floor(maximum - minimum), 1000.0);
  const size_t steps = static_cast<size_t>(span) + 1;
  // Past 80 dB the list is thinned to about 40 entries: 0 to 100 gives 101 steps and a stride of
  // lround(2.525) = 3, so 0, 3, … 99, 34 values.
  const size_t stride = span > 80 ? static_cast<size_t>(std::lround(steps / 40.0)) : 1;
  for (size_t i = 0; i < steps; i += stride) out.push_back(minimum + static_cast<double>(i));
  return out;
}

// An API that fails to load gives an empty list, not an error.
std::vector<DeviceInfo> soapy_infos() {
  ApiLoad<SoapyApi> loaded = soapy_api();
  std::vector<DeviceInfo> out;
  if (loaded.api == nullptr) return out;
  each_device(*loaded.api, [&](const SoapyArgs& args, const SoapySDRKwargs&) {
    out.push_back({soapy_id(args), soapy_label(args), DeviceKind::Soapy});
  });
  return out;
}

OpenResult open_soapy(const std::string& id) { return SoapySdr::open(id); }

// Shared by the device and its reading thread, each through a shared_ptr: a
// thread stuck in a read that never returns keeps it (and the sink) alive
// after the device has given up on it.
struct SoapySdr::Reader {
  // running is cleared to ask run() to stop, finished tells end_reader that the loop has left, and
  // failed is read by stream_alive.
  std::atomic<bool> running{true};
  std::atomic<bool> finished{false};
  std::atomic<bool> failed{false};
  const SoapyApi* api = nullptr;
  SoapySDRDevice* handle = nullptr;
  SoapySDRStream* stream = nullptr;
  // Set from the stream's MTU in start() before the thread begins, and not changed afterwards.
  size_t elems = DEFAULT_READ;
  std::optional<Cf32Scale> scale;  // none: the input is not judged
  Sink sink;

  void run() {
    platform::set_thread_name("soapy-read");
    // One buffer of elems samples, reused for every read.
    std::vector<Sample> samples(elems);
    int errors = 0;
    while (running.load()) {
      void* buffs[] = {samples.data()};
      int flags = 0;
      long long time_ns = 0;
      const int r = api->read_stream(handle, stream, buffs, elems, &flags, &time_ns,
                                     READ_TIMEOUT_US);
      if (r > 0) {
        errors = 0;
        // Held to elems so that a larger reported count never reaches past the buffer's end.
        const size_t n = std::min(static_cast<size_t>(r), elems);
        // With a scale the sink also receives count_f32's result over the samples just read;
        // otherwise it gets the two-argument call.
        if (scale) {
          sink(samples.data(), n,
               count_f32(reinterpret_cast<const float*>(samples.data()), n, scale->full_scale,
                         scale->lsb));
        } else {
          sink(samples.data(), n);
        }
        continue;
      }
      // A time-out is left to the run loop's own; an overflow lost samples
      // but the stream goes on.
      if (r == 0 || r == SOAPY_TIMEOUT || r == SOAPY_OVERFLOW) continue;
      // Only other non-positive results count, and only a successful read resets the count, so
      // time-outs between failures leave it unchanged; the 10 ms pause keeps a failing device from
      // spinning the thread.
      if (++errors >= ERRORS_FATAL) {
        fmt::print(stderr, "ERROR SoapySDR: read failed {}× in a row ({}) – device lost?\n",
                   errors, r);
        failed.store(true);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    // Set on every way out of the loop, by a stop request or by failure, so end_reader can tell
    // the thread is done.
    finished.store(true);
  }
};

SoapySdr::SoapySdr(const SoapyApi* api, SoapySDRDevice* handle, std::string name)
    : api_(api), handle_(handle), name_(std::move(name)) {}

// Once dead_ is set the handle is never unmade, since the left-behind reading thread may still be
// inside read_stream on it.
SoapySdr::~SoapySdr() {
  stop();
  if (!dead_) api_->unmake(handle_);
}

// Only signed integer formats with a full scale from 2 to 2^31 qualify, and the negated test also
// rejects NaN; e.g. CS12 with full scale 2048 gives 2047/2048 and an lsb of 1/2048.
std::optional<Cf32Scale> soapy_cf32_scale(const std::string& native, double full_scale) {
  const bool signed_integer =
      native == "CS8" || native == "CS12" || native == "CS16" || native == "CS32";
  if (!signed_integer || !(full_scale >= 2 && full_scale <= 2147483648.0)) return std::nullopt;
  return Cf32Scale{static_cast<float>((full_scale - 1) / full_scale),
                   static_cast<float>(1 / full_scale)};
}

OpenResult SoapySdr::open(const std::string& id) {
  ApiLoad<SoapyApi> loaded = soapy_api();
  if (loaded.api == nullptr) return {nullptr, loaded.error};
  const SoapyApi& api = *loaded.api;

  SoapySDRDevice* handle = nullptr;
  bool found = false;
  std::string name;
  std::string error;
  each_device(api, [&](const SoapyArgs& args, const SoapySDRKwargs& kwargs) {
    // An empty id takes the first device listed; after a match, later entries are skipped.
    if (found || (!id.empty() && soapy_id(args) != id)) return;
    found = true;
    name = soapy_label(args);
    // make runs inside the callback, while kwargs still belongs to the live enumeration list.
    handle = api.make(&kwargs);
    if (handle == nullptr) error = last_error(api, "make");
  });
  if (!found) {
    return {nullptr, id.empty() ? std::string("SoapySDR: no device found")
                                : fmt::format("SoapySDR: {} not found", id)};
  }
  if (handle == nullptr) return {nullptr, error};
  // Owned from here on, so each early return below unmakes the handle through the destructor.
  std::unique_ptr<SoapySdr> device(new SoapySdr(loaded.api, handle, name));

  const auto listed = take_list(api, api.list_sample_rates, handle);
  const auto ranges = take_list(api, api.get_sample_rate_range, handle);
  const std::optional<double> rate = choose_soapy_rate(listed, ranges);
  if (!rate) return {nullptr, fmt::format("{}: no sample rate offered", name)};
  if (MaybeError e = device->set_sample_rate(*rate)) return {nullptr, *e};

  const auto freqs = take_list(api, api.get_frequency_range, handle);
  // A device that names no range is left to refuse frequencies itself.
  device->freq_range_ = {0, 1e12};
  bool any = false;
  for (const SoapyRange& f : freqs) {
    if (!std::isfinite(f.minimum) || !std::isfinite(f.maximum) || f.maximum < f.minimum) continue;
    device->freq_range_ = any ? std::pair{std::min(device->freq_range_.first, f.minimum),
                                          std::max(device->freq_range_.second, f.maximum)}
                              : std::pair{f.minimum, f.maximum};
    any = true;
  }

  // The overall range of receive channel 0; a non-finite or inverted range leaves gains_ empty,
  // and apply() then sets no manual gain.
  const SoapyRange gain = api.get_gain_range(handle, SOAPY_RX, 0);
  device->gains_ = soapy_gain_values(gain.minimum, gain.maximum);

  size_t length = 0;
  // Only a setting keyed "biastee" being present counts; its type and options are not looked at.
  if (SoapySDRArgInfo* info = api.get_setting_info(handle, &length)) {
    for (size_t i = 0; i < length; ++i) {
      if (text(info[i].key) == "biastee") device->has_bias_tee_ = true;
    }
    api.arg_info_list_clear(info, length);
  }
  return {std::move(device), {}};
}

// Labels follow the order of gains_, so a label's index is the gain index apply() expects.
std::vector<std::string> SoapySdr::gain_steps() const {
  std::vector<std::string> out;
  for (double g : gains_) out.push_back(fmt::format("{:.0f} dB", g));
  return out;
}

// rate_ changes only when the device accepted the rate.
MaybeError SoapySdr::set_sample_rate(double rate) {
  if (api_->set_sample_rate(handle_, SOAPY_RX, 0, rate) != 0) {
    return fmt::format("{}: sample rate {} not supported ({})", name_, rate,
                       last_error(*api_, "setSampleRate"));
  }
  rate_ = rate;
  return std::nullopt;
}

void SoapySdr::apply(const DeviceSettings& s) {
  // The gain mode is always written, the manual gain only without AGC, with its index clamped:
  // gain 99 with 50 values picks gains_[49].
  api_->set_gain_mode(handle_, SOAPY_RX, 0, s.agc);
  if (!s.agc && !gains_.empty()) {
    const int last = static_cast<int>(gains_.size()) - 1;
    api_->set_gain(handle_, SOAPY_RX, 0, gains_[static_cast<size_t>(std::clamp(s.gain, 0, last))]);
  }
  // Written only when open() found the setting listed.
  if (has_bias_tee_) api_->write_setting(handle_, "biastee", s.bias_tee ? "true" : "false");
}

bool SoapySdr::tune(double centre_hz) {
  // The negated test also rejects NaN; an out-of-range frequency returns false without calling the
  // device.
  if (!(centre_hz >= freq_range_.first && centre_hz <= freq_range_.second)) return false;
  return api_->set_frequency(handle_, SOAPY_RX, 0, centre_hz, nullptr) == 0;
}

MaybeError SoapySdr::start(Sink sink) {
  if (dead_) return fmt::format("{}: the device stopped answering", name_);
  // Tears down any earlier reader and stream before a new stream is set up.
  stop();
  const size_t channel = 0;
  stream_ = api_->setup_stream(handle_, SOAPY_RX, "CF32", &channel, 1, nullptr);
  if (stream_ == nullptr) return last_error(*api_, "setupStream");
  if (api_->activate_stream(handle_, stream_, 0, 0, 0) != 0) {
    std::string error = last_error(*api_, "activateStream");
    api_->close_stream(handle_, stream_);
    stream_ = nullptr;
    return error;
  }
  auto reader = std::make_shared<Reader>();
  reader->api = api_;
  reader->handle = handle_;
  reader->stream = stream_;
  const size_t mtu = api_->get_stream_mtu(handle_, stream_);
  // An MTU of 0 falls back to 16384, and any value is held to 1…65536 samples.
  reader->elems = std::clamp<size_t>(mtu == 0 ? DEFAULT_READ : mtu, 1, MAX_READ);
  // This entry is optional in the table, so it is called only when the library provides it; the
  // string it returns is freed with api.free.
  if (api_->get_native_stream_format) {
    double full_scale = 0;
    if (char* native = api_->get_native_stream_format(handle_, SOAPY_RX, 0, &full_scale)) {
      reader->scale = soapy_cf32_scale(native, full_scale);
      api_->free(native);
    }
  }
  reader->sink = std::move(sink);
  // If the thread cannot be created, the stream set up above is deactivated and closed and reader_
  // stays empty.
  try {
    reader_thread_ = std::thread([reader] { reader->run(); });
  } catch (const std::system_error& e) {
    api_->deactivate_stream(handle_, stream_, 0, 0);
    api_->close_stream(handle_, stream_);
    stream_ = nullptr;
    return fmt::format("SoapySDR: {}", e.what());
  }
  // Stored only once the thread runs, so a non-empty reader_ always has a thread to end.
  reader_ = std::move(reader);
  return std::nullopt;
}

void SoapySdr::stop() {
  if (reader_) {
    // reader_ is emptied first, so a later stop() or stream_alive() no longer sees this reader.
    std::shared_ptr<Reader> reader = std::move(reader_);
    // A thread left behind keeps its share of the reader; the device and its
    // stream are never released from now on.
    if (!end_reader(reader_thread_, reader->running, reader->finished, name_)) {
      dead_ = true;
      return;
    }
  }
  // After the device is marked dead the stream is abandoned rather than closed; stream_ is cleared
  // either way.
  if (stream_ != nullptr && !dead_) {
    api_->deactivate_stream(handle_, stream_, 0, 0);
    api_->close_stream(handle_, stream_);
  }
  stream_ = nullptr;
}

// True when there is no reader; false once run() gave up after repeated failed reads, until stop()
// or start() replaces reader_.
bool SoapySdr::stream_alive() const { return !(reader_ && reader_->failed.load()); }

}  // namespace orbivane
