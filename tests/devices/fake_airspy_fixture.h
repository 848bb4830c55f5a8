// Test fixture around the simulated libairspy: a clean scenario per test, a
// call log to read back, and the simulated library's own counters.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/device.h"
#include "text/lang.h"

namespace orbivane::testing_support {

class FakeAirspy : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : VARS) unsetenv(name);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(test.begin(), test.end(), '/', '_');
    log_path_ = std::filesystem::temp_directory_path() /
                ("orbivane-fake-airspy-" + std::to_string(getpid()) + "-" + test + ".log");
    std::filesystem::remove(log_path_);
    set("FAKE_AIRSPY_LOG", log_path_.string());
    if (auto* reset = fake_helper<void()>("fake_airspy_reset")) reset();
    set_current_lang(LANG_EN);
    DEVICE_GONE.store(false);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove(log_path_, ec);
    set_current_lang(LANG_EN);
    DEVICE_GONE.store(false);
  }

  static void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

  // Units the simulated library holds open (-1 before it was first loaded).
  static int open_units() {
    auto* units = fake_helper<int()>("fake_airspy_open_units");
    return units != nullptr ? units() : -1;
  }

  // The control calls the library saw, one per line, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  int count(const std::string& line) const {
    const auto all = calls();
    return static_cast<int>(std::count(all.begin(), all.end(), line));
  }
  // The calls after the first occurrence of `line` (all calls when absent).
  std::vector<std::string> calls_after(const std::string& line) const {
    auto all = calls();
    auto at = std::find(all.begin(), all.end(), line);
    if (at == all.end()) return all;
    return std::vector<std::string>(at + 1, all.end());
  }

  static constexpr const char* VARS[] = {
      "FAKE_AIRSPY_SERIALS",     "FAKE_AIRSPY_LIST_RESULT",   "FAKE_AIRSPY_RATES",
      "FAKE_AIRSPY_RATE_COUNT",  "FAKE_AIRSPY_FIRMWARE",      "FAKE_AIRSPY_FIRMWARE_RESULT",
      "FAKE_AIRSPY_OPEN",        "FAKE_AIRSPY_REFUSE_RATES",  "FAKE_AIRSPY_REFUSALS",
      "FAKE_AIRSPY_START_FAILS", "FAKE_AIRSPY_START_RESULT",  "FAKE_AIRSPY_DIE_MS",
      "FAKE_AIRSPY_CARRIER_HZ",  "FAKE_AIRSPY_CARRIER_LEVEL", "FAKE_AIRSPY_NOISE",
      "FAKE_AIRSPY_PACE",        "FAKE_AIRSPY_TRANSFER",      "FAKE_AIRSPY_LOG"};

  std::filesystem::path log_path_;

 private:
  // A helper of the simulated library, if the driver has loaded it already.
  template <class F>
  static F* fake_helper(const char* name) {
    const std::string path = std::string(ORBIVANE_DRIVERS_DIR) + "/libairspy.so.0";
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    auto* fn = reinterpret_cast<F*>(dlsym(handle, name));
    dlclose(handle);  // the driver's own reference keeps it loaded
    return fn;
  }
};

}  // namespace orbivane::testing_support
