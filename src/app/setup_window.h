// The setup window: where the antenna stands, by place search or typed
// coordinates.
#pragma once

#include <memory>
#include <string>


namespace orbivane {

class App;
struct Settings;

// The state of the open window; the application holds at most one.
struct Setup {
  std::string query;
  std::string lat_text;
  std::string lon_text;
  std::string place;    // the name that applying stores
  std::string message;  // status line under the fields; empty: none
  bool searching = false;
};

// A fresh window state pre-filled from the settings.
Setup setup_from(const Settings& settings);

// Runs the window for one frame while the application holds a Setup.
void setup_window(App& app);

}  // namespace orbivane
