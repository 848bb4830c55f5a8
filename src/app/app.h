// The application object: owns everything that lives as long as the window
// (settings, engine handle, tone, receiver list, map state, setup window,
// the user interface's copies of the newest measurement) and the operations
// behind every control.
//
// Threads: App lives on the user-interface thread. The worker threads it
// starts (engine, receiver search, tile download, geocoding) reach it only
// through the mutex-guarded slots, which ui() empties once per frame.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/history_plot.h"
#include "app/host.h"
#include "app/map_view.h"
#include "app/setup_window.h"
#include "cli.h"
#include "devices/device.h"
#include "engine/engine.h"
#include "engine/level_history.h"
#include "map/tiles.h"
#include "net/geocode.h"
#include "sat/wmm.h"
#include "settings/settings.h"
#include "slot.h"
#include "tone/tone.h"

namespace orbivane {

using DeviceListSlot = Slot<std::vector<DeviceInfo>>;

class App {
 public:
  // Loads the settings, applies the command line, publishes the language,
  // creates the logo texture, engine and tone, opens the setup window when no
  // location is set, and starts the demo or a receiver search. Never fails.
  App(Host& host, Options options);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // One frame: takes what the workers left, then draws the whole window.
  void ui();
  // The frame's steps before drawing: language, receiver list, newest
  // measurement (into the level history, stamped `now`), reverse lookup,
  // engine state and tone flag, downloaded tiles. Returns the engine state
  // snapshot the frame draws from.
  State take_updates(LevelHistory::Clock::time_point now = LevelHistory::Clock::now());

  // Starts an engine thread for the chosen receiver (or the demo).
  void start();
  // Searches receivers on a worker thread, one search at a time, never while
  // the engine is starting or running.
  void refresh_devices();
  // Opens the setup window pre-filled from the settings.
  void open_setup();
  // The setup window's Apply: stores the location and its name, centres the
  // map on it, and switches to the channel whose satellite stands highest
  // there (retuning and storing again only when that is another channel).
  void apply_location(LatLon loc, std::string place);
  // Writes the settings unless the command line asked for no writes.
  void store();
  // Window closing: stop the engine, store, give the engine thread 250 ms.
  void on_exit();

  // What the controls do (the draw code only calls these).
  void choose_device(const std::string& id);
  // Adds an rtl_tcp server given as HOST[:PORT] to the stored list and
  // chooses it; false (nothing changes) when the text is no such address.
  bool add_server(const std::string& text);
  // Removes a stored rtl_tcp server by its id.
  void remove_server(const std::string& id);
  // Whether the receiver with this id is an rtl_tcp server of the settings
  // (one given only on the command line cannot be removed).
  bool stored_server(const std::string& id) const;
  void choose_channel(size_t channel);
  void stop();
  // Clears the maximum hold and the level history (as Start and a channel
  // change do too).
  void reset_max_hold();
  void set_tone(bool on);
  void set_bias(bool on);
  void set_gain(int32_t index);
  void choose_lang(uint8_t lang);
  // The map's context menu: the right-clicked point becomes the location,
  // the place name is emptied until the reverse lookup names it.
  void set_map_location(LatLon p);

  // devices := found_devices and the stored, then this run's, servers.
  void update_devices();
  // The receiver in the list whose id is the stored choice, if any.
  const DeviceInfo* chosen_device() const;

  // Drawing, one area each (main_window.cpp, meter_column.cpp, pointing.cpp).
  void top_bar();
  // `fit_height`: the height the column must fit without scrolling (the
  // gauge gives way, down to its least height); 0 when it may scroll. It
  // ends at `column_bottom`.
  void meter_column(const State& state, float fit_height);
  void device_entries();
  void server_popup();
  void pointing_box();
  void elevation_badge(ImDrawList* dl, ImVec2 min, ImVec2 max);
  void screenshot_step();

  Host& host;
  SettingsFile settings_file;
  Settings settings;
  Engine engine;
  Tone tone;
  // The receivers found by the last search, then the rtl_tcp servers.
  std::vector<DeviceInfo> devices;
  std::vector<DeviceInfo> found_devices;
  std::vector<std::string> run_servers;  // from the command line, not stored
  char server_field[256] = {};           // the address being typed in
  bool adding_server = false;            // the address field is to open
  std::shared_ptr<DeviceListSlot> device_slot = std::make_shared<DeviceListSlot>();
  std::vector<float> shown_spectrum;
  float shown_level = 0;
  float shown_offset = 0;
  MapState map;
  // The sink outlives the tiles, whose textures it frees.
  std::unique_ptr<TextureSink> tile_textures;
  std::unique_ptr<Tiles> tiles;
  std::optional<Setup> setup;
  std::shared_ptr<PlaceSlot> reverse_slot = std::make_shared<PlaceSlot>();
  std::optional<std::string> screenshot_path;
  std::optional<ImTextureID> logo;

  bool no_store = false;
  bool demo = false;
  bool searching = false;
  float max_hold = 0;
  LevelHistory history;
  HistoryShapes history_plot;  // kept so that its buffers are reused
  CompassCache compass;
  LevelHistory::Clock::time_point frame_time;  // the instant take_updates ran
  // Where the meter column's content ended in the last frame (screen y).
  float column_bottom = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  bool screenshot_requested = false;
  // Height of the meter column apart from the gauge, as drawn last frame;
  // 0 before the first frame.
  float column_rest = 0;
};

}  // namespace orbivane
