// The controller: everything the window shows and changes, without drawing.
// It owns the settings, the engine handle, the tone, the receiver list, the
// maximum hold, the map's view state, the setup window's state and the copies
// of the newest measurement the views read; every control of the window is
// one of its methods. The views (src/app/) draw from it and call those
// methods; tests drive it without a window.
//
// Threads: a Controller lives on the user-interface thread. The worker
// threads it starts (engine, receiver search, tile download, geocoding) reach
// it only through the mutex-guarded slots, which take_updates() empties once
// per frame. Only the callables its ControlHost returns cross threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "control/setup.h"
#include "devices/input_stats.h"
#include "devices/registry.h"
#include "engine/engine.h"
#include "engine/level_history.h"
#include "location.h"
#include "map/tiles.h"
#include "net/geocode.h"
#include "repaint.h"
#include "settings/settings.h"
#include "slot.h"
#include "tone/tone.h"

namespace orbivane {

using DeviceListSlot = Slot<std::vector<DeviceInfo>>;

// What the controller needs from the window around it. Called on the
// user-interface thread; the callables it returns run on worker threads.
class ControlHost {
 public:
  virtual ~ControlHost() = default;
  // Asks for a redraw; thread-safe, and safe to call after the window closed.
  virtual Repaint repaint() = 0;
  // The receiver enumeration the search worker runs (on its own thread).
  virtual std::function<std::vector<DeviceInfo>()> lister() {
    return [] { return list(); };
  }
};

// The map view's state; not stored (the zoom is part of the settings).
struct MapState {
  LatLon centre;                  // shown in the middle of the view
  float zoom_accumulator = 0;     // scroll and pinch gathered toward the next step
  std::optional<LatLon> pending;  // the point last right-clicked
  float pinch_spread = 0;         // distance of two touching fingers last frame; 0: no pinch
};

class Controller {
 public:
  // Loads the settings, applies the command line, publishes the language,
  // creates the engine, tone and tiles (their textures go to `tile_textures`;
  // none: tiles are fetched but never shown), opens the setup window when no
  // location is set, and starts the demo or a receiver search. Never fails.
  Controller(ControlHost& host, Options options, std::unique_ptr<TextureSink> tile_textures = nullptr);
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // The frame's steps before drawing: language, receiver list, newest
  // measurement (into the level history, stamped `now`), reverse lookup,
  // engine state and tone flag, downloaded tiles. Returns the engine state
  // snapshot the frame draws from.
  State take_updates(LevelHistory::Clock::time_point now = LevelHistory::Clock::now());

  // Starts an engine thread for the chosen receiver (or the demo).
  void start();
  void stop();
  // Searches receivers on a worker thread, one search at a time, never while
  // the engine is starting or running.
  void refresh_devices();
  void choose_device(const std::string& id);
  // Adds an rtl_tcp server given as HOST[:PORT] to the stored list and
  // chooses it; false (nothing changes) when the text is no such address.
  bool add_server(const std::string& text);
  // Removes a stored rtl_tcp server by its id.
  void remove_server(const std::string& id);
  // Whether the receiver with this id is an rtl_tcp server of the settings
  // (one given only on the command line cannot be removed).
  bool stored_server(const std::string& id) const;
  // Retunes, clears the maximum and stores, unless `channel` is the current
  // one or no channel.
  void choose_channel(size_t channel);
  // Clears the maximum hold and the level history (as Start and a channel
  // change do too).
  void reset_max_hold();
  void set_tone(bool on);
  void set_bias(bool on);
  // Sends the gain step to the engine and stores it for the chosen
  // receiver's family, when that receiver is listed.
  void set_gain(int32_t index);
  // The frequency correction of the receiver a start would open (0 for the
  // demo and without receivers): the --ppm value when given, else the stored
  // one. Setting it limits the value, retunes a running receiver, restarts
  // the maximum hold and stores it (only for this run under --ppm).
  double correction() const;
  void set_correction(double ppm);
  // The correction that centres the carrier the narrow search found (at
  // 6 dB or more), and applying it.
  std::optional<double> measured_correction() const;
  void centre_carrier();
  // Moves whatever is seen `offset_hz` from the nominal position onto it
  // (the wide view's context menu and the strongest-carrier button).
  void centre_offset(double offset_hz);
  void set_wide_view(bool wide);
  // Offset of the band's strongest window when the narrow search finds
  // nothing and it stands 6 dB over the noise (see far_carrier).
  std::optional<float> far_carrier_offset() const;
  // Stores the language; the texts switch with the next take_updates.
  void choose_lang(uint8_t lang);

  // Opens the setup window pre-filled from the settings (afresh when open).
  void open_setup();
  void close_setup();
  // The setup window's Apply: stores the location and its name, centres the
  // map on it, and switches to the channel whose satellite stands highest
  // there (retuning and storing again only when that is another channel).
  void apply_location(LatLon loc, std::string place);

  // The map: one wheel or pinch input over it (`spread` is the fingers'
  // distance this frame, 0 for none; only `over_map` input zooms), a drag by
  // screen points, the zoom buttons, a right-clicked point.
  void map_input(float spread, float scroll_points, bool over_map);
  void pan(float dx, float dy);
  void zoom_in();
  void zoom_out();
  void mark_point(LatLon p);
  // The map's context menu: the point becomes the location, the place name
  // is emptied until the reverse lookup names it.
  void set_map_location(LatLon p);

  // Writes the settings unless the command line asked for no writes.
  void store();
  // Window closing: stop the engine, store, give the engine thread 250 ms.
  void on_exit();

  // What the views read.
  const Settings& settings() const { return settings_; }
  const std::vector<DeviceInfo>& devices() const { return devices_; }
  // The receiver in the list whose id is the stored choice, if any.
  const DeviceInfo* chosen_device() const;
  // The receiver a start opens: the chosen one, else the first listed.
  const DeviceInfo* device_to_run() const;
  bool searching() const { return searching_; }
  bool demo() const { return demo_; }
  bool no_store() const { return no_store_; }
  float max_hold() const { return max_hold_; }
  const LevelHistory& history() const { return history_; }
  LevelHistory::Clock::time_point frame_time() const { return frame_time_; }  // of take_updates
  float shown_level() const { return shown_level_; }
  float shown_offset() const { return shown_offset_; }
  std::optional<float> shown_cn0() const { return shown_cn0_; }
  InputVerdict shown_input() const { return shown_input_; }
  const std::vector<float>& shown_spectrum() const { return shown_spectrum_; }
  // The +-100 kHz band, and the spacing of both spectra's points.
  const std::vector<float>& shown_wide() const { return shown_wide_; }
  float shown_bin_hz() const { return shown_bin_hz_; }
  bool wide_view() const { return wide_view_; }  // the spectrum shows +-100 kHz
  const MapState& map() const { return map_; }
  const Tone& tone() const { return tone_; }
  Engine& engine() { return engine_; }
  Tiles& tiles() { return *tiles_; }
  // The open setup window, edited in place by its view; none when closed.
  Setup* setup() { return setup_ ? &*setup_ : nullptr; }
  // Where the reverse lookup of a map location answers (from its worker).
  const std::shared_ptr<PlaceSlot>& reverse_slot() const { return reverse_slot_; }

 private:
  ControlHost& host_;
  SettingsFile settings_file_;
  Settings settings_;
  Engine engine_;
  Tone tone_;
  // devices_ := found_devices_ and the stored, then this run's, servers.
  void update_devices();

  // The receivers found by the last search, then the rtl_tcp servers.
  std::vector<DeviceInfo> devices_;
  std::vector<DeviceInfo> found_devices_;
  std::vector<std::string> run_servers_;  // from the command line, not stored
  std::shared_ptr<DeviceListSlot> device_slot_ = std::make_shared<DeviceListSlot>();
  std::vector<float> shown_spectrum_;
  float shown_level_ = 0;
  float shown_offset_ = 0;
  std::vector<float> shown_wide_;
  float shown_wide_level_ = 0;
  float shown_wide_offset_ = 0;
  float shown_bin_hz_ = 0;
  bool wide_view_ = false;
  std::optional<double> ppm_override_;  // --ppm: this run only
  std::optional<float> shown_cn0_;
  InputVerdict shown_input_ = InputVerdict::Unknown;
  MapState map_;
  // The sink outlives the tiles, whose textures it frees.
  std::unique_ptr<TextureSink> tile_textures_;
  std::unique_ptr<Tiles> tiles_;
  std::optional<Setup> setup_;
  std::shared_ptr<PlaceSlot> reverse_slot_ = std::make_shared<PlaceSlot>();

  bool no_store_ = false;
  bool demo_ = false;
  bool searching_ = false;
  float max_hold_ = 0;
  LevelHistory history_;
  LevelHistory::Clock::time_point frame_time_;
};

}  // namespace orbivane
