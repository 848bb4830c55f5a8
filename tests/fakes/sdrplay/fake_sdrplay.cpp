// A simulated SDRplay API 3.x: just enough of the vendor library for the
// driver to enumerate, select, configure and stream from units of every
// model, with a carrier in noise at an absolute frequency delivered as 16-bit
// I/Q arrays from the API's own thread. See fake_sdrplay.h for the knobs.

#include "sdrplay/fake_sdrplay.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A copy of the rates and frequencies taken from the parameter records by snapshot, so the stream
// thread never reads records the application may be writing at that moment.
struct Tuning {
  double fs = 2e6;
  double rf[2] = {200e6, 200e6};  // tuner A, tuner B
};

// Each unit is held through a unique_ptr in Fake::units, so its address stays fixed while the
// vector grows; that address is the device handle given out by sdrplay_api_GetDevices, and params
// points into the same object.
struct Unit {
  std::string serial;
  unsigned char hw = 0;
  bool selected = false;
  // Set from the SelectDevice request; in single-tuner mode a value of 2 makes the stream use
  // rf[1] instead of rf[0].
  int tuner = 1;
  int mode = 0;
  sdrplay_api_DevParamsT dev{};
  sdrplay_api_RxChannelParamsT a{}, b{};
  sdrplay_api_DeviceParamsT params{};
  sdrplay_api_ErrorInfoT last_error{};
  std::thread thread;
  // Set by Init and cleared by Uninit or ReleaseDevice through exchange(false), so only one of
  // those calls takes over and joins the thread.
  std::atomic<bool> running{false};
  Tuning tuning;          // guarded by Fake::lock
  // Raised by fake_sdrplay_overload and cleared by the stream thread, which reports it once
  // through the event callback.
  bool overload = false;  // guarded by Fake::lock
};

struct Fake {
  std::mutex lock;
  std::vector<std::unique_ptr<Unit>> units;
  // Remaining number of Init calls that fail with HwError before streaming is allowed.
  int init_failures = 0;
  // Remaining number of Update calls on a running unit that return 4 instead of taking effect.
  int update_busy = 0;
  double carrier = 1537.1005e6;
  FakeSdrplayCounts counts{};
  // True between LockDeviceApi and UnlockDeviceApi; check_bracket and the lock calls use it to
  // count unbalanced or unbracketed use.
  bool api_locked = false;
  std::vector<FakeSdrplayUpdate> updates;
};

const char* env(const char* name) { return std::getenv(name); }

int env_int(const char* name, int fallback) {
  const char* v = env(name);
  // An empty value counts as unset; a value that does not parse as a number becomes 0 through
  // atoi.
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

unsigned char model_code(const std::string& name) {
  static const std::pair<const char*, unsigned char> MODELS[] = {
      {"RSP1", 1}, {"RSP2", 2}, {"RSPduo", 3}, {"RSPdx", 4},
      {"RSP1B", 6}, {"RSPdxR2", 7}, {"RSP1A", 255}};
  for (const auto& m : MODELS) {
    if (name == m.first) return m.second;
  }
  // A name outside the table is read as a number, so "4" gives 4 and an unrecognised word gives 0.
  return static_cast<unsigned char>(std::atoi(name.c_str()));
}

// Caller holds the lock; only while no unit is selected.
void configure(Fake& f, const char* units) {
  // Every earlier Unit is destroyed here, which is why the caller must ensure none is selected or
  // streaming.
  f.units.clear();
  std::string list = units != nullptr ? units : "";
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(pos, end - pos);
    size_t colon = item.find(':');
    // Items without a colon are skipped; for example "RSPduo:A1,junk,RSP1:B2" yields two units,
    // with codes 3 and 1.
    if (colon != std::string::npos) {
      auto u = std::make_unique<Unit>();
      u->hw = model_code(item.substr(0, colon));
      u->serial = item.substr(colon + 1);
      f.units.push_back(std::move(u));
    }
    pos = end + 1;
  }
  f.init_failures = env_int("FAKE_SDRPLAY_INIT_FAILURES", 0);
  f.update_busy = env_int("FAKE_SDRPLAY_UPDATE_BUSY", 0);
  const char* carrier = env("FAKE_SDRPLAY_CARRIER_HZ");
  f.carrier = carrier != nullptr ? std::atof(carrier) : 1537.1005e6;
  // A reconfigured fake starts with zeroed counters, a cleared update log and the API lock
  // released.
  f.counts = {};
  f.api_locked = false;
  f.updates.clear();
}

Fake& fake() {
  // The lambda runs once, on the first API call, and reads FAKE_SDRPLAY_UNITS and the other knobs
  // at that point.
  static Fake* f = [] {
    auto* made = new Fake;  // never destroyed: stream threads may outlive exit
    configure(*made, env("FAKE_SDRPLAY_UNITS"));
    return made;
  }();
  return *f;
}

// Caller holds the lock. Counts a device-list, select or release call made
// while the application does not hold the API lock.
void check_bracket(Fake& f) {
  if (!f.api_locked) f.counts.unbracketed++;
}

Unit* find_handle(Fake& f, const void* dev) {
  for (auto& u : f.units) {
    if (u.get() == dev) return u.get();
  }
  return nullptr;
}

Unit* find_serial(Fake& f, const char* serial) {
  for (auto& u : f.units) {
    if (serial != nullptr && u->serial == serial) return u.get();
  }
  return nullptr;
}

// The vendor's defaults, as a freshly selected unit has them.
void set_defaults(Unit& u) {
  // Runs on every successful select, so settings written by the application before a release do
  // not carry over to the next selection.
  u.dev = {};
  u.dev.fsFreq.fsHz = 2000000.0;
  u.a = {};
  auto& t = u.a.tunerParams;
  t.bwType = 200;
  t.loMode = 1;
  t.gain.gRdB = 50;
  t.gain.minGr = 20;
  t.rfFreq.rfHz = 200000000.0;
  u.a.ctrlParams.dcOffset.DCenable = 1;
  u.a.ctrlParams.dcOffset.IQenable = 1;
  u.a.ctrlParams.decimation.decimationFactor = 1;
  u.a.ctrlParams.agc.enable = 2;
  u.a.ctrlParams.agc.setPoint_dBfs = -60;
  u.a.rsp2TunerParams.antennaSel = 5;
  // Channel B starts as a copy of channel A, but it is exposed through rxChannelB only for code 3,
  // which the table names RSPduo.
  u.b = u.a;
  u.params.devParams = &u.dev;
  u.params.rxChannelA = &u.a;
  u.params.rxChannelB = u.hw == 3 ? &u.b : nullptr;
}

// Reads what the application wrote into the parameter records. Called only
// from API calls, on the application's thread, as the real API does.
void snapshot(Unit& u) {
  // Channel B's frequency is copied for every model, but the stream reads it only in dual mode or
  // when tuner 2 was selected.
  u.tuning.fs = u.dev.fsFreq.fsHz;
  u.tuning.rf[0] = u.a.tunerParams.rfFreq.rfHz;
  u.tuning.rf[1] = u.b.tunerParams.rfFreq.rfHz;
}

bool in_probe_process() {
  // The command line is a sequence of arguments, each ending in a NUL; the check looks only at the
  // first argument after the program name.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t first_end = all.find('\0');
  if (first_end == std::string::npos) return false;
  size_t second_end = all.find('\0', first_end + 1);
  // If no second NUL is found, substr with npos takes the rest of the string, so a final argument
  // without a terminator still compares correctly.
  return all.substr(first_end + 1, second_end - first_end - 1) == "--sdrplay-probe";
}

void log_search(bool probe) {
  const char* path = env("FAKE_SDRPLAY_LOG");
  if (path == nullptr || *path == '\0') return;
  std::ofstream out(path, std::ios::app);
  out << "search " << getpid() << (probe ? " probe" : " main") << "\n";
}

void misbehave_in_probe() {
  const char* how = env("FAKE_SDRPLAY_PROBE_SEARCH");
  if (how == nullptr) return;
  std::string h = how;
  if (h == "hang") {
    // pause returns after each handled signal, so the loop keeps the process blocked until
    // something kills it.
    for (;;) pause();
  } else if (h == "crash") {
    // Core dumps are turned off and SIGSEGV is reset to its default action, so the raise ends the
    // process at once rather than reaching a handler the application may have installed.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
  } else if (h.rfind("exit:", 0) == 0) {
    _exit(std::atoi(h.c_str() + 5));
  }
}

// Pseudo-Gaussian noise, computed once (sum of four uniforms, sigma ~ 300).
const std::vector<short>& noise_table() {
  static const std::vector<short> table = [] {
    std::vector<short> t(1 << 16);
    uint32_t x = 12345;
    for (auto& v : t) {
      int sum = 0;
      for (int k = 0; k < 4; ++k) {
        x = x * 1664525u + 1013904223u;
        // The shift keeps the top 10 bits of the generator state (0 to 1023), which are then
        // centred on zero.
        sum += static_cast<int>(x >> 22) - 512;  // -512 .. 511
      }
      // Each term has a variance of about 1024²/12 ≈ 87,381, so four together have a standard
      // deviation of about 591; scaling by 300/591 gives the intended sigma of about 300.
      v = static_cast<short>(sum * 300 / 591);
    }
    return t;
  }();
  return table;
}

short to_short(double v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<short>(std::lround(v));
}

// One block of carrier-in-noise at `offset_hz` from the tuned frequency.
void fill(std::vector<short>& xi, std::vector<short>& xq, size_t n, double offset_hz, double rate,
          std::complex<double>& phasor, size_t& noise_pos) {
  const auto& noise = noise_table();
  constexpr double AMPLITUDE = 6000;
  // A carrier outside the Nyquist band is left out rather than aliased; for example, with a
  // carrier at 1537.1005 MHz, a tuning of 1537 MHz and a rate of 2 MHz, the offset is 100.5 kHz
  // and the carrier is shown.
  bool visible = std::fabs(offset_hz) < rate / 2;
  std::complex<double> step = std::polar(1.0, 2 * M_PI * offset_hz / rate);
  xi.resize(n);
  xq.resize(n);
  for (size_t k = 0; k < n; ++k) {
    double i = noise[noise_pos++ & 0xFFFF];
    double q = noise[noise_pos++ & 0xFFFF];
    if (visible) {
      i += AMPLITUDE * phasor.real();
      q += AMPLITUDE * phasor.imag();
      phasor *= step;
    }
    xi[k] = to_short(i);
    xq[k] = to_short(q);
  }
  // Repeated multiplication lets the phasor's magnitude drift, so it is rescaled to 1 after each
  // block; the phase carries over, which keeps the tone continuous from block to block.
  phasor /= std::abs(phasor);
  noise_pos += 7919;  // no repeating pattern between blocks
}

void stream_main(Unit* u, sdrplay_api_CallbackFnsT cbs, void* ctx) {
  Fake& f = fake();
  bool dual;
  int tuner;
  {
    std::lock_guard<std::mutex> lock(f.lock);
    // The mode and tuner are read once; a new selection needs a new Init, which starts a new
    // thread.
    dual = u->mode == 2;
    tuner = u->tuner;
  }
  std::vector<short> xi[2], xq[2];
  std::complex<double> phasor[2] = {1.0, 1.0};
  size_t noise_pos = 0;
  sdrplay_api_StreamCbParamsT params{};
  double produced = 0;
  auto start = std::chrono::steady_clock::now();
  bool first = true;
  while (u->running.load()) {
    // Every 5 ms, samples are produced up to what wall-clock time owes since start, in blocks of
    // at most 1344.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    double owed = 0;
    do {
      // Read per block, so that an update takes effect within one block.
      Tuning t;
      double carrier;
      bool overload;
      {
        std::lock_guard<std::mutex> lock(f.lock);
        t = u->tuning;
        carrier = f.carrier;
        overload = u->overload;
        u->overload = false;
      }
      if (overload && cbs.EventCbFn != nullptr) {
        int event_params = 0;
        cbs.EventCbFn(1, dual ? 1 : tuner, &event_params, ctx);
      }
      // In dual-tuner mode the delivered rate is fixed at 2 MHz, whatever fsHz holds.
      double rate = dual ? 2e6 : t.fs;
      double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      owed = rate * elapsed - produced;
      // For example, at 2 MHz with the stream 0.5 s behind, owed is 1,000,000, which is above
      // 400,000; produced moves forward by 960,000, so only 40,000 samples are delivered (29
      // blocks of 1344 and one of 1024).
      if (owed > rate * 0.2) {  // fell far behind (a slow machine): skip ahead
        produced += owed - rate * 0.02;
        owed = rate * 0.02;
      }
      if (owed < 1) break;
      auto n = static_cast<unsigned>(std::min(owed, 1344.0));
      params.numSamples = n;
      // In dual mode stream A follows tuner A. Otherwise it follows whichever tuner was selected.
      int a_side = dual ? 0 : (tuner == 2 ? 1 : 0);
      fill(xi[0], xq[0], n, carrier - t.rf[a_side], rate, phasor[0], noise_pos);
      cbs.StreamACbFn(xi[0].data(), xq[0].data(), &params, n, first ? 1 : 0, ctx);
      if (dual && cbs.StreamBCbFn != nullptr) {
        // Both channels draw from the same noise_pos, so B's noise samples differ from A's even
        // though both carry the same carrier.
        fill(xi[1], xq[1], n, carrier - t.rf[1], rate, phasor[1], noise_pos);
        cbs.StreamBCbFn(xi[1].data(), xq[1].data(), &params, n, first ? 1 : 0, ctx);
      }
      first = false;
      // firstSampleNum counts samples per channel, so it advances once per block even in dual
      // mode.
      params.firstSampleNum += n;
      produced += n;
      owed -= n;
    } while (owed >= 1 && u->running.load());
  }
}

// Waits for a unit's stream to end; the caller must not hold the lock (the
// stream thread may be inside a callback that calls back into the API).
void join(std::thread& thread) {
  if (thread.joinable()) thread.join();
}

}  // namespace

// Calling fake() here makes the first Open read the environment, before any device call.
FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_Open(void) {
  fake();
  return env_int("FAKE_SDRPLAY_OPEN_ERROR", 0);
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_Close(void) { return 0; }

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_ApiVersion(float* version) {
  if (version == nullptr) return 2;
  const char* v = env("FAKE_SDRPLAY_VERSION");
  *version = v != nullptr ? static_cast<float>(std::atof(v)) : 3.15f;
  return 0;
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_LockDeviceApi(void) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.lock);
  f.counts.locks++;
  // Locking twice without an unlock is counted as unbracketed use, in the same counter as device
  // calls made without the lock.
  if (f.api_locked) f.counts.unbracketed++;
  f.api_locked = true;
  return 0;
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_UnlockDeviceApi(void) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.lock);
  f.counts.unlocks++;
  if (!f.api_locked) f.counts.unbracketed++;
  f.api_locked = false;
  return 0;
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_GetDevices(sdrplay_api_DeviceT* devices,
                                                    unsigned int* count, unsigned int max) {
  bool probe = in_probe_process();
  log_search(probe);
  if (probe) misbehave_in_probe();
  if (devices == nullptr || count == nullptr) return 2;
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.lock);
  check_bracket(f);
  unsigned n = 0;
  for (auto& u : f.units) {
    // Units beyond max are not reported, and count gives only how many were written.
    if (n >= max) break;
    sdrplay_api_DeviceT& d = devices[n++];
    std::memset(&d, 0, sizeof d);
    std::strncpy(d.SerNo, u->serial.c_str(), sizeof d.SerNo - 1);
    d.hwVer = u->hw;
    d.tuner = u->hw == 3 ? 3 : 1;
    d.rspDuoMode = u->hw == 3 ? 1 | 2 | 4 : 0;
    d.valid = 1;
    // The device handle is the Unit's own address; find_handle accepts it back only while that
    // Unit is in the current list.
    d.dev = u.get();
  }
  *count = n;
  return 0;
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_SelectDevice(sdrplay_api_DeviceT* device) {
  if (device == nullptr) return 2;
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.lock);
  check_bracket(f);
  Unit* u = find_handle(f, device->dev);
  if (u == nullptr) return 2;
  // This check comes before the in-use check, so a bad dual-tuner rate returns InvalidParam even
  // for a unit that is already taken.
  if (device->rspDuoMode == 2 && device->rspDuoSampleFreq != 6e6 &&
      device->rspDuoSampleFreq != 8e6) {
    return 2;  // sdrplay_api_InvalidParam: dual tuner runs at 6 or 8 MHz only
  }
  // A second select of a unit that is already selected returns 1 (sdrplay_api_Fail in the name
  // table) and leaves the first selection untouched.
  if (u->selected) return 1;  // in use
  u->selected = true;
  u->tuner = device->tuner;
  u->mode = device->rspDuoMode;
  set_defaults(*u);
  f.counts.selects++;
  return 0;
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_ReleaseDevice(sdrplay_api_DeviceT* device) {
  if (device == nullptr) return 2;
  Fake& f = fake();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(f.lock);
    check_bracket(f);
    Unit* u = find_handle(f, device->dev);
    if (u == nullptr || !u->selected) return 2;
    // Releasing a unit that is still streaming stops its stream as Uninit would, but this
    // increments releases, not uninits.
    if (u->running.exchange(false)) {
      thread = std::move(u->thread);
      f.counts.streaming--;
    }
    u->selected = false;
    f.counts.releases++;
  }
  // The join happens after the lock is released, because the stream thread takes the same lock for
  // every block.
  join(thread);
  return 0;
}

FAKE_EXPORT const char* sdrplay_api_GetErrorString(sdrplay_api_ErrT err) {
  static const char* const NAMES[] = {
      "sdrplay_api_Success",         "sdrplay_api_Fail",
      "sdrplay_api_InvalidParam",    "sdrplay_api_OutOfRange",
      "sdrplay_api_GainUpdateError", "sdrplay_api_RfUpdateError",
      "sdrplay_api_FsUpdateError",   "sdrplay_api_HwError",
      "sdrplay_api_AliasingError",   "sdrplay_api_AlreadyInitialised",
      "sdrplay_api_NotInitialised"};
  // Codes outside the name table give a null pointer, not a placeholder string.
  if (err < 0 || err >= static_cast<int>(std::size(NAMES))) return nullptr;
  return NAMES[err];
}

FAKE_EXPORT sdrplay_api_ErrorInfoT* sdrplay_api_GetLastError(sdrplay_api_DeviceT* device) {
  if (device == nullptr) return nullptr;
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.lock);
  Unit* u = find_handle(f, device->dev);
  // The pointer stays valid until fake_sdrplay_reset rebuilds the unit list; each simulated Init
  // failure overwrites it.
  return u != nullptr ? &u->last_error : nullptr;
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_GetDeviceParams(void* dev,
                                                         sdrplay_api_DeviceParamsT** params) {
  if (params == nullptr) return 2;
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.lock);
  Unit* u = find_handle(f, dev);
  // The returned pointer leads into the unit's dev, a and b records, which the application edits
  // in place; those edits reach the stream only through snapshot in Init or Update.
  if (u == nullptr || !u->selected) return 2;
  *params = &u->params;
  return 0;
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_Init(void* dev, sdrplay_api_CallbackFnsT* callbacks,
                                              void* context) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.lock);
  Unit* u = find_handle(f, dev);
  if (u == nullptr || !u->selected || callbacks == nullptr || callbacks->StreamACbFn == nullptr) {
    return 2;
  }
  // Failed attempts are counted too, so inits includes the failures used up from init_failures.
  f.counts.inits++;
  if (f.init_failures > 0) {
    f.init_failures--;
    std::memset(&u->last_error, 0, sizeof u->last_error);
    std::strcpy(u->last_error.function, "  sdrplay_api_Init ");
    std::strcpy(u->last_error.message, "hardware did not answer\n");
    u->last_error.line = 417;
    return 7;  // sdrplay_api_HwError
  }
  // Return 9 is sdrplay_api_AlreadyInitialised in the name table; no second thread is started.
  if (u->running.load()) return 9;
  snapshot(*u);
  u->running.store(true);
  f.counts.streaming++;
  // The callbacks are copied into the thread, so the caller's structure does not need to outlive
  // this call.
  u->thread = std::thread(stream_main, u, *callbacks, context);
  return 0;
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_Uninit(void* dev) {
  Fake& f = fake();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(f.lock);
    Unit* u = find_handle(f, dev);
    // An unknown handle and a unit that is not streaming both give 10, sdrplay_api_NotInitialised.
    if (u == nullptr || !u->running.exchange(false)) return 10;
    thread = std::move(u->thread);
    f.counts.uninits++;
    f.counts.streaming--;
  }
  join(thread);
  return 0;
}

FAKE_EXPORT sdrplay_api_ErrT sdrplay_api_Update(void* dev, int tuner, unsigned int reason,
                                                unsigned int reason_ext) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.lock);
  Unit* u = find_handle(f, dev);
  if (u == nullptr) return 2;
  f.counts.updates++;
  // Every call is logged here, before the running and busy checks, so the log also holds rejected
  // updates.
  f.updates.push_back({tuner, reason, reason_ext});
  if (!u->running.load()) return 10;
  if (f.update_busy > 0) {
    f.update_busy--;
    return 4;  // sdrplay_api_GainUpdateError: an earlier update is pending
  }
  // The overload acknowledgement comes from the stream thread; everything
  // else from the application's thread, which owns the parameter records.
  if (reason != 0x04000000) snapshot(*u);
  return 0;
}

FAKE_EXPORT void fake_sdrplay_reset(const char* units) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.lock);
  for (auto& u : f.units) {
    // A reset while any unit is selected is ignored without any signal to the caller, which keeps
    // handles and parameter pointers valid.
    if (u->selected) return;
  }
  configure(f, units);
}

FAKE_EXPORT void fake_sdrplay_set_init_failures(int n) {
  std::lock_guard<std::mutex> lock(fake().lock);
  fake().init_failures = n;
}

FAKE_EXPORT void fake_sdrplay_set_update_busy(int n) {
  std::lock_guard<std::mutex> lock(fake().lock);
  fake().update_busy = n;
}

FAKE_EXPORT void fake_sdrplay_set_carrier(double hz) {
  std::lock_guard<std::mutex> lock(fake().lock);
  fake().carrier = hz;
}

FAKE_EXPORT FakeSdrplayCounts fake_sdrplay_counts(void) {
  std::lock_guard<std::mutex> lock(fake().lock);
  return fake().counts;
}

FAKE_EXPORT int fake_sdrplay_updates(FakeSdrplayUpdate* out, int max) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.lock);
  // This returns the total number logged, which may exceed max; only the first max entries are
  // copied.
  int n = static_cast<int>(f.updates.size());
  for (int i = 0; i < n && i < max; ++i) out[i] = f.updates[i];
  return n;
}

FAKE_EXPORT int fake_sdrplay_selection(const char* serial, int* tuner, int* mode) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.lock);
  Unit* u = find_serial(f, serial);
  if (u == nullptr || !u->selected) return 0;
  if (tuner != nullptr) *tuner = u->tuner;
  if (mode != nullptr) *mode = u->mode;
  return 1;
}

FAKE_EXPORT sdrplay_api_DeviceParamsT* fake_sdrplay_params(const char* serial) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.lock);
  Unit* u = find_serial(f, serial);
  // Unlike GetDeviceParams, this does not require the unit to be selected.
  return u != nullptr ? &u->params : nullptr;
}

FAKE_EXPORT void fake_sdrplay_overload(void) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.lock);
  for (auto& u : f.units) {
    // Only streaming units are flagged; each flag produces one event at the stream thread's next
    // block.
    if (u->running.load()) u->overload = true;
  }
}
