// A librtlsdr stand-in with the published entry points, for tests. It has
// no USB: the sticks, their answers and the signal they receive come from
// environment variables, read when the call that needs them is made (the
// list calls and rtlsdr_open; an open stick keeps what it read at open).
//
//   FAKE_RTLSDR_STICKS   sticks separated by ';', each "name|product|serial";
//                        a stick given as just "name" has unreadable USB strings
//   FAKE_RTLSDR_OPEN     rtlsdr_open results by index, e.g. "-6,0" (missing: 0)
//   FAKE_RTLSDR_GAINS    tuner gain table in tenths of a dB (unset: an R820T's;
//                        set but empty: no table)
//   FAKE_RTLSDR_CARRIER_HZ / _LEVEL / _NOISE
//                        carrier RF frequency, its amplitude and the noise's
//                        standard deviation per component (full scale = 1)
//   FAKE_RTLSDR_PACE     speed of the stream against real time (default 1)
//   FAKE_RTLSDR_READ_BYTES  bytes delivered per read (default: all asked for)
//   FAKE_RTLSDR_UNPLUG_MS   after this much streaming, reads return -4
//   FAKE_RTLSDR_UNPLUG_FILE while this file exists, reads return -4
//   FAKE_RTLSDR_FAIL_READS  "first,count": these reads (from 0 after
//                        rtlsdr_reset_buffer) fail with -1
//   FAKE_RTLSDR_HANG_FILE / _HANG_MS
//                        after this much streaming a read blocks for as long
//                        as the file exists, then fails with -1
//                        (fake_rtlsdr_reads_hanging counts such reads)
//   FAKE_RTLSDR_REFUSE_RATES  sample rates refused, e.g. "2400000"
//   FAKE_RTLSDR_FREQ_MIN / _MAX  tuning range in Hz (24 MHz … 1766 MHz)
//   FAKE_RTLSDR_NO_DIRECT   direct sampling requests fail
//   FAKE_RTLSDR_TUNER    tuner type as rtlsdr_get_tuner_type numbers it (5, R820T)
//   FAKE_RTLSDR_LOG      file that receives one line per control call
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "fake_signal.h"

struct rtlsdr_dev;

namespace {

using namespace orbivane::fake;
using Clock = std::chrono::steady_clock;

struct Stick {
  std::string name;
  bool usb_strings = false;
  std::string product;
  std::string serial;
};

std::vector<Stick> sticks() {
  std::vector<Stick> out;
  for (const std::string& entry : split(env_text("FAKE_RTLSDR_STICKS"), ';')) {
    auto fields = split(entry, '|');
    Stick s;
    s.name = fields.empty() ? "" : fields[0];
    if (fields.size() >= 3) {
      s.usb_strings = true;
      s.product = fields[1];
      s.serial = fields[2];
    }
    out.push_back(s);
  }
  return out;
}

// rtlsdr_get_device_name hands out pointers that stay valid; names are kept
// for the life of the process.
const char* keep(const std::string& text) {
  static std::mutex mutex;
  static std::set<std::string> names;
  std::lock_guard<std::mutex> lock(mutex);
  return names.insert(text).first->c_str();
}

std::mutex log_mutex;

void append_log(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(log_mutex);
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

bool file_exists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::atomic<int> reads_in_flight{0};
std::atomic<int> reads_hanging{0};

// Open sticks, so that one a caller never closes (a stick given up on while
// a read hangs) is still accounted for. Never destroyed: leak checks run
// after this library's static destructors.
std::mutex open_mutex;
std::set<rtlsdr_dev*>& open_sticks = *new std::set<rtlsdr_dev*>;

}  // namespace

struct rtlsdr_dev {
  explicit rtlsdr_dev(uint32_t i)
      : index(i),
        log(env_text("FAKE_RTLSDR_LOG")),
        gains_set(std::getenv("FAKE_RTLSDR_GAINS") != nullptr),
        gains(env_ints("FAKE_RTLSDR_GAINS")),
        pace(env_double("FAKE_RTLSDR_PACE", 1.0)),
        read_bytes(static_cast<long long>(env_double("FAKE_RTLSDR_READ_BYTES", 0))),
        unplug_ms(env_double("FAKE_RTLSDR_UNPLUG_MS", -1)),
        unplug_file(env_text("FAKE_RTLSDR_UNPLUG_FILE")),
        fail_reads(env_ints("FAKE_RTLSDR_FAIL_READS")),
        hang_file(env_text("FAKE_RTLSDR_HANG_FILE")),
        hang_ms(env_double("FAKE_RTLSDR_HANG_MS", 0)),
        refuse_rates(env_ints("FAKE_RTLSDR_REFUSE_RATES")),
        freq_min(env_double("FAKE_RTLSDR_FREQ_MIN", 24e6)),
        freq_max(env_double("FAKE_RTLSDR_FREQ_MAX", 1766e6)),
        no_direct(!env_text("FAKE_RTLSDR_NO_DIRECT").empty()),
        tuner(static_cast<long long>(env_double("FAKE_RTLSDR_TUNER", 5))),
        signal(env_double("FAKE_RTLSDR_CARRIER_HZ", 1537.1006e6),
               env_double("FAKE_RTLSDR_CARRIER_LEVEL", 0.05),
               env_double("FAKE_RTLSDR_NOISE", 0.1), 0x2545F4914F6CDD1Dull + i) {
    if (!gains_set) gains = {0,   9,   14,  27,  37,  77,  87,  125, 144, 157,
                             166, 197, 207, 229, 254, 280, 297, 328, 338, 364,
                             372, 386, 402, 421, 434, 439, 445, 480, 496};
    if (!(pace > 0)) pace = 1.0;
    signal.tune(centre, rate);
  }

  void note(const std::string& line) { append_log(log, line); }

  const uint32_t index;
  const std::string log;
  const bool gains_set;
  std::vector<long long> gains;
  double pace;
  const long long read_bytes;
  const double unplug_ms;
  const std::string unplug_file;
  const std::vector<long long> fail_reads;
  const std::string hang_file;
  const double hang_ms;
  const std::vector<long long> refuse_rates;
  const double freq_min;
  const double freq_max;
  const bool no_direct;
  const long long tuner;
  std::atomic<bool> async_running{false};
  std::atomic<bool> async_cancel{false};

  std::mutex mutex;  // guards everything below: control calls race with reads
  CarrierInNoise signal;
  double rate = 2048000;
  double centre = 100e6;
  Clock::time_point stream_start = Clock::now();
  uint64_t produced = 0;  // samples since stream_start
  uint64_t reads = 0;     // reads since the last reset
  std::vector<std::complex<float>> scratch;
};

using rtlsdr_dev_t = rtlsdr_dev;

extern "C" {

typedef void (*rtlsdr_read_async_cb_t)(unsigned char* buf, uint32_t len, void* ctx);

uint32_t rtlsdr_get_device_count(void) { return static_cast<uint32_t>(sticks().size()); }

const char* rtlsdr_get_device_name(uint32_t index) {
  auto all = sticks();
  return index < all.size() ? keep(all[index].name) : "";
}

int rtlsdr_get_device_usb_strings(uint32_t index, char* manufact, char* product, char* serial) {
  auto all = sticks();
  if (index >= all.size() || !all[index].usb_strings) return -1;
  auto put = [](char* dst, const std::string& text) {
    if (dst == nullptr) return;
    std::memset(dst, 0, 256);
    std::memcpy(dst, text.data(), std::min<size_t>(text.size(), 255));
  };
  put(manufact, "Realtek");
  put(product, all[index].product);
  put(serial, all[index].serial);
  return 0;
}

int rtlsdr_open(rtlsdr_dev_t** dev, uint32_t index) {
  if (dev == nullptr) return -1;
  *dev = nullptr;
  const auto results = env_ints("FAKE_RTLSDR_OPEN");
  int result = index < results.size() ? static_cast<int>(results[index]) : 0;
  if (result == 0 && index >= rtlsdr_get_device_count()) result = -1;
  append_log(env_text("FAKE_RTLSDR_LOG"), "open " + std::to_string(index) + " " +
                                              std::to_string(result));
  if (result == 0) {
    *dev = new rtlsdr_dev(index);
    std::lock_guard<std::mutex> lock(open_mutex);
    open_sticks.insert(*dev);
  }
  return result;
}

int rtlsdr_close(rtlsdr_dev_t* dev) {
  if (dev == nullptr) return -1;
  dev->note("close " + std::to_string(dev->index));
  {
    std::lock_guard<std::mutex> lock(open_mutex);
    open_sticks.erase(dev);
  }
  delete dev;
  return 0;
}

int rtlsdr_set_sample_rate(rtlsdr_dev_t* dev, uint32_t rate) {
  dev->note("set_sample_rate " + std::to_string(rate));
  // librtlsdr's own limits: 225,001 to 300,000 and 900,001 to 3,200,000 S/s.
  const bool supported = (rate > 225000 && rate <= 300000) || (rate > 900000 && rate <= 3200000);
  const auto& refused = dev->refuse_rates;
  if (!supported ||
      std::find(refused.begin(), refused.end(), static_cast<long long>(rate)) != refused.end()) {
    return -22;
  }
  std::lock_guard<std::mutex> lock(dev->mutex);
  dev->rate = rate;
  dev->signal.tune(dev->centre, dev->rate);
  dev->stream_start = Clock::now();
  dev->produced = 0;
  return 0;
}

int rtlsdr_set_center_freq(rtlsdr_dev_t* dev, uint32_t freq) {
  dev->note("set_center_freq " + std::to_string(freq));
  if (freq < dev->freq_min || freq > dev->freq_max) return -1;
  std::lock_guard<std::mutex> lock(dev->mutex);
  dev->centre = freq;
  dev->signal.tune(dev->centre, dev->rate);
  return 0;
}

int rtlsdr_get_tuner_gains(rtlsdr_dev_t* dev, int* gains) {
  if (gains != nullptr) {
    for (size_t i = 0; i < dev->gains.size(); ++i) gains[i] = static_cast<int>(dev->gains[i]);
  }
  return static_cast<int>(dev->gains.size());
}

int rtlsdr_set_tuner_gain(rtlsdr_dev_t* dev, int gain) {
  dev->note("set_tuner_gain " + std::to_string(gain));
  return 0;
}

int rtlsdr_set_tuner_gain_mode(rtlsdr_dev_t* dev, int manual) {
  dev->note("set_tuner_gain_mode " + std::to_string(manual));
  return 0;
}

int rtlsdr_set_agc_mode(rtlsdr_dev_t* dev, int on) {
  dev->note("set_agc_mode " + std::to_string(on));
  return 0;
}

int rtlsdr_set_freq_correction(rtlsdr_dev_t* dev, int ppm) {
  dev->note("set_freq_correction " + std::to_string(ppm));
  return 0;
}

int rtlsdr_set_direct_sampling(rtlsdr_dev_t* dev, int on) {
  dev->note("set_direct_sampling " + std::to_string(on));
  return dev->no_direct ? -1 : 0;
}

int rtlsdr_set_bias_tee(rtlsdr_dev_t* dev, int on) {
  dev->note("set_bias_tee " + std::to_string(on));
  return 0;
}

int rtlsdr_set_bias_tee_gpio(rtlsdr_dev_t* dev, int gpio, int on) {
  dev->note("set_bias_tee_gpio " + std::to_string(gpio) + " " + std::to_string(on));
  return 0;
}

int rtlsdr_reset_buffer(rtlsdr_dev_t* dev) {
  dev->note("reset_buffer");
  std::lock_guard<std::mutex> lock(dev->mutex);
  dev->stream_start = Clock::now();
  dev->produced = 0;
  dev->reads = 0;
  return 0;
}

}  // extern "C"

namespace {

// The faults a read meets before it delivers: a librtlsdr error code, or 0
// to go on.
int read_fault(rtlsdr_dev* dev) {
  uint64_t read_no;
  double streamed_ms;
  {
    std::lock_guard<std::mutex> lock(dev->mutex);
    read_no = dev->reads++;
    streamed_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - dev->stream_start).count();
  }
  if (dev->unplug_ms >= 0 && streamed_ms >= dev->unplug_ms) return -4;
  if (file_exists(dev->unplug_file)) return -4;
  if (!dev->hang_file.empty() && streamed_ms >= dev->hang_ms && file_exists(dev->hang_file)) {
    ++reads_hanging;
    while (file_exists(dev->hang_file)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --reads_hanging;
    return -1;
  }
  if (dev->fail_reads.size() == 2 && read_no >= static_cast<uint64_t>(dev->fail_reads[0]) &&
      read_no < static_cast<uint64_t>(dev->fail_reads[0] + dev->fail_reads[1])) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return -1;
  }
  return 0;
}

// Fills bytes of unsigned 8-bit I/Q, no sooner than the stick would have
// received them.
void produce(rtlsdr_dev* dev, unsigned char* out, long long bytes) {
  const size_t samples = static_cast<size_t>(bytes + 1) / 2;
  Clock::time_point due;
  {
    std::lock_guard<std::mutex> lock(dev->mutex);
    dev->produced += samples;
    due = dev->stream_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                  static_cast<double>(dev->produced) / (dev->rate * dev->pace)));
  }
  std::this_thread::sleep_until(due);

  std::lock_guard<std::mutex> lock(dev->mutex);
  dev->scratch.resize(samples);
  dev->signal.fill(dev->scratch.data(), samples);
  auto quantise = [](float x) {
    const long v = std::lround(127.4 + x * 128.0);
    return static_cast<unsigned char>(std::clamp<long>(v, 0, 255));
  };
  for (long long b = 0; b < bytes; ++b) {
    const auto& s = dev->scratch[static_cast<size_t>(b / 2)];
    out[b] = quantise(b % 2 == 0 ? s.real() : s.imag());
  }
}

}  // namespace

extern "C" {

int rtlsdr_read_sync(rtlsdr_dev_t* dev, void* buf, int len, int* n_read) {
  struct InFlight {
    InFlight() { ++reads_in_flight; }
    ~InFlight() { --reads_in_flight; }
  } in_flight;
  if (n_read != nullptr) *n_read = 0;
  if (dev == nullptr || buf == nullptr || len < 0) return -1;
  if (const int fault = read_fault(dev)) return fault;

  long long bytes = len;
  if (dev->read_bytes > 0) bytes = std::min<long long>(bytes, dev->read_bytes);
  produce(dev, static_cast<unsigned char*>(buf), bytes);
  if (n_read != nullptr) *n_read = static_cast<int>(bytes);
  return 0;
}

// Calls back with buf_len bytes (librtlsdr's 16 × 32 × 512 when 0) until
// rtlsdr_cancel_async; a read fault ends it with that fault's code.
int rtlsdr_read_async(rtlsdr_dev_t* dev, rtlsdr_read_async_cb_t cb, void* ctx, uint32_t buf_num,
                      uint32_t buf_len) {
  if (dev == nullptr || cb == nullptr) return -1;
  if (buf_len == 0) buf_len = 16 * 32 * 512;
  if (buf_len % 512 != 0) return -1;
  dev->note("read_async " + std::to_string(buf_num) + " " + std::to_string(buf_len));
  dev->async_running.store(true);
  std::vector<unsigned char> buffer(buf_len);
  int result = 0;
  while (!dev->async_cancel.exchange(false)) {
    if ((result = read_fault(dev)) != 0) break;
    long long bytes = buf_len;
    if (dev->read_bytes > 0) bytes = std::min<long long>(bytes, dev->read_bytes);
    produce(dev, buffer.data(), bytes);
    cb(buffer.data(), static_cast<uint32_t>(bytes), ctx);
  }
  dev->async_running.store(false);
  dev->note("read_async ended " + std::to_string(result));
  return result;
}

int rtlsdr_cancel_async(rtlsdr_dev_t* dev) {
  if (dev == nullptr) return -1;
  if (!dev->async_running.load()) return -2;
  dev->async_cancel.store(true);
  return 0;
}

// RTLSDR_TUNER_R820T unless FAKE_RTLSDR_TUNER names another.
int rtlsdr_get_tuner_type(rtlsdr_dev_t* dev) {
  return dev == nullptr ? 0 : static_cast<int>(dev->tuner);
}

int rtlsdr_set_offset_tuning(rtlsdr_dev_t* dev, int on) {
  dev->note("set_offset_tuning " + std::to_string(on));
  return 0;
}

int rtlsdr_set_testmode(rtlsdr_dev_t* dev, int on) {
  dev->note("set_testmode " + std::to_string(on));
  return 0;
}

int rtlsdr_set_tuner_if_gain(rtlsdr_dev_t* dev, int stage, int gain) {
  dev->note("set_tuner_if_gain " + std::to_string(stage) + " " + std::to_string(gain));
  return 0;
}

int rtlsdr_set_xtal_freq(rtlsdr_dev_t* dev, uint32_t rtl_freq, uint32_t tuner_freq) {
  dev->note("set_xtal_freq " + std::to_string(rtl_freq) + " " + std::to_string(tuner_freq));
  return 0;
}

// Test helper, not part of librtlsdr: threads currently inside rtlsdr_read_sync.
int fake_rtlsdr_reads_in_flight(void) { return reads_in_flight.load(); }

// Test helper, not part of librtlsdr: reads blocked by FAKE_RTLSDR_HANG_FILE.
int fake_rtlsdr_reads_hanging(void) { return reads_hanging.load(); }

}  // extern "C"
