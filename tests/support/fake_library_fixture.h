// What the fixtures around the simulated vendor libraries (tests/fakes/)
// share: a clean scenario per test, the library's call log to read back,
// standard error to capture, and the process-wide flags reset.
//
// A simulated library reads its scenario from environment variables that
// all begin with one prefix (FAKE_RTLSDR_, FAKE_AIRSPY_, ...) and writes one
// line per control call to the file named by PREFIX + "LOG".
//
// Threads: the fixture runs on the test's thread. The library appends to
// its log from the driver's threads; calls() reads what is there so far.
#pragma once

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

extern char** environ;

namespace orbivane::test {

class FakeLibraryFixture : public ::testing::Test {
 protected:
  // `prefix`: the library's environment variables, "FAKE_RTLSDR_" say;
  // `name`: the log file's name stem.
  FakeLibraryFixture(std::string prefix, std::string name)
      : prefix_(std::move(prefix)), name_(std::move(name)) {}

  void SetUp() override {
    clear_scenario();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(test.begin(), test.end(), '/', '_');
    log_path_ = std::filesystem::temp_directory_path() /
                (name_ + "-" + std::to_string(getpid()) + "-" + test + ".log");
    std::filesystem::remove(log_path_);
    set((prefix_ + "LOG").c_str(), log_path_.string());
    set_current_lang(LANG_EN);
    DEVICE_GONE.store(false);
  }
  void TearDown() override {
    if (capturing_) captured_stderr();
    std::error_code ec;
    std::filesystem::remove(log_path_, ec);
    set_current_lang(LANG_EN);
    DEVICE_GONE.store(false);
  }

  static void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

  // Standard error of this process from now on, until captured_stderr().
  void capture_stderr() {
    ::testing::internal::CaptureStderr();
    capturing_ = true;
  }
  std::string captured_stderr() {
    capturing_ = false;
    return ::testing::internal::GetCapturedStderr();
  }

  // The control calls the library saw, one per line, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(log_path_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  bool called(const std::string& line) const { return count(line) > 0; }
  int count(const std::string& line) const {
    const auto all = calls();
    return static_cast<int>(std::count(all.begin(), all.end(), line));
  }
  // Position of the first such call, or -1.
  int position(const std::string& line) const {
    const auto all = calls();
    const auto at = std::find(all.begin(), all.end(), line);
    return at == all.end() ? -1 : static_cast<int>(at - all.begin());
  }
  // The calls after the first occurrence of `line` (all calls when absent).
  std::vector<std::string> calls_after(const std::string& line) const {
    auto all = calls();
    auto at = std::find(all.begin(), all.end(), line);
    if (at == all.end()) return all;
    return std::vector<std::string>(at + 1, all.end());
  }

  std::filesystem::path log_path_;

 private:
  // Every variable of the library's, so that no knob of an earlier test or
  // of the calling shell leaks into this one.
  void clear_scenario() const {
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind(prefix_, 0) == 0) names.push_back(entry.substr(0, entry.find('=')));
    }
    for (const std::string& name : names) unsetenv(name.c_str());
  }

  std::string prefix_;
  std::string name_;
  bool capturing_ = false;
};

}  // namespace orbivane::test
