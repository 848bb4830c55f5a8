// SDRplay RSP receivers through the vendor's API 3.x library, loaded at run
// time. The vendor's records are in sdrplay_api.h. Everything in this header
// is usable without hardware.
//
// Threads: load_api() may be called from any thread (the first call decides,
// later ones wait for it); the table it hands out is constant. The pure rules
// keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/loader.h"
#include "devices/sdrplay_api.h"

namespace orbivane::sdrplay {

// ---- Function table ---------------------------------------------------------

struct Api {
  std::string path;  // where the library was loaded from
  float version = 0;
  int32_t (*Open)() = nullptr;
  int32_t (*ApiVersion)(float*) = nullptr;
  int32_t (*LockDeviceApi)() = nullptr;
  int32_t (*UnlockDeviceApi)() = nullptr;
  int32_t (*GetDevices)(DeviceT*, uint32_t*, uint32_t) = nullptr;
  int32_t (*SelectDevice)(DeviceT*) = nullptr;
  int32_t (*ReleaseDevice)(DeviceT*) = nullptr;
  const char* (*GetErrorString)(int32_t) = nullptr;
  int32_t (*GetDeviceParams)(void*, DeviceParamsT**) = nullptr;
  int32_t (*Init)(void*, CallbackFnsT*, void*) = nullptr;
  int32_t (*Uninit)(void*) = nullptr;
  int32_t (*Update)(void*, int32_t tuner, uint32_t reason, uint32_t reason_ext) = nullptr;
  ErrorInfoT* (*GetLastError)(DeviceT*) = nullptr;  // optional

  // "{text} ({code})", or "error {code}" when the API has no text for it.
  std::string err(int32_t code) const;
};

// The function table, or why it could not be had. Decided on the first call
// and kept for the life of the process (the library is never unloaded).
using ApiLoad = orbivane::ApiLoad<Api>;
const ApiLoad& load_api();

// The connected units (at most 16), or nothing when the search failed.
std::optional<std::vector<DeviceT>> devices(const Api& api);

// ---- Pure rules -----------------------------------------------------------

struct Model {
  const char* text;  // "RSP1A"
  int gain_steps;    // "LNA 0" … "LNA n-1"; the largest LNA state is n-1
};
Model model(uint8_t hw_ver);

// SerNo up to its terminator (or all 64 bytes), invalid UTF-8 replaced, trimmed.
std::string serial(const DeviceT& device);
std::string trimmed_text(const char* chars, size_t capacity);

// A receiver id split into serial and tuner choice: "SN" tuner 1, "SN:T2"
// tuner 2, "SN:D1"/"SN:D2" one side of the RSPduo's dual-tuner mode.
struct IdChoice {
  std::string serial;
  int tuner = 1;
  bool dual = false;
  int side = 0;
  bool operator==(const IdChoice& o) const {
    return serial == o.serial && tuner == o.tuner && dual == o.dual && side == o.side;
  }
};
IdChoice split_id(const std::string& id);

// The ADC rate the driver uses for a requested rate, and the IF bandwidth in
// kHz that goes with it.
double limit_rate(double rate);
int32_t bandwidth_khz(double rate);

}  // namespace orbivane::sdrplay
