// Test fixture around the simulated librtlsdr: a clean scenario per test,
// a call log to read back, and the stick opened through the real registry.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "devices/device.h"

namespace orbivane::testing_support {

class FakeRtlSdr : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : VARS) unsetenv(name);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : test) {
      if (c == '/') c = '_';
    }
    log_path_ = std::filesystem::temp_directory_path() /
                ("orbivane-fake-rtlsdr-" + std::to_string(getpid()) + "-" + test + ".log");
    std::filesystem::remove(log_path_);
    set("FAKE_RTLSDR_LOG", log_path_.string());
    DEVICE_GONE.store(false);
  }
  void TearDown() override {
    if (capturing_) captured_stderr();
    std::error_code ec;
    std::filesystem::remove(log_path_, ec);
    DEVICE_GONE.store(false);
  }

  // Standard error of this process from now on, until captured_stderr().
  void capture_stderr() {
    ::testing::internal::CaptureStderr();
    capturing_ = true;
  }
  std::string captured_stderr() {
    capturing_ = false;
    return ::testing::internal::GetCapturedStderr();
  }

  static void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

  // The control calls the library saw, one per line, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  bool called(const std::string& line) const {
    for (const auto& c : calls()) {
      if (c == line) return true;
    }
    return false;
  }
  // Position of the first such call, or -1.
  int position(const std::string& line) const {
    auto all = calls();
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == line) return static_cast<int>(i);
    }
    return -1;
  }

  static constexpr const char* VARS[] = {
      "FAKE_RTLSDR_STICKS",       "FAKE_RTLSDR_OPEN",       "FAKE_RTLSDR_GAINS",
      "FAKE_RTLSDR_CARRIER_HZ",   "FAKE_RTLSDR_CARRIER_LEVEL", "FAKE_RTLSDR_NOISE",
      "FAKE_RTLSDR_PACE",         "FAKE_RTLSDR_READ_BYTES", "FAKE_RTLSDR_UNPLUG_MS",
      "FAKE_RTLSDR_FAIL_READS",   "FAKE_RTLSDR_HANG_FILE",  "FAKE_RTLSDR_HANG_MS",
      "FAKE_RTLSDR_REFUSE_RATES", "FAKE_RTLSDR_FREQ_MIN",   "FAKE_RTLSDR_FREQ_MAX",
      "FAKE_RTLSDR_NO_DIRECT",    "FAKE_RTLSDR_LOG"};

  std::filesystem::path log_path_;
  bool capturing_ = false;
};

}  // namespace orbivane::testing_support
