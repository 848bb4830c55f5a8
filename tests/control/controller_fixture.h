// A settings folder of its own for every test, and a host for the
// controller that counts repaints and hands the receiver search a fixed list.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "control/controller.h"

namespace orbivane::test {

class FakeControlHost : public ControlHost {
 public:
  Repaint repaint() override {
    return [n = repaints] { n->fetch_add(1); };
  }
  std::function<std::vector<DeviceInfo>()> lister() override {
    return [d = devices] { return d; };
  }

  std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
  std::vector<DeviceInfo> devices;  // what a receiver search finds
};

// Gives each test an empty configuration folder and restores the old one.
class TempConfig {
 public:
  TempConfig() {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("orbivane-ui-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  ~TempConfig() {
    if (old_) {
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path settings() const { return dir_ / "Orbivane" / "settings.json"; }
  bool stored() const { return std::filesystem::exists(settings()); }
  std::string text() const {
    std::ifstream in(settings());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write(const std::string& text) const {
    std::filesystem::create_directories(settings().parent_path());
    std::ofstream(settings()) << text;
  }
  void forget() const { std::filesystem::remove(settings()); }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> old_;
};

// A settings file with a location in Hamburg, on the first channel or on
// `channel`.
inline const char* const HAMBURG =
    R"({"lang": 0, "has_loc": true, "lat": 53.55, "lon": 9.99, "place": "Hamburg", "channel": 0})";
inline std::string hamburg_on(size_t channel) {
  return R"({"lang": 0, "has_loc": true, "lat": 53.55, "lon": 9.99, "place": "Hamburg", "channel": )" +
         std::to_string(channel) + "}";
}

}  // namespace orbivane::test
