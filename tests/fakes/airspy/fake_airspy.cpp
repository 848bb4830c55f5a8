// A libairspy stand-in with the published entry points, for tests. It has no
// USB: the units, their answers and the signal they receive come from
// environment variables, read when the call that needs them is made (an open
// unit keeps the signal and pacing it read at open).
//
//   FAKE_AIRSPY_SERIALS      connected units: hexadecimal serials, comma-separated
//   FAKE_AIRSPY_LIST_RESULT  what airspy_list_devices returns instead of the
//                            number of units (it still fills at most count)
//   FAKE_AIRSPY_RATES        sample rates in the order the unit reports them
//                            (unset: 10000000,2500000; set but empty: none)
//   FAKE_AIRSPY_RATE_COUNT   the rate count claimed instead of the real one
//   FAKE_AIRSPY_FIRMWARE     firmware version text (unset: a typical one)
//   FAKE_AIRSPY_FIRMWARE_RESULT  result of airspy_version_string_read
//   FAKE_AIRSPY_OPEN         open results per unit, e.g. "AB=-1000/0,CD=-6":
//                            one per attempt on that unit, the last repeating
//   FAKE_AIRSPY_REFUSE_RATES sample rates airspy_set_samplerate refuses (-2) …
//   FAKE_AIRSPY_REFUSALS     … this many times in all (unset: every time)
//   FAKE_AIRSPY_START_FAILS  airspy_start_rx fails "once", "always" or this many
//                            times in all, with FAKE_AIRSPY_START_RESULT (-1000)
//   FAKE_AIRSPY_DIE_MS       after this much streaming the stream dies: no more
//                            transfers and airspy_is_streaming returns 0
//   FAKE_AIRSPY_CARRIER_HZ / _LEVEL / _NOISE
//                            carrier RF frequency, its amplitude and the noise's
//                            standard deviation per component (full scale = 1)
//   FAKE_AIRSPY_PACE         speed of the stream against real time (default 1)
//   FAKE_AIRSPY_TRANSFER     samples per transfer (default 65536)
//   FAKE_AIRSPY_LOG          file that receives one line per control call
//
// Counts "in all" and open attempts run from the process start or the last
// fake_airspy_reset(). Built with FAKE_AIRSPY_WITHOUT_OPTIONAL it lacks
// airspy_open_sn and airspy_is_streaming; with FAKE_AIRSPY_WITHOUT_PACKING it
// lacks the required airspy_set_packing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_signal.h"

struct airspy_device;

extern "C" {

typedef struct {
  airspy_device* device;
  void* ctx;
  void* samples;
  int sample_count;
  uint64_t dropped_samples;
  int sample_type;
} airspy_transfer;

typedef int (*airspy_sample_block_cb_fn)(airspy_transfer* transfer);

}  // extern "C"

namespace {

using namespace orbivane::fake;
using Clock = std::chrono::steady_clock;

constexpr int SUCCESS = 0;
constexpr int INVALID_PARAM = -2;
constexpr int NOT_FOUND = -5;
constexpr int BUSY = -6;
constexpr int LIBUSB = -1000;
constexpr int STREAMING_STOPPED = -1003;

std::string hex(uint64_t serial) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIX64, serial);
  return text;
}

std::vector<uint64_t> units() {
  std::vector<uint64_t> out;
  for (const std::string& item : split(env_text("FAKE_AIRSPY_SERIALS"), ',')) {
    out.push_back(std::strtoull(item.c_str(), nullptr, 16));
  }
  return out;
}

std::vector<uint32_t> rates() {
  if (std::getenv("FAKE_AIRSPY_RATES") == nullptr) return {10000000, 2500000};
  std::vector<uint32_t> out;
  for (long long r : env_ints("FAKE_AIRSPY_RATES")) out.push_back(static_cast<uint32_t>(r));
  return out;
}

std::mutex log_mutex;

void note(const std::string& line) {
  const std::string path = env_text("FAKE_AIRSPY_LOG");
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(log_mutex);
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// What outlives a handle: which units are open, how often each was tried,
// and the fault budgets.
struct World {
  std::mutex mutex;
  std::set<uint64_t> open_units;
  std::map<uint64_t, size_t> open_attempts;
  long long refusals = 0;
  long long start_failures = 0;
};

// Never destroyed: a caller's thread may still close a unit while the
// process exits.
World& world() {
  static World* w = new World;
  return *w;
}

// The result of this attempt to open the unit, from FAKE_AIRSPY_OPEN.
int scripted_open_result(uint64_t serial, size_t attempt) {
  for (const std::string& entry : split(env_text("FAKE_AIRSPY_OPEN"), ',')) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    if (std::strtoull(entry.substr(0, eq).c_str(), nullptr, 16) != serial) continue;
    const auto results = split(entry.substr(eq + 1), '/');
    if (results.empty()) return SUCCESS;
    return std::atoi(results[std::min(attempt, results.size() - 1)].c_str());
  }
  return SUCCESS;
}

long long budget(const char* name) {
  const std::string v = env_text(name);
  if (v.empty() || v == "always") return -1;  // unlimited
  if (v == "once") return 1;
  return std::atoll(v.c_str());
}

}  // namespace

struct airspy_device {
  explicit airspy_device(uint64_t s)
      : serial(s),
        pace(env_double("FAKE_AIRSPY_PACE", 1.0)),
        transfer(static_cast<size_t>(std::max(1.0, env_double("FAKE_AIRSPY_TRANSFER", 65536)))),
        die_ms(env_double("FAKE_AIRSPY_DIE_MS", -1)),
        signal(env_double("FAKE_AIRSPY_CARRIER_HZ", 1537.1006e6),
               env_double("FAKE_AIRSPY_CARRIER_LEVEL", 0.05), env_double("FAKE_AIRSPY_NOISE", 0.1),
               0x2545F4914F6CDD1Dull ^ s) {
    if (!(pace > 0)) pace = 1.0;
    signal.tune(centre, rate);
  }

  void run(airspy_sample_block_cb_fn callback, void* ctx);
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
    streaming.store(false);
  }

  const uint64_t serial;
  double pace;
  const size_t transfer;
  const double die_ms;

  std::mutex mutex;  // guards what control calls and the stream share
  std::condition_variable wake;
  bool stopping = false;
  CarrierInNoise signal;
  double rate = 10000000;
  double centre = 100e6;
  int sample_type = 0;

  std::atomic<bool> streaming{false};
  std::thread thread;
};

// libairspy's own thread: one transfer at a time, no faster than the unit
// would deliver them.
void airspy_device::run(airspy_sample_block_cb_fn callback, void* ctx) {
  std::vector<std::complex<float>> samples(transfer);
  const auto started = Clock::now();
  uint64_t produced = 0;
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex);
    produced += transfer;
    const auto due =
        started + std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>(static_cast<double>(produced) / (rate * pace)));
    if (wake.wait_until(lock, due, [this] { return stopping; })) break;
    if (die_ms >= 0 &&
        std::chrono::duration<double, std::milli>(Clock::now() - started).count() >= die_ms) {
      streaming.store(false);
      break;
    }
    signal.fill(samples.data(), samples.size());
    const int type = sample_type;
    lock.unlock();
    airspy_transfer t{this, ctx, samples.data(), static_cast<int>(samples.size()), 0, type};
    if (callback(&t) != 0) {
      streaming.store(false);
      break;
    }
  }
}

extern "C" {

int airspy_list_devices(uint64_t* serials, int count) {
  const std::vector<uint64_t> all = units();
  note("list_devices " + std::to_string(count));
  if (serials != nullptr) {
    for (size_t i = 0; i < all.size() && static_cast<int>(i) < count; ++i) serials[i] = all[i];
  }
  if (std::getenv("FAKE_AIRSPY_LIST_RESULT") != nullptr) {
    return std::atoi(env_text("FAKE_AIRSPY_LIST_RESULT").c_str());
  }
  return static_cast<int>(all.size());
}

static int open_unit(airspy_device** device, uint64_t serial, const char* call) {
  World& w = world();
  std::lock_guard<std::mutex> lock(w.mutex);
  int result = scripted_open_result(serial, w.open_attempts[serial]++);
  if (result == SUCCESS && w.open_units.count(serial) != 0) result = BUSY;
  note(std::string(call) + " " + hex(serial) + " " + std::to_string(result));
  if (result != SUCCESS) return result;
  *device = new airspy_device(serial);
  w.open_units.insert(serial);
  return SUCCESS;
}

#ifndef FAKE_AIRSPY_WITHOUT_OPTIONAL
int airspy_open_sn(airspy_device** device, uint64_t serial_number) {
  if (device == nullptr) return INVALID_PARAM;
  *device = nullptr;
  const auto all = units();
  if (std::find(all.begin(), all.end(), serial_number) == all.end()) {
    note("open_sn " + hex(serial_number) + " " + std::to_string(NOT_FOUND));
    return NOT_FOUND;
  }
  return open_unit(device, serial_number, "open_sn");
}
#endif

int airspy_open(airspy_device** device) {
  if (device == nullptr) return INVALID_PARAM;
  *device = nullptr;
  uint64_t free_unit = 0;
  bool found = false;
  {
    World& w = world();
    std::lock_guard<std::mutex> lock(w.mutex);
    for (uint64_t serial : units()) {
      if (w.open_units.count(serial) == 0) {
        free_unit = serial;
        found = true;
        break;
      }
    }
  }
  if (!found) {
    note("open - " + std::to_string(NOT_FOUND));
    return NOT_FOUND;
  }
  return open_unit(device, free_unit, "open");
}

int airspy_close(airspy_device* device) {
  if (device == nullptr) return INVALID_PARAM;
  note("close " + hex(device->serial));
  device->stop();
  {
    World& w = world();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.open_units.erase(device->serial);
  }
  delete device;
  return SUCCESS;
}

int airspy_get_samplerates(airspy_device* device, uint32_t* buffer, const uint32_t len) {
  if (device == nullptr || buffer == nullptr) return INVALID_PARAM;
  const std::vector<uint32_t> all = rates();
  note("get_samplerates " + std::to_string(len));
  if (len == 0) {
    const char* claimed = std::getenv("FAKE_AIRSPY_RATE_COUNT");
    *buffer = claimed != nullptr ? static_cast<uint32_t>(std::strtoul(claimed, nullptr, 10))
                                 : static_cast<uint32_t>(all.size());
    return SUCCESS;
  }
  for (size_t i = 0; i < all.size() && i < len; ++i) buffer[i] = all[i];
  return len <= all.size() ? SUCCESS : INVALID_PARAM;
}

int airspy_set_samplerate(airspy_device* device, uint32_t samplerate) {
  if (device == nullptr) return INVALID_PARAM;
  const std::vector<uint32_t> all = rates();
  const auto refused = env_ints("FAKE_AIRSPY_REFUSE_RATES");
  int result = SUCCESS;
  if (std::find(all.begin(), all.end(), samplerate) == all.end()) {
    result = INVALID_PARAM;
  } else if (std::find(refused.begin(), refused.end(), samplerate) != refused.end()) {
    World& w = world();
    std::lock_guard<std::mutex> lock(w.mutex);
    const long long allowed = budget("FAKE_AIRSPY_REFUSALS");
    if (allowed < 0 || w.refusals < allowed) {
      ++w.refusals;
      result = LIBUSB;
    }
  }
  note("set_samplerate " + std::to_string(samplerate) + " " + std::to_string(result));
  if (result != SUCCESS) return result;
  std::lock_guard<std::mutex> lock(device->mutex);
  device->rate = samplerate;
  device->signal.tune(device->centre, device->rate);
  return SUCCESS;
}

int airspy_set_sample_type(airspy_device* device, int sample_type) {
  if (device == nullptr) return INVALID_PARAM;
  note("set_sample_type " + std::to_string(sample_type));
  std::lock_guard<std::mutex> lock(device->mutex);
  device->sample_type = sample_type;
  return SUCCESS;
}

int airspy_start_rx(airspy_device* device, airspy_sample_block_cb_fn callback, void* rx_ctx) {
  if (device == nullptr || callback == nullptr) return INVALID_PARAM;
  int result = SUCCESS;
  {
    World& w = world();
    std::lock_guard<std::mutex> lock(w.mutex);
    const long long allowed = budget("FAKE_AIRSPY_START_FAILS");
    if (!env_text("FAKE_AIRSPY_START_FAILS").empty() &&
        (allowed < 0 || w.start_failures < allowed)) {
      ++w.start_failures;
      result = static_cast<int>(env_double("FAKE_AIRSPY_START_RESULT", LIBUSB));
    }
  }
  if (result == SUCCESS && device->thread.joinable()) result = STREAMING_STOPPED;
  note("start_rx " + std::to_string(result));
  if (result != SUCCESS) return result;
  {
    std::lock_guard<std::mutex> lock(device->mutex);
    device->stopping = false;
  }
  device->streaming.store(true);
  device->thread = std::thread([device, callback, rx_ctx] { device->run(callback, rx_ctx); });
  return SUCCESS;
}

int airspy_stop_rx(airspy_device* device) {
  if (device == nullptr) return INVALID_PARAM;
  note("stop_rx");
  device->stop();
  return SUCCESS;
}

#ifndef FAKE_AIRSPY_WITHOUT_OPTIONAL
int airspy_is_streaming(airspy_device* device) {
  const int result = device != nullptr && device->streaming.load() ? 1 : 0;
  note("is_streaming " + std::to_string(result));
  return result;
}
#endif

int airspy_set_freq(airspy_device* device, const uint32_t freq_hz) {
  if (device == nullptr) return INVALID_PARAM;
  note("set_freq " + std::to_string(freq_hz));
  if (freq_hz < 24000000 || freq_hz > 1800000000) return INVALID_PARAM;
  std::lock_guard<std::mutex> lock(device->mutex);
  device->centre = freq_hz;
  device->signal.tune(device->centre, device->rate);
  return SUCCESS;
}

int airspy_set_linearity_gain(airspy_device* device, uint8_t value) {
  if (device == nullptr) return INVALID_PARAM;
  note("set_linearity_gain " + std::to_string(value));
  return value <= 21 ? SUCCESS : INVALID_PARAM;
}

int airspy_set_rf_bias(airspy_device* device, uint8_t value) {
  if (device == nullptr) return INVALID_PARAM;
  note("set_rf_bias " + std::to_string(value));
  return SUCCESS;
}

#ifndef FAKE_AIRSPY_WITHOUT_PACKING
int airspy_set_packing(airspy_device* device, uint8_t value) {
  if (device == nullptr) return INVALID_PARAM;
  note("set_packing " + std::to_string(value));
  return SUCCESS;
}
#endif

int airspy_version_string_read(airspy_device* device, char* version, uint8_t length) {
  if (device == nullptr || version == nullptr) return INVALID_PARAM;
  const char* set = std::getenv("FAKE_AIRSPY_FIRMWARE");
  const std::string text = set != nullptr ? set : "AirSpy NOS v1.0.0-rc10-6-g4008185 2020-05-08";
  const int result = static_cast<int>(env_double("FAKE_AIRSPY_FIRMWARE_RESULT", SUCCESS));
  if (result != SUCCESS || length == 0) return result;
  // Like the unit: at most length bytes, terminated only when there is room.
  const size_t n = std::min<size_t>(text.size(), length);
  std::memcpy(version, text.data(), n);
  if (n < length) version[n] = '\0';
  return SUCCESS;
}

// Test helpers, not part of libairspy.
void fake_airspy_reset(void) {
  World& w = world();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.open_attempts.clear();
  w.refusals = 0;
  w.start_failures = 0;
}

int fake_airspy_open_units(void) {
  World& w = world();
  std::lock_guard<std::mutex> lock(w.mutex);
  return static_cast<int>(w.open_units.size());
}

}  // extern "C"
