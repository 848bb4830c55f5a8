// SDRplay RSP driver (RSP1, RSP1A, RSP1B, RSP2, RSPduo, RSPdx, RSPdx-R2).
// Samples arrive as 16-bit I and Q arrays on the API's stream callback thread
// and become complex floats (÷ 32768) before they reach the sink, with the
// block's input statistics (one LSB = one step of the 16-bit values). Rates 2 to
// 10.66 MS/s at zero IF; an RSPduo in dual-tuner mode gives 2 MS/s per tuner
// (low IF 1620 kHz, ADC at 6 MHz) with both tuners sharing one opened unit.
// Gain: an LNA state per model plus an IF gain reduction of 20 to 59 dB.
// Quirks: the API works through a vendor service that can hang, so every
// search and open passes the probe first; parameter updates are refused
// (4, 5, 6) while an earlier one is pending and are then tried again.

#include "devices/sdrplay.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "devices/registry.h"
#include "devices/sdrplay_probe.h"
#include "platform/platform.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orbivane {
namespace sdrplay {
namespace {

// Shown whenever no library could be found or the only failures were bare names the system loader
// could not resolve; load_once() replaces it with a loader message only for a candidate given as
// an absolute path.
const char* const NOT_INSTALLED =
    "SDRplay API not installed (https://www.sdrplay.com ▸ Downloads ▸ API 3.x)";

// Maps each API entry point's exported name to its slot in Api. Only GetLastError is marked
// Optional, which is why last_error_detail() tests it for null before calling. The table is
// heap-allocated once and never freed.
const EntryTable<Api>& entries() {
  using N = Need;
  static const auto* table = new EntryTable<Api>{
      {"sdrplay_api_Open", N::Required, &Api::Open},
      {"sdrplay_api_ApiVersion", N::Required, &Api::ApiVersion},
      {"sdrplay_api_LockDeviceApi", N::Required, &Api::LockDeviceApi},
      {"sdrplay_api_UnlockDeviceApi", N::Required, &Api::UnlockDeviceApi},
      {"sdrplay_api_GetDevices", N::Required, &Api::GetDevices},
      {"sdrplay_api_SelectDevice", N::Required, &Api::SelectDevice},
      {"sdrplay_api_ReleaseDevice", N::Required, &Api::ReleaseDevice},
      {"sdrplay_api_GetErrorString", N::Required, &Api::GetErrorString},
      {"sdrplay_api_GetDeviceParams", N::Required, &Api::GetDeviceParams},
      {"sdrplay_api_Init", N::Required, &Api::Init},
      {"sdrplay_api_Uninit", N::Required, &Api::Uninit},
      {"sdrplay_api_Update", N::Required, &Api::Update},
      {"sdrplay_api_GetLastError", N::Optional, &Api::GetLastError},
  };
  return *table;
}

// Searches the places the vendor's installer uses (see platform.h) rather
// than the driver library folders; decided once, see load_api().
ApiLoad load_once() {
  // Starts with no api pointer and an empty error; each early return below fills in error and
  // leaves api unset.
  ApiLoad out;
  LoadResult loaded = load_first(platform::sdrplay_lib_candidates());
  if (!loaded.library) {
    // A bare name that the system loader cannot find means "not installed";
    // only a library that is there but will not load has a message to show.
    out.error = NOT_INSTALLED;
    // Every failed candidate with an absolute path overwrites the message, so the last such
    // failure in candidate order is the one shown.
    for (const LoadFailure& failure : loaded.failures) {
      if (std::filesystem::path(failure.candidate).is_absolute()) {
        out.error = fmt::format("SDRplay API: {}", failure.message);
      }
    }
    return out;
  }
  Library library = *loaded.library;

  // On any resolve failure the library is closed again before returning, as are the failures after
  // Open and the version check below.
  Resolved<Api> resolved = resolve_entries(library, "SDRplay API", entries());
  if (!resolved.api) {
    out.error = resolved.error;
    library.close();
    return out;
  }
  auto api = std::make_unique<Api>(std::move(*resolved.api));
  api->path = loaded.path;
  // Open runs before the version check, so an unreachable vendor service is reported as an open
  // failure even for an old API.
  int32_t r = api->Open();
  if (r != 0) {
    out.error = fmt::format(
        "SDRplay API: open failed – {} (is the SDRplay API service running?)", api->err(r));
    library.close();
    return out;
  }
  float version = 0;
  api->ApiVersion(&version);
  api->version = version;
  fmt::print(stderr, "SDRplay API {:.2f} loaded from {}\n", version, loaded.path);
  // Written as a negated comparison so a version that is not a number is also rejected.
  if (!(version >= 3.069f)) {
    out.error = fmt::format(
        "SDRplay API {:.2f} is too old – please install API 3.x (3.07 or newer)", version);
    library.close();
    return out;
  }
  // Releasing the unique_ptr leaves the Api never deleted, matching the never-destroyed ApiLoad in
  // load_api().
  out.api = api.release();  // kept for the life of the process
  return out;
}

}  // namespace

// Formats a result code for messages: "<text> (<code>)" when the API has text for it, otherwise
// "error <code>".
std::string Api::err(int32_t code) const {
  const char* text = GetErrorString != nullptr ? GetErrorString(code) : nullptr;
  if (text == nullptr) return fmt::format("error {}", code);
  return fmt::format("{} ({})", text, code);
}

// The function-local static runs load_once() only once, even with concurrent callers; a failed
// load is cached as well and is not retried while the process runs.
const ApiLoad& load_api() {
  // Never destroyed: vendor threads may still use the table while the
  // process exits.
  static const ApiLoad* load = new ApiLoad(load_once());
  return *load;
}

// Lists attached units into a zeroed array of at most MAX_DEVICES entries while holding the API's
// device lock. Returns nothing when GetDevices fails and an empty vector when it finds none.
std::optional<std::vector<DeviceT>> devices(const Api& api) {
  constexpr uint32_t MAX_DEVICES = 16;
  std::vector<DeviceT> found(MAX_DEVICES);
  for (DeviceT& d : found) std::memset(&d, 0, sizeof d);
  uint32_t count = 0;
  api.LockDeviceApi();
  int32_t r = api.GetDevices(found.data(), &count, MAX_DEVICES);
  api.UnlockDeviceApi();
  if (r != 0) {
    fmt::print(stderr, "SDRplay GetDevices: {}\n", api.err(r));
    return std::nullopt;
  }
  // The reported count is clamped to the array size before resizing, so a count above 16 still
  // yields only the 16 filled entries.
  found.resize(std::min(count, MAX_DEVICES));
  return found;
}

// Display name and number of LNA states for a hardware version; gain_steps() and apply() read the
// count. An unknown version gets "RSP" with 10 states.
Model model(uint8_t hw_ver) {
  switch (hw_ver) {
    case HW_RSP1: return {"RSP1", 4};
    case HW_RSP2: return {"RSP2", 9};
    case HW_RSPDUO: return {"RSPduo", 10};
    case HW_RSPDX: return {"RSPdx", 27};
    case HW_RSP1B: return {"RSP1B", 10};
    case HW_RSPDX_R2: return {"RSPdx-R2", 27};
    case HW_RSP1A: return {"RSP1A", 10};
    default: return {"RSP", 10};
  }
}

std::string trimmed_text(const char* chars, size_t capacity) {
  return std::string(trimmed(vendor_text(chars, capacity), Blanks::Ascii));
}

std::string serial(const DeviceT& device) { return trimmed_text(device.SerNo, sizeof device.SerNo); }

// Splits an id into serial and tuner choice. Examples: "ABC:T2" gives serial "ABC", tuner 2;
// "ABC:D2" gives dual, side 1, tuner 2, serial "ABC"; "ABC:XY" or "ABC:X" keeps the whole id as
// the serial.
IdChoice split_id(const std::string& id) {
  IdChoice choice;
  choice.serial = id;
  size_t colon = id.rfind(':');
  if (colon == std::string::npos || id.size() - colon - 1 != 2) return choice;
  std::string suffix = id.substr(colon + 1);
  if (suffix == "T2") {
    choice.tuner = 2;
  } else if (suffix == "D1" || suffix == "D2") {
    choice.dual = true;
    choice.side = suffix == "D1" ? 0 : 1;
    choice.tuner = choice.side + 1;
  } else {
    return choice;
  }
  choice.serial = id.substr(0, colon);
  return choice;
}

// Clamps a rate into the supported range: 1.5e6 gives 2e6, 12e6 gives 10.66e6, and 7.2e6 passes
// unchanged.
double limit_rate(double rate) {
  constexpr double LOWEST = 2'000'000, HIGHEST = 10'660'000;
  if (!(rate >= LOWEST)) return LOWEST;  // also a rate that is not a number
  return std::min(rate, HIGHEST);
}

int32_t bandwidth_khz(double rate) {
  if (rate >= 8'500'000) return 8000;
  if (rate >= 7'500'000) return 7000;
  if (rate >= 6'500'000) return 6000;
  if (rate >= 5'500'000) return 5000;
  if (rate >= 2'000'000) return 1536;
  return 600;
}

}  // namespace sdrplay

namespace {
using namespace sdrplay;

// One sink slot of a callback context. deliver() holds the buffer lock while
// it takes the sink lock and runs the sink (which takes the ring's lock):
// buffer, then sink, then ring, never another order.
struct Slot {
  // Guards buffer across the whole conversion and sink call; in single mode both stream callbacks
  // map to slot 0, so this lock keeps their blocks from mixing.
  std::mutex buffer_lock;
  // Reused for every block; clear() keeps its capacity, so allocation happens only when a block is
  // larger than any before.
  std::vector<Sample> buffer;
  std::mutex sink_lock;
  // Empty when the slot has no consumer; deliver() then converts the block and drops it.
  Sink sink;
};

// The context handed to sdrplay_api_Init; stays at one address for as long
// as the API may call back with it.
struct Ctx {
  // Reserves 4096 samples per slot up front so typical blocks need no allocation on the vendor's
  // callback thread.
  Ctx(const Api* api_, void* handle_, bool dual_) : api(api_), handle(handle_), dual(dual_) {
    for (Slot& s : slots) s.buffer.reserve(4096);
  }
  void set_sink(int slot, Sink sink) {
    std::lock_guard<std::mutex> lock(slots[slot].sink_lock);
    slots[slot].sink = std::move(sink);
  }
  bool has_sink(int slot) {
    std::lock_guard<std::mutex> lock(slots[slot].sink_lock);
    return static_cast<bool>(slots[slot].sink);
  }

  const Api* api;
  // Indexed by side 0 or 1; callers must pass only those values.
  Slot slots[2];
  void* handle;
  bool dual;  // stream A feeds slot 0 and stream B slot 1; else both feed slot 0
};

// Converts one block to complex floats and hands it to the slot's sink with its input statistics.
// The sink receives a pointer into buffer that is valid only for the call, while buffer_lock is
// held.
void deliver(const int16_t* xi, const int16_t* xq, uint32_t n, void* context, int side) noexcept {
  if (xi == nullptr || xq == nullptr || context == nullptr) return;
  auto* ctx = static_cast<Ctx*>(context);
  Slot& slot = ctx->slots[ctx->dual ? side : 0];
  try {
    std::lock_guard<std::mutex> buffer_lock(slot.buffer_lock);
    slot.buffer.clear();
    slot.buffer.reserve(n);
    constexpr float SCALE = 1.0f / 32768.0f;
    // Each 16-bit value is scaled by 1/32768, so -32768 maps to -1.0 and 32767 to just under 1.0.
    for (uint32_t k = 0; k < n; ++k) slot.buffer.emplace_back(xi[k] * SCALE, xq[k] * SCALE);
    const InputStats stats = count_s16(xi, xq, n);
    std::lock_guard<std::mutex> sink_lock(slot.sink_lock);
    if (slot.sink) slot.sink(slot.buffer.data(), slot.buffer.size(), stats);
  } catch (...) {
    // Nothing may escape into the vendor's thread; the block is lost.
  }
}

void stream_a(int16_t* xi, int16_t* xq, void*, uint32_t n, uint32_t, void* context) {
  deliver(xi, xq, n, context, 0);
}
void stream_b(int16_t* xi, int16_t* xq, void*, uint32_t n, uint32_t, void* context) {
  deliver(xi, xq, n, context, 1);
}
// Only power-overload changes are handled: each one is acknowledged on the tuner that raised it;
// every other event is ignored.
void event(int32_t event_id, int32_t tuner, void*, void* context) {
  constexpr int32_t POWER_OVERLOAD_CHANGE = 1;
  if (event_id != POWER_OVERLOAD_CHANGE || context == nullptr) return;
  auto* ctx = static_cast<Ctx*>(context);
  ctx->api->Update(ctx->handle, tuner, UPDATE_OVERLOAD_ACK, 0);
}

// Static so the table Init receives keeps one address for every later Init call.
CallbackFnsT* callbacks() {
  static CallbackFnsT fns{stream_a, stream_b, event};
  return &fns;
}

// One RSPduo in dual-tuner mode, shared by the two sides that use it.
struct DuoHub {
  // Key under which the hub sits in the registry; release_side() uses it to find and erase the
  // entry.
  std::string serial;
  const Api* api = nullptr;
  // Guards device, whose dev handle every Init, Update and Uninit on this unit uses.
  std::mutex device_lock;
  DeviceT device{};
  DeviceParamsT* params = nullptr;
  // Shared by both sides; created once in open_dual() and destroyed only after the unit is
  // released.
  std::unique_ptr<Ctx> context;
  std::mutex users_lock;
  // Number of SdrPlay objects holding this hub; open_dual() increments it and release_side()
  // decrements it.
  int users = 0;
  std::mutex init_lock;
  // True between a successful Init and the matching Uninit; guarded by init_lock.
  bool initialised = false;
};

// Maps an RSPduo serial to its shared hub. Its lock is held through all of open_dual() and
// release_side(), so a lookup-or-create cannot interleave with a last release.
struct HubRegistry {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<DuoHub>> hubs;
};

HubRegistry& hub_registry() {
  static HubRegistry* registry = new HubRegistry;  // never destroyed, like the API
  return *registry;
}

// Takes the API's device lock around selection, as devices() does around listing.
int32_t select_device(const Api& api, DeviceT& device) {
  api.LockDeviceApi();
  int32_t r = api.SelectDevice(&device);
  api.UnlockDeviceApi();
  return r;
}

void release_device(const Api& api, DeviceT& device) {
  api.LockDeviceApi();
  api.ReleaseDevice(&device);
  api.UnlockDeviceApi();
}

// Starting values for a freshly selected channel: given IF, 100 MHz, AGC off, DC and IQ correction
// on, no decimation. minGr 20 matches the lowest gain reduction apply() allows.
void init_channel(RxChannelParamsT& ch, int32_t if_khz) {
  ch.tunerParams.ifType = if_khz;
  ch.tunerParams.loMode = 1;
  ch.tunerParams.gain.minGr = 20;
  ch.tunerParams.rfFreq.rfHz = 100'000'000;
  ch.ctrlParams.agc.enable = 0;
  ch.ctrlParams.dcOffset.DCenable = 1;
  ch.ctrlParams.dcOffset.IQenable = 1;
  ch.ctrlParams.decimation.enable = 0;
  ch.ctrlParams.decimation.decimationFactor = 1;
}

class SdrPlay final : public SdrDevice {
 public:
  // A unit in single-tuner mode, selected and with its parameters.
  SdrPlay(std::string name, const Api* api, const DeviceT& device, DeviceParamsT* params,
          int tuner)
      : name_(std::move(name)),
        api_(api),
        device_(device),
        params_(params),
        tuner_(tuner),
        model_(device.hwVer) {}

  // One side of an RSPduo in dual-tuner mode.
  SdrPlay(std::string name, const Api* api, std::shared_ptr<DuoHub> hub, int side)
      : name_(std::move(name)),
        api_(api),
        params_(hub->params),
        rate_(2'000'000),
        hub_(std::move(hub)),
        side_(side),
        tuner_(side + 1),
        model_(HW_RSPDUO) {}

  // Stops first so no callback can reach the context while the unit is being released.
  ~SdrPlay() override {
    stop();
    if (hub_) {
      release_side();
    } else {
      std::lock_guard<std::mutex> lock(device_lock_);
      release_device(*api_, device_);
    }
  }

  DeviceKind kind() const override { return DeviceKind::SdrPlay; }
  std::string name() const override { return name_; }
  double sample_rate() const override { return rate_; }
  // The list tops out at 10 MS/s, below the 10.66 MS/s cap in limit_rate(). A dual-tuner side
  // offers only its fixed 2 MS/s.
  std::vector<double> sample_rates() const override {
    if (hub_) return {2'000'000};
    return {10'000'000, 8'000'000, 6'000'000, 5'000'000, 4'000'000, 3'000'000, 2'400'000, 2'000'000};
  }
  std::pair<double, double> freq_range() const override {
    return {model_ == HW_RSP1 ? 10'000 : 1'000, 2'000'000'000};
  }
  bool has_dc_spike() const override { return true; }
  double settle_seconds() const override { return 0.02; }
  // One label per LNA state: an RSP2 gives "LNA 0" through "LNA 8".
  std::vector<std::string> gain_steps() const override {
    std::vector<std::string> steps;
    for (int i = 0; i < model(model_).gain_steps; ++i) steps.push_back(fmt::format("LNA {}", i));
    return steps;
  }

  // A dual-tuner side ignores the request because the hub fixes its rate. Otherwise it works only
  // while stopped: for 7.2e6 the parameter block gets fsHz 7.2e6 and bandwidth 7000, and no
  // update() is sent.
  MaybeError set_sample_rate(double rate) override {
    if (hub_) return std::nullopt;
    if (streaming_) return std::string("SDRplay: stop the receiver before changing the sample rate");
    double limited = limit_rate(rate);
    if (params_->devParams != nullptr) params_->devParams->fsFreq.fsHz = limited;
    channel()->tunerParams.bwType = bandwidth_khz(limited);
    rate_ = limited;
    return std::nullopt;
  }

  // While stopped, update() returns at once and the frequency stays in the parameter block for the
  // next start. Always returns true, whatever the API answers.
  bool tune(double centre_hz) override {
    channel()->tunerParams.rfFreq.rfHz = centre_hz;
    update(UPDATE_FREQUENCY, 0);
    return true;
  }

  void apply(const DeviceSettings& s) override {
    RxChannelParamsT& ch = *channel();
    // Clamped to the model's states: an RSP1 (4 states) asked for state 7 gets 3.
    ch.tunerParams.gain.LNAstate =
        static_cast<uint8_t>(std::clamp(s.lna_state, 0, model(model_).gain_steps - 1));
    ch.tunerParams.gain.gRdB = std::clamp(s.if_gain_reduction, 20, 59);
    ch.ctrlParams.agc.enable = s.agc ? 2 : 0;
    ch.ctrlParams.agc.setPoint_dBfs = -30;
    DevParamsT* dev = params_->devParams;
    if (dev != nullptr) dev->ppm = static_cast<double>(s.ppm);
    uint8_t bias = s.bias_tee ? 1 : 0;
    // The gain update goes first in every branch; the model-specific bias, port and antenna update
    // follows.
    switch (model_) {
      case HW_RSP2:
        ch.rsp2TunerParams.biasTEnable = bias;
        ch.rsp2TunerParams.amPortSel = s.antenna > 1 ? 1 : 0;
        // Antenna 0 or 1 selects antennaSel 5 or 6 with amPortSel 0; antenna 2 and above keeps
        // antennaSel 5 and sets amPortSel 1.
        ch.rsp2TunerParams.antennaSel = s.antenna <= 1 ? 5 + s.antenna : 5;
        update(UPDATE_GAIN_AND_AGC, 0);
        update(UPDATE_RSP2_BIAS_PORT_ANTENNA, 0);
        break;
      case HW_RSPDUO:
        ch.rspDuoTunerParams.biasTEnable = bias;
        ch.rspDuoTunerParams.tuner1AmPortSel = s.antenna != 0 ? 1 : 0;
        update(UPDATE_GAIN_AND_AGC, 0);
        // Tuner 1 also pushes the AM port choice; tuner 2 pushes only its bias-T.
        update(tuner_ == 2 ? UPDATE_DUO_BIAS_T : UPDATE_DUO_BIAS_T | UPDATE_DUO_AM_PORT, 0);
        break;
      case HW_RSP1A:
      case HW_RSP1B:
        ch.rsp1aTunerParams.biasTEnable = bias;
        update(UPDATE_GAIN_AND_AGC, 0);
        update(UPDATE_RSP1A_BIAS_T, 0);
        break;
      case HW_RSPDX:
      case HW_RSPDX_R2:
        if (dev != nullptr) {
          dev->rspDxParams.biasTEnable = bias;
          dev->rspDxParams.antennaSel = std::min<int32_t>(s.antenna, 2);
        }
        update(UPDATE_GAIN_AND_AGC, 0);
        // These models keep bias-T and antenna in devParams, so the change goes through the
        // extended reason, with the antenna clamped to at most 2.
        update(0, UPDATE_EXT_DX_BIAS_ANTENNA);
        break;
      default:
        update(UPDATE_GAIN_AND_AGC, 0);
        break;
    }
  }

  MaybeError start(Sink sink) override {
    return hub_ ? start_dual(std::move(sink)) : start_single(std::move(sink));
  }

  // A dual-tuner side removes its own sink first and uninitialises only when neither side still
  // has one, so the other side keeps streaming. Single mode frees the context only after Uninit
  // has returned.
  void stop() override {
    if (hub_) {
      hub_->context->set_sink(side_, nullptr);
      std::lock_guard<std::mutex> lock(hub_->init_lock);
      if (hub_->initialised && !hub_->context->has_sink(0) && !hub_->context->has_sink(1)) {
        api_->Uninit(hub_handle());
        hub_->initialised = false;
      }
    } else if (streaming_) {
      {
        std::lock_guard<std::mutex> lock(device_lock_);
        api_->Uninit(device_.dev);
      }
      context_.reset();
    }
    streaming_ = false;
  }

 private:
  // A dual-tuner side uses channel A or B by side; single mode uses B for tuner 2 when it exists,
  // else A.
  RxChannelParamsT* channel() const {
    if (hub_) return side_ == 0 ? params_->rxChannelA : params_->rxChannelB;
    return tuner_ == 2 && params_->rxChannelB != nullptr ? params_->rxChannelB : params_->rxChannelA;
  }

  void* handle() {
    if (hub_) return hub_handle();
    std::lock_guard<std::mutex> lock(device_lock_);
    return device_.dev;
  }
  // Reads the shared handle under the hub's device lock; its callers may hold init_lock, which is
  // always taken before device_lock.
  void* hub_handle() {
    std::lock_guard<std::mutex> lock(hub_->device_lock);
    return hub_->device.dev;
  }

  // Pushes changed parameters to a running stream, trying again while the
  // API reports an earlier update as still pending.
  void update(uint32_t reason, uint32_t reason_ext) {
    // Updates go out only while the unit is running: the hub's initialised flag for a dual-tuner
    // side, streaming_ otherwise.
    if (hub_) {
      std::lock_guard<std::mutex> lock(hub_->init_lock);
      if (!hub_->initialised) return;
    } else if (!streaming_) {
      return;
    }
    constexpr int TRIES = 20;
    for (int i = 0; i < TRIES; ++i) {
      int32_t r = api_->Update(handle(), tuner_, reason, reason_ext);
      // Any result other than the three pending-update codes ends the loop, whether success or a
      // different error, and is not reported. Up to 20 tries with 2 ms between them waits at most
      // about 38 ms.
      if (r != ERR_GAIN_UPDATE && r != ERR_RF_UPDATE && r != ERR_FS_UPDATE) return;
      if (i + 1 < TRIES) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Restarts if already running. The context is built with its sink before Init and stored only on
  // success; three attempts are made, 600 ms apart.
  MaybeError start_single(Sink sink) {
    if (streaming_) stop();
    auto ctx = std::make_unique<Ctx>(api_, handle(), false);
    ctx->set_sink(0, std::move(sink));
    int32_t r = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
      r = api_->Init(handle(), callbacks(), ctx.get());
      if (r == 0) {
        context_ = std::move(ctx);
        streaming_ = true;
        return std::nullopt;
      }
      if (attempt < 3) {
        fmt::print(stderr, "SDRplay: start failed ({}) – trying again ({})\n", api_->err(r),
                   attempt + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
      }
    }
    // No Init succeeded, so the API has no callback pointing at this context and it can be freed.
    ctx.reset();
    return fmt::format("SDRplay: start failed – {}{}", api_->err(r), last_error_detail());
  }

  // Adds the API's last-error text when that optional entry exists, as " [API: message –
  // function:line]"; returns empty when both fields are empty.
  std::string last_error_detail() {
    if (api_->GetLastError == nullptr) return {};
    std::lock_guard<std::mutex> lock(device_lock_);
    const ErrorInfoT* info = api_->GetLastError(&device_);
    if (info == nullptr) return {};
    std::string message = trimmed_text(info->message, sizeof info->message);
    std::string function = trimmed_text(info->function, sizeof info->function);
    if (message.empty() && function.empty()) return {};
    return fmt::format(" [API: {} – {}:{}]", message, function, info->line);
  }

  // The sink is installed before Init so the first blocks reach it. When the other side has
  // already initialised the unit, this side only marks itself streaming.
  MaybeError start_dual(Sink sink) {
    hub_->context->set_sink(side_, std::move(sink));
    std::lock_guard<std::mutex> lock(hub_->init_lock);
    if (hub_->initialised) {
      streaming_ = true;
      return std::nullopt;
    }
    int32_t r = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
      r = api_->Init(hub_handle(), callbacks(), hub_->context.get());
      if (r == 0) {
        hub_->initialised = true;
        streaming_ = true;
        return std::nullopt;
      }
      if (attempt < 3) {
        fmt::print(stderr, "SDRplay RSPduo: start failed ({}) – trying again ({})\n",
                   api_->err(r), attempt + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
      }
    }
    // No attempt succeeded, so this side withdraws its sink and leaves the hub uninitialised.
    hub_->context->set_sink(side_, nullptr);
    return fmt::format("SDRplay RSPduo (dual tuner): start failed – {}", api_->err(r));
  }

  // The last side to go uninitialises and releases the unit.
  void release_side() {
    HubRegistry& registry = hub_registry();
    std::lock_guard<std::mutex> registry_lock(registry.lock);
    bool last = false;
    {
      std::lock_guard<std::mutex> lock(hub_->users_lock);
      if (hub_->users > 0) --hub_->users;
      last = hub_->users == 0;
    }
    if (!last) return;
    auto it = registry.hubs.find(hub_->serial);
    // The entry is erased only when it still points to this hub, so a newer hub for the same
    // serial is left alone.
    if (it != registry.hubs.end() && it->second == hub_) registry.hubs.erase(it);
    {
      std::lock_guard<std::mutex> lock(hub_->init_lock);
      if (hub_->initialised) {
        api_->Uninit(hub_handle());
        hub_->initialised = false;
      }
    }
    {
      std::lock_guard<std::mutex> lock(hub_->device_lock);
      release_device(*api_, hub_->device);
    }
    // Freed last, after Uninit and release, so no callback can still receive it.
    hub_->context.reset();
  }

  std::string name_;
  const Api* api_;
  std::mutex device_lock_;
  DeviceT device_{};
  DeviceParamsT* params_;
  // Stays 0 for a single unit until open_single() sets 6 MS/s through set_sample_rate().
  double rate_ = 0;
  // Single mode only; a dual-tuner side uses the hub's context instead.
  std::unique_ptr<Ctx> context_;
  std::shared_ptr<DuoHub> hub_;
  int side_ = 0;
  int tuner_ = 1;
  bool streaming_ = false;
  uint8_t model_;
};

OpenResult fail(std::string text) { return {nullptr, std::move(text)}; }

// Opens one unit. A serial that matches no listed unit, or an empty one, falls back to the first
// unit found.
OpenResult open_single(const Api& api, const IdChoice& choice) {
  auto found = devices(api);
  if (!found || found->empty()) {
    return fail("SDRplay: no RSP found (connected? in use by another program?)");
  }
  DeviceT device = found->front();
  if (!choice.serial.empty()) {
    for (const DeviceT& d : *found) {
      if (serial(d) == choice.serial) {
        device = d;
        break;
      }
    }
  }
  // An RSPduo gets its tuner and mode set on the DeviceT before selection; for every other model
  // the tuner stays 1.
  bool duo = device.hwVer == HW_RSPDUO;
  if (duo) {
    device.tuner = choice.tuner;
    device.rspDuoMode = 1;
  }
  int tuner = duo ? choice.tuner : 1;
  Model m = model(device.hwVer);
  int32_t r = select_device(api, device);
  if (r != 0) {
    return fail(fmt::format("SDRplay {}: open failed – {} – in use by another program?", m.text,
                            api.err(r)));
  }
  DeviceParamsT* params = nullptr;
  r = api.GetDeviceParams(device.dev, &params);
  // Channel A is required; channel B may be missing, and channel() then falls back to A.
  if (r != 0 || params == nullptr || params->rxChannelA == nullptr) {
    release_device(api, device);
    return fail(fmt::format("SDRplay: no device parameters – {}", api.err(r)));
  }
  std::string sn = serial(device);
  std::string name = duo ? fmt::format("SDRplay RSPduo · SN {} · Tuner {}", sn, tuner)
                         : fmt::format("SDRplay {} · SN {}", m.text, sn);
  RxChannelParamsT* ch =
      tuner == 2 && params->rxChannelB != nullptr ? params->rxChannelB : params->rxChannelA;
  // Only the chosen channel is initialised, with IF 0, matching the zero-IF rates in
  // sample_rates().
  init_channel(*ch, 0);
  auto unit = std::make_unique<SdrPlay>(std::move(name), &api, device, params, tuner);
  // The unit is not streaming yet, so this sets 6 MS/s and a 6000 kHz bandwidth.
  if (auto error = unit->set_sample_rate(6'000'000)) return fail(*error);
  return {std::move(unit), {}};
}

// Opens one side of an RSPduo in dual-tuner mode. The first side selects the unit and builds the
// hub; a later side joins it and increments users.
OpenResult open_dual(const Api& api, const IdChoice& choice) {
  HubRegistry& registry = hub_registry();
  std::lock_guard<std::mutex> registry_lock(registry.lock);
  std::shared_ptr<DuoHub> hub;
  auto it = registry.hubs.find(choice.serial);
  if (it != registry.hubs.end()) {
    hub = it->second;
    std::lock_guard<std::mutex> lock(hub->users_lock);
    ++hub->users;
  } else {
    auto found = devices(api);
    // Points into found, which lives until the end of this branch, so the copy below is made while
    // it is still valid.
    const DeviceT* match = nullptr;
    if (found) {
      for (const DeviceT& d : *found) {
        if (d.hwVer == HW_RSPDUO && serial(d) == choice.serial) {
          match = &d;
          break;
        }
      }
    }
    if (match == nullptr) {
      return fail("SDRplay: RSPduo not found (connected? in use by another program?)");
    }
    DeviceT device = *match;
    // Tuner, mode and sample frequency are set on the DeviceT before selection so the unit is
    // selected in dual-tuner mode.
    device.tuner = 3;
    device.rspDuoMode = 2;
    device.rspDuoSampleFreq = 6'000'000;
    int32_t r = select_device(api, device);
    if (r != 0) {
      return fail(fmt::format(
          "SDRplay RSPduo (dual tuner): open failed – {} – in use by another program?", api.err(r)));
    }
    DeviceParamsT* params = nullptr;
    r = api.GetDeviceParams(device.dev, &params);
    if (r != 0 || params == nullptr || params->rxChannelA == nullptr ||
        params->rxChannelB == nullptr) {
      release_device(api, device);
      return fail(fmt::format("SDRplay RSPduo: no dual tuner parameters – {}", api.err(r)));
    }
    if (params->devParams != nullptr) params->devParams->fsFreq.fsHz = 6'000'000;
    for (RxChannelParamsT* ch : {params->rxChannelA, params->rxChannelB}) {
      // Set before init_channel(), which leaves the bandwidth as it is.
      ch->tunerParams.bwType = 1536;
      init_channel(*ch, 1620);
    }
    hub = std::make_shared<DuoHub>();
    hub->serial = choice.serial;
    hub->api = &api;
    hub->device = device;
    hub->params = params;
    hub->context = std::make_unique<Ctx>(&api, device.dev, true);
    // Counts the side being opened now; the hub is registered only after selection and parameters
    // have succeeded.
    hub->users = 1;
    fmt::print(stderr, "SDRplay RSPduo {}: dual tuner mode, 2 × {} MS/s\n", choice.serial, 2);
    registry.hubs[choice.serial] = hub;
  }
  std::string name =
      fmt::format("SDRplay RSPduo · SN {} · Dual-Tuner {}", choice.serial, choice.side + 1);
  return {std::make_unique<SdrPlay>(std::move(name), &api, std::move(hub), choice.side), {}};
}

}  // namespace

// Returns no entries when sdrplay_checked() reports anything or the API cannot load. An RSPduo is
// listed twice, as "SN" and "SN:T2"; dual-tuner ids are never listed here.
std::vector<DeviceInfo> sdrplay_infos() {
  if (sdrplay_checked()) return {};
  const sdrplay::ApiLoad& load = load_api();
  if (load.api == nullptr) return {};
  auto found = devices(*load.api);
  if (!found) return {};
  std::vector<DeviceInfo> out;
  auto add = [&out](std::string id, const std::string& model_text, const std::string& sn) {
    out.push_back({std::move(id), fmt::format("SDRplay {} · SN {}", model_text, sn),
                   DeviceKind::SdrPlay});
  };
  for (const DeviceT& d : *found) {
    std::string sn = serial(d);
    if (d.hwVer == HW_RSPDUO) {
      add(sn, "RSPduo · Tuner 1", sn);
      add(sn + ":T2", "RSPduo · Tuner 2", sn);
    } else {
      add(sn, model(d.hwVer).text, sn);
    }
  }
  return out;
}

OpenResult open_sdrplay(const std::string& id) {
  if (auto error = sdrplay_checked()) return fail(*error);
  const sdrplay::ApiLoad& load = load_api();
  if (load.api == nullptr) return fail(load.error);
  IdChoice choice = split_id(id);
  // Only ids ending in ":D1" or ":D2" open in dual-tuner mode; every other id opens one tuner.
  return choice.dual ? open_dual(*load.api, choice) : open_single(*load.api, choice);
}

}  // namespace orbivane
