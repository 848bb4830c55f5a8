// A SoapySDR device module for tests: devices that receive one carrier in
// noise, with a call log and faults, driven by environment variables read
// when the call that needs them is made (find, and make for an open device).
// SoapySDR loads it from SOAPY_SDR_PLUGIN_PATH.
//
//   FAKE_SOAPY_DEVICES   devices separated by ';', each "key=value,…"; the
//                        module registers as "fakesdr", and also as "rtlsdr",
//                        which finds the devices whose "driver" is rtlsdr
//   FAKE_SOAPY_RATES     listed sample rates, e.g. "1000000,2500000"
//   FAKE_SOAPY_RATE_RANGES  ranges "min:max:step" separated by ';'
//   FAKE_SOAPY_GAIN      overall gain range "min,max" in dB (0,49)
//   FAKE_SOAPY_BIASTEE   set: the device lists the "biastee" setting
//   FAKE_SOAPY_CARRIER_HZ / _LEVEL / _NOISE  the signal, as for the RTL-SDR
//   FAKE_SOAPY_NATIVE    the native format and its full scale F, e.g.
//                        "CS8:128": samples are codes from -F to F - 1 (the
//                        signal times F, rounded and clipped) divided by F,
//                        as drivers hand them as CF32; unset: "CF32" with a
//                        full scale of 1 and the signal as it is
//   FAKE_SOAPY_FAIL      "make", "setup" or "activate": that call throws
//   FAKE_SOAPY_READ_FAULT / _FAULT_MS
//                        "throw" or "error": after this much streaming,
//                        reads throw or return SOAPY_SDR_STREAM_ERROR
//   FAKE_SOAPY_LOG       file that receives one line per call
#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Registry.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_signal.h"

namespace {

using namespace orbivane::fake;
using Clock = std::chrono::steady_clock;

std::mutex log_mutex;

void note(const std::string& line) {
  const std::string path = env_text("FAKE_SOAPY_LOG");
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(log_mutex);
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

SoapySDR::KwargsList devices_with_driver(bool rtlsdr) {
  SoapySDR::KwargsList out;
  for (const std::string& entry : split(env_text("FAKE_SOAPY_DEVICES"), ';')) {
    SoapySDR::Kwargs args;
    for (const std::string& pair : split(entry, ',')) {
      const size_t eq = pair.find('=');
      if (eq != std::string::npos) args[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    if ((args["driver"] == "rtlsdr") == rtlsdr) out.push_back(args);
  }
  return out;
}

struct Stream {};

class FakeDevice : public SoapySDR::Device {
 public:
  explicit FakeDevice(const SoapySDR::Kwargs& args)
      : serial_(args.count("serial") ? args.at("serial") : ""),
        read_fault_(env_text("FAKE_SOAPY_READ_FAULT")),
        fault_ms_(env_double("FAKE_SOAPY_FAULT_MS", 0)),
        fail_(env_text("FAKE_SOAPY_FAIL")),
        native_(split(env_text("FAKE_SOAPY_NATIVE"), ':')),
        signal_(env_double("FAKE_SOAPY_CARRIER_HZ", 1537.1006e6),
                env_double("FAKE_SOAPY_CARRIER_LEVEL", 0.05), env_double("FAKE_SOAPY_NOISE", 0.1)) {
  }
  ~FakeDevice() override { note("unmake " + serial_); }

  std::string getNativeStreamFormat(const int, const size_t, double& fullScale) const override {
    if (native_.size() != 2) {
      fullScale = 1.0;
      return SOAPY_SDR_CF32;
    }
    fullScale = std::stod(native_[1]);
    return native_[0];
  }

  std::string getDriverKey() const override { return "fakesdr"; }
  std::string getHardwareKey() const override { return "fakesdr"; }
  size_t getNumChannels(const int) const override { return 1; }

  std::vector<double> listSampleRates(const int, const size_t) const override {
    std::vector<double> out;
    for (long long r : env_ints("FAKE_SOAPY_RATES")) out.push_back(static_cast<double>(r));
    return out;
  }
  SoapySDR::RangeList getSampleRateRange(const int, const size_t) const override {
    SoapySDR::RangeList out;
    for (const std::string& range : split(env_text("FAKE_SOAPY_RATE_RANGES"), ';')) {
      const auto parts = split(range, ':');
      if (parts.size() == 3) {
        out.emplace_back(std::stod(parts[0]), std::stod(parts[1]), std::stod(parts[2]));
      }
    }
    return out;
  }
  void setSampleRate(const int dir, const size_t ch, const double rate) override {
    note("setSampleRate " + std::to_string(dir) + " " + std::to_string(ch) + " " + number(rate));
    std::lock_guard<std::mutex> lock(mutex_);
    rate_ = rate;
    signal_.tune(centre_, rate_);
  }
  double getSampleRate(const int, const size_t) const override { return rate_; }

  SoapySDR::Range getGainRange(const int, const size_t) const override {
    auto gain = env_ints("FAKE_SOAPY_GAIN");
    if (gain.size() != 2) gain = {0, 49};
    return SoapySDR::Range(static_cast<double>(gain[0]), static_cast<double>(gain[1]), 1);
  }
  void setGainMode(const int, const size_t, const bool automatic) override {
    note(std::string("setGainMode ") + (automatic ? "auto" : "manual"));
  }
  void setGain(const int, const size_t, const double value) override {
    note("setGain " + number(value));
  }

  SoapySDR::RangeList getFrequencyRange(const int, const size_t) const override {
    return {SoapySDR::Range(1e6, 6e9)};
  }
  void setFrequency(const int, const size_t, const double frequency,
                    const SoapySDR::Kwargs&) override {
    note("setFrequency " + number(frequency));
    std::lock_guard<std::mutex> lock(mutex_);
    centre_ = frequency;
    signal_.tune(centre_, rate_);
  }

  SoapySDR::ArgInfoList getSettingInfo() const override {
    SoapySDR::ArgInfoList out;
    SoapySDR::ArgInfo clock;
    clock.key = "clock_source";
    clock.value = "internal";
    // SoapySDR's ArgInfo constructor leaves the type unset.
    clock.type = SoapySDR::ArgInfo::STRING;
    out.push_back(clock);
    if (!env_text("FAKE_SOAPY_BIASTEE").empty()) {
      SoapySDR::ArgInfo bias;
      bias.key = "biastee";
      bias.value = "false";
      bias.type = SoapySDR::ArgInfo::BOOL;
      out.push_back(bias);
    }
    return out;
  }
  void writeSetting(const std::string& key, const std::string& value) override {
    note("writeSetting " + key + " " + value);
  }

  SoapySDR::Stream* setupStream(const int dir, const std::string& format,
                                const std::vector<size_t>& channels,
                                const SoapySDR::Kwargs&) override {
    std::string line = "setupStream " + std::to_string(dir) + " " + format;
    for (size_t c : channels) line += " " + std::to_string(c);
    note(line);
    if (fail_ == "setup") throw std::runtime_error("fakesdr: no stream today");
    if (format != SOAPY_SDR_CF32) throw std::runtime_error("fakesdr: format " + format);
    return reinterpret_cast<SoapySDR::Stream*>(new Stream);
  }
  void closeStream(SoapySDR::Stream* stream) override {
    note("closeStream");
    delete reinterpret_cast<Stream*>(stream);
  }
  size_t getStreamMTU(SoapySDR::Stream*) const override { return 8192; }
  int activateStream(SoapySDR::Stream*, const int, const long long, const size_t) override {
    note("activateStream");
    if (fail_ == "activate") throw std::runtime_error("fakesdr: the stream did not start");
    std::lock_guard<std::mutex> lock(mutex_);
    start_ = Clock::now();
    produced_ = 0;
    return 0;
  }
  int deactivateStream(SoapySDR::Stream*, const int, const long long) override {
    note("deactivateStream");
    return 0;
  }

  int readStream(SoapySDR::Stream*, void* const* buffs, const size_t numElems, int& flags,
                 long long& timeNs, const long timeoutUs) override {
    flags = 0;
    timeNs = 0;
    const double streamed_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
    if (!read_fault_.empty() && streamed_ms >= fault_ms_) {
      if (read_fault_ == "throw") throw std::runtime_error("fakesdr: device gone");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return SOAPY_SDR_STREAM_ERROR;
    }
    const size_t count = std::min<size_t>(numElems, 8192);
    Clock::time_point due;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      due = start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                         static_cast<double>(produced_ + count) / rate_));
    }
    if (due > Clock::now() + std::chrono::microseconds(timeoutUs)) {
      std::this_thread::sleep_for(std::chrono::microseconds(timeoutUs));
      return SOAPY_SDR_TIMEOUT;
    }
    std::this_thread::sleep_until(due);
    std::lock_guard<std::mutex> lock(mutex_);
    produced_ += count;
    auto* out = static_cast<std::complex<float>*>(buffs[0]);
    signal_.fill(out, count);
    if (native_.size() == 2) {
      const double full = std::stod(native_[1]);
      const auto code = [full](float v) {
        return static_cast<float>(std::clamp(std::round(v * full), -full, full - 1) / full);
      };
      for (size_t k = 0; k < count; ++k) out[k] = {code(out[k].real()), code(out[k].imag())};
    }
    return static_cast<int>(count);
  }

 private:
  const std::string serial_;
  const std::string read_fault_;
  const double fault_ms_;
  const std::string fail_;
  const std::vector<std::string> native_;  // format and full scale, or empty
  std::mutex mutex_;
  CarrierInNoise signal_;
  double rate_ = 1e6;
  double centre_ = 100e6;
  Clock::time_point start_ = Clock::now();
  uint64_t produced_ = 0;
};

SoapySDR::Device* make(const SoapySDR::Kwargs& args) {
  std::string line = "make";
  for (const auto& [k, v] : args) line += " " + k + "=" + v;
  note(line);
  if (env_text("FAKE_SOAPY_FAIL") == "make") throw std::runtime_error("fakesdr: device busy");
  return new FakeDevice(args);
}

SoapySDR::KwargsList find_fake(const SoapySDR::Kwargs&) { return devices_with_driver(false); }
SoapySDR::KwargsList find_rtlsdr(const SoapySDR::Kwargs&) { return devices_with_driver(true); }

const SoapySDR::Registry FAKE("fakesdr", &find_fake, &make, SOAPY_SDR_ABI_VERSION);
const SoapySDR::Registry RTLSDR("rtlsdr", &find_rtlsdr, &make, SOAPY_SDR_ABI_VERSION);

}  // namespace
