// The window's contents: the controller and the views that draw from it,
// plus what only drawing needs (the logo texture, the meter column's height
// as measured last frame, the screenshot run).
//
// Threads: App lives on the user-interface thread, like its controller;
// ui() draws one frame inside an ImGui frame.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <imgui.h>

#include "app/host.h"
#include "app/meter_column.h"
#include "cli.h"
#include "control/controller.h"

namespace orbivane {

class App {
 public:
  // Creates the controller (tile textures made by `host`) and the logo
  // texture. Never fails.
  App(Host& host, Options options);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // One frame: takes what the workers left, then draws the whole window.
  void ui();
  // Window closing (see Controller::on_exit).
  void on_exit() { control_.on_exit(); }
  // A screenshot run's step, every frame: keeps frames coming and, once
  // SCREENSHOT_AFTER_S have passed at `now`, captures the window once, saves
  // it and closes the window.
  void screenshot_step(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  Controller& control() { return control_; }
  const std::optional<ImTextureID>& logo() const { return logo_; }
  // Where the meter column's content ended in the last frame (screen y).
  float column_bottom() const { return column_.bottom; }

 private:
  Host& host_;
  std::optional<std::string> screenshot_path_;
  Controller control_;
  std::optional<ImTextureID> logo_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  bool screenshot_requested_ = false;
  ColumnView column_;
};

}  // namespace orbivane
