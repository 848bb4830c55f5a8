// The receiver interface shared by every driver, and the registry that lists
// and opens receivers. Nothing here touches hardware; vendor calls live in
// the per-family driver files.
#pragma once

#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orbivane {

enum class DeviceKind : uint8_t { RtlSdr = 0, Airspy = 1, SdrPlay = 2, RtlTcp = 3, Soapy = 4 };

// "RtlSdr", "Airspy", "SdrPlay", "RtlTcp", "SoapySdr": the family as printed
// by --list.
const char* kind_name(DeviceKind kind);
// "RTL-SDR", "Airspy R2/Mini", "SDRplay RSP", "rtl_tcp", "SoapySDR": the key
// of the settings' gains.
const char* family_label(DeviceKind kind);

struct DeviceInfo {
  std::string id;     // persistent key, stored in the settings as "device"
  std::string label;  // display name
  DeviceKind kind = DeviceKind::RtlSdr;
  bool operator==(const DeviceInfo& o) const {
    return id == o.id && label == o.label && kind == o.kind;
  }
};

struct DeviceSettings {
  int32_t gain = 0;
  int32_t lna_state = 0;
  int32_t if_gain_reduction = 40;
  int32_t ppm = 0;
  int32_t settle_ms = 6;
  uint8_t antenna = 0;
  uint8_t direct_sampling = 0;
  bool agc = false;
  bool bias_tee = false;
  bool packing = false;
};

using Sample = std::complex<float>;
// Takes a contiguous run of samples; called from a driver's reading thread or
// the vendor library's callback thread.
using Sink = std::function<void(const Sample* samples, size_t count)>;
// A failure text for the user, or nothing on success.
using MaybeError = std::optional<std::string>;

class SdrDevice {
 public:
  virtual ~SdrDevice() = default;
  virtual DeviceKind kind() const = 0;
  virtual std::string name() const = 0;
  virtual double sample_rate() const = 0;
  virtual std::vector<double> sample_rates() const = 0;
  virtual std::pair<double, double> freq_range() const = 0;
  virtual bool has_dc_spike() const = 0;
  virtual double settle_seconds() const = 0;
  virtual std::vector<std::string> gain_steps() const = 0;
  virtual MaybeError set_sample_rate(double rate) = 0;
  virtual void apply(const DeviceSettings& settings) = 0;
  virtual bool tune(double centre_hz) = 0;
  // Takes ownership of the sink and drops it at stop.
  virtual MaybeError start(Sink sink) = 0;
  // Ends streaming; safe when not streaming. Destructors of drivers call it.
  virtual void stop() = 0;
  virtual bool stream_alive() const { return true; }
  virtual std::optional<double> fixed_centre() const { return std::nullopt; }
};

// An open receiver, or the text saying why it could not be opened.
struct OpenResult {
  std::unique_ptr<SdrDevice> device;
  std::string error;
};

// Raised by a driver when its receiver left the USB or its reader cannot be
// stopped; exchanged with false by the run loop after a wait times out.
extern std::atomic<bool> DEVICE_GONE;

// All connected receivers: RTL-SDR, then Airspy, SDRplay and SoapySDR.
// Blocking (loads libraries, may run the SDRplay probe); never fails.
std::vector<DeviceInfo> list();
// list() followed by the rtl_tcp servers (see rtltcp.h), which are listed
// without connecting.
std::vector<DeviceInfo> list(const std::vector<std::string>& servers);

// Per-family enumeration and opening, used by list() and open_device().
std::vector<DeviceInfo> rtlsdr_infos();
std::vector<DeviceInfo> airspy_infos();
std::vector<DeviceInfo> sdrplay_infos();
std::vector<DeviceInfo> soapy_infos();
std::vector<DeviceInfo> rtltcp_infos(const std::vector<std::string>& servers);
OpenResult open_rtlsdr(const std::string& id);
OpenResult open_airspy(const std::string& id);
OpenResult open_sdrplay(const std::string& id);
OpenResult open_rtltcp(const std::string& id);
OpenResult open_soapy(const std::string& id);

// Opens the saved receiver choice; configured with its default rate, not started.
OpenResult open_device(DeviceKind kind, const std::string& id);

// A loaded vendor library, never unloaded. symbol<F>() resolves an entry point.
class Library {
 public:
  explicit Library(void* handle) : handle_(handle) {}
  void* handle() const { return handle_; }
  void* raw_symbol(const char* name) const;
  // The loader's message about the last failed look-up on this thread.
  static std::string last_error();
  // Unloads a library that turned out unusable (a required entry missing).
  void close();
  template <class F>
  F* symbol(const char* name) const {
    return reinterpret_cast<F*>(raw_symbol(name));
  }

 private:
  void* handle_;
};

struct LoadResult {
  std::optional<Library> library;
  std::string error;  // "driver library '{}' not found ({})"
};

// Searches the driver library folders for lib{name}; see platform.h.
LoadResult load_lib(const std::string& name);
// The same search for the given file names; `name` is for the error text.
LoadResult load_lib(const std::string& name, const std::vector<std::string>& files);

enum class CodeFamily { Airspy, Libusb };
// "{name}: open failed ({code}) – {hint}", German when the current language
// is German, English otherwise.
std::string open_error(const std::string& name, int code, CodeFamily family);

}  // namespace orbivane
