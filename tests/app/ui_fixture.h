// A host that records what the application asks of the window, a settings
// folder of its own for every test, and a headless ImGui context (no
// renderer) in which whole frames can be drawn.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/fonts.h"
#include "app/host.h"

namespace orbivane::test {

class FakeHost : public Host {
 public:
  Repaint repaint() override {
    return [n = repaints] { n->fetch_add(1); };
  }
  void request_frame(double seconds) override { requested.push_back(seconds); }
  void open_url(const std::string& url) override { urls.push_back(url); }
  std::optional<ImTextureID> make_texture(const std::vector<uint8_t>& rgba, int w, int h) override {
    texture_sizes.push_back({w, h});
    EXPECT_EQ(rgba.size(), size_t(w) * size_t(h) * 4);
    return reinterpret_cast<ImTextureID>(intptr_t(1));
  }
  void screenshot(Capture done) override { capture = std::move(done); }
  void close() override { closed = true; }
  std::function<std::vector<DeviceInfo>()> lister() override {
    return [d = devices] { return d; };
  }

  std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
  std::vector<double> requested;
  std::vector<std::string> urls;
  std::vector<std::pair<int, int>> texture_sizes;
  std::optional<Capture> capture;
  bool closed = false;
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

// An ImGui context with the window's fonts and no renderer.
class Headless {
 public:
  explicit Headless(ImVec2 size = ImVec2(940, 710)) {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = size;
    io.DeltaTime = 1.0f / 30;
    build_fonts(io.Fonts);
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~Headless() { ImGui::DestroyContext(ctx_); }
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

 private:
  ImGuiContext* ctx_;
};

}  // namespace orbivane::test
