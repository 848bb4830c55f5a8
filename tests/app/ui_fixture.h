// A host that records what the application asks of the window, and a
// headless ImGui context (no renderer, the window's style) in which whole
// frames can be drawn. TempConfig gives every test a settings folder of its
// own.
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
#include "app/window.h"
#include "control/controller_fixture.h"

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
    apply_window_style();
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
