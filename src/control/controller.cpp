/*
 * Implements the controller's controls and its per-frame update. The constructor folds the stored
 * settings with the command line. Most control methods then edit settings_, send the matching
 * command to the engine and call store(). take_updates drains, once per frame, the slots filled by
 * worker threads: the receiver search, the engine's measurements and the reverse lookup. The
 * receiver list is rebuilt by update_devices from the search result plus the rtl_tcp servers. The
 * frequency correction resolves in turn from the demo, the --ppm override, then the stored
 * per-receiver value.
 */
#include "control/controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "devices/rtltcp.h"
#include "engine/correction.h"
#include "map/projection.h"
#include "map/zoom.h"
#include "sat/sat.h"
#include "text/lang.h"

namespace orbivane {
namespace {

bool engine_busy(const State& s) {
  return s.kind == State::Kind::Starting || s.kind == State::Kind::Running;
}

double channel_hz(size_t channel) {
  return CHANNELS[std::min(channel, CHANNELS.size() - 1)].mhz * 1e6;
}

// Where tiles go when nothing shows them: they are fetched and cached on
// disk, but never become textures.
class NoTextures : public TextureSink {
 public:
  std::optional<TextureHandle> upload(const std::string&, int, int, const uint8_t*) override {
    return std::nullopt;
  }
  void release(TextureHandle) override {}
};

}  // namespace

// The initialisers run in declaration order: settings_file_ comes before settings_, and engine_
// before tone_, which reads the engine's shared level.
Controller::Controller(ControlHost& host, Options options, std::unique_ptr<TextureSink> tile_textures)
    : host_(host),
      settings_(normalised(settings_file_.load(), options,
                           [](double lat, double lon) { return best_channel(lat, lon); })),
      tone_(shared_level(engine_.shared())),
      tile_textures_(tile_textures ? std::move(tile_textures) : std::make_unique<NoTextures>()) {
  no_store_ = no_store_requested(options);
  ppm_override_ = options.ppm;
  // run_servers_ must be set before update_devices, which appends them to the list.
  run_servers_ = std::move(options.servers);
  update_devices();
  demo_ = options.demo;
  set_current_lang(settings_.lang);
  map_.centre = {settings_.lat, settings_.lon};
  // tile_textures_ is already filled above, with the fallback sink when none was given.
  tiles_ = std::make_unique<Tiles>(*tile_textures_, host_.repaint());
  if (!settings_.has_loc) open_setup();
  // The demo needs no receiver, so it starts at once; otherwise a search is launched.
  if (demo_) {
    start();
  } else {
    refresh_devices();
  }
}

const DeviceInfo* Controller::chosen_device() const {
  for (const DeviceInfo& d : devices_) {
    if (d.id == settings_.device) return &d;
  }
  return nullptr;
}

const DeviceInfo* Controller::device_to_run() const {
  if (const DeviceInfo* d = chosen_device()) return d;
  // Without a matching stored choice, the first listed receiver is used; null when nothing is
  // listed.
  return devices_.empty() ? nullptr : &devices_.front();
}

double Controller::correction() const {
  if (demo_) return 0.0;
  if (ppm_override_) return *ppm_override_;
  const DeviceInfo* d = device_to_run();
  if (!d) return 0.0;
  const auto it = settings_.ppm.find(d->id);
  // The stored value is limited again on reading, and a receiver with no entry gets 0.
  return it == settings_.ppm.end() ? 0.0 : limited_ppm(it->second);
}

void Controller::set_correction(double ppm) {
  const DeviceInfo* d = device_to_run();
  // In the demo or with no receiver the call does nothing, even under --ppm.
  if (demo_ || !d) return;
  ppm = limited_ppm(ppm);
  // The comparison is made after limiting. A value that limits to the current correction sends
  // nothing and keeps the maximum hold.
  if (ppm == correction()) return;
  reset_max_hold();
  engine_.send(cmd::Ppm{ppm});
  // Under --ppm only the override changes; nothing is written to the settings.
  if (ppm_override_) {
    ppm_override_ = ppm;
    return;
  }
  settings_.ppm[d->id] = ppm;
  store();
}

std::optional<double> Controller::measured_correction() const {
  Measurement m;
  m.snr_db = shown_level_;
  m.offset_hz = shown_offset_;
  return measured_ppm(correction(), m, channel_hz(settings_.channel));
}

void Controller::centre_carrier() {
  if (auto ppm = measured_correction()) set_correction(*ppm);
}

void Controller::centre_offset(double offset_hz) {
  set_correction(centring_ppm(correction(), offset_hz, channel_hz(settings_.channel)));
}

void Controller::set_wide_view(bool wide) { wide_view_ = wide; }

std::optional<float> Controller::far_carrier_offset() const {
  // The shown_ copies outlive a stop, so nothing is reported unless the engine is running.
  if (engine_.state().kind != State::Kind::Running) return std::nullopt;
  Measurement m;
  m.snr_db = shown_level_;
  m.offset_hz = shown_offset_;
  m.wide = shown_wide_;
  m.wide_snr_db = shown_wide_level_;
  m.wide_offset_hz = shown_wide_offset_;
  return far_carrier(m);
}

void Controller::start() {
  std::optional<DeviceChoice> choice;
  std::optional<int32_t> gain;
  if (!demo_) {
    const DeviceInfo* d = device_to_run();
    // With no receiver listed, start does nothing.
    if (!d) return;
    choice = DeviceChoice{d->kind, d->id, correction()};
    // Gains are keyed by the receiver family's label, not its id. With no entry the gain is left
    // absent.
    auto it = settings_.gains.find(family_label(d->kind));
    if (it != settings_.gains.end()) gain = it->second;
  }
  reset_max_hold();
  engine_.start(choice, gain, channel_hz(settings_.channel), settings_.bias, host_.repaint());
}

void Controller::stop() { engine_.stop(); }

void Controller::refresh_devices() {
  if (searching_) return;
  if (engine_busy(engine_.state())) return;
  // Like the engine start: a refused thread or a failing lister ends the
  // search with nothing found, and nothing escapes into the frame or the
  // worker's edge.
  searching_ = true;
  try {
    // The thread captures copies of the slot, repaint and lister, not this, so it may outlive the
    // controller. Its result is picked up in take_updates, which is also where searching_ is
    // cleared.
    std::thread([slot = device_slot_, repaint = host_.repaint(), lister = host_.lister()] {
      std::vector<DeviceInfo> found;
      try {
        found = lister();
      } catch (...) {
        // Nothing found.
      }
      slot->put(std::move(found));
      if (repaint) repaint();
    }).detach();
  } catch (const std::system_error&) {
    searching_ = false;
  }
}

void Controller::choose_device(const std::string& id) {
  settings_.device = id;
  store();
}

void Controller::update_devices() {
  // The list is rebuilt from scratch each time: the found receivers first, then the stored
  // servers, then this run's servers.
  devices_ = found_devices_;
  std::vector<std::string> servers = settings_.servers;
  servers.insert(servers.end(), run_servers_.begin(), run_servers_.end());
  for (DeviceInfo& d : rtltcp_infos(servers)) devices_.push_back(std::move(d));
}

bool Controller::add_server(const std::string& text) {
  const auto server = parse_rtltcp_server(text);
  if (!server) return false;
  const std::string id = server->id();
  // A server that is already stored is not added twice, but it is still chosen.
  if (!stored_server(id)) settings_.servers.push_back(id);
  update_devices();
  // choose_device also stores, which writes the updated server list.
  choose_device(id);
  return true;
}

void Controller::remove_server(const std::string& id) {
  auto& servers = settings_.servers;
  servers.erase(std::remove_if(servers.begin(), servers.end(),
                               [&](const std::string& s) {
                                 // Each stored entry is re-parsed to compare ids, so an entry that
                                 // no longer parses is kept.
                                 const auto parsed = parse_rtltcp_server(s);
                                 return parsed && parsed->id() == id;
                               }),
                servers.end());
  // Clearing the choice lets device_to_run fall back to the first listed receiver.
  if (settings_.device == id) settings_.device.clear();
  update_devices();
  store();
}

bool Controller::stored_server(const std::string& id) const {
  for (const DeviceInfo& d : rtltcp_infos(settings_.servers)) {
    if (d.id == id) return true;
  }
  return false;
}

void Controller::choose_channel(size_t channel) {
  if (channel == settings_.channel || channel >= CHANNELS.size()) return;
  settings_.channel = channel;
  reset_max_hold();
  engine_.send(cmd::Tune{channel_hz(channel)});
  store();
}

void Controller::reset_max_hold() {
  max_hold_ = 0;
  history_.clear();
}

void Controller::set_tone(bool on) {
  settings_.tone = on;
  store();
}

void Controller::set_bias(bool on) {
  settings_.bias = on;
  engine_.send(cmd::Bias{on});
  store();
}

void Controller::set_gain(int32_t index) {
  engine_.send(cmd::Gain{index});
  // The gain is sent even with no chosen receiver, but it is stored only for a listed chosen one.
  // device_to_run's fallback is not used here.
  if (const DeviceInfo* d = chosen_device()) {
    settings_.gains[family_label(d->kind)] = index;
    store();
  }
}

void Controller::choose_lang(uint8_t lang) {
  settings_.lang = lang;
  store();
}

void Controller::open_setup() { setup_ = setup_from(settings_); }

void Controller::close_setup() { setup_.reset(); }

void Controller::apply_location(LatLon loc, std::string place) {
  settings_.place = std::move(place);
  settings_.lat = loc.lat;
  settings_.lon = loc.lon;
  settings_.has_loc = true;
  map_.centre = loc;
  store();
  // This runs after storing; choose_channel stores again only when the channel actually changes.
  choose_channel(best_channel(loc.lat, loc.lon));
}

void Controller::map_input(float spread, float scroll_points, bool over_map) {
  // The spread is recorded even when the pointer is off the map. A pinch that moves onto the map
  // then starts from last frame's distance.
  const float pinch = pinch_factor(map_.pinch_spread, spread);
  map_.pinch_spread = spread;
  if (!over_map) return;
  const ZoomStep z = zoom_by_input(settings_.zoom, map_.zoom_accumulator, pinch, scroll_points);
  // Zoom and pan change settings_ without store(); they are written at the next store.
  settings_.zoom = uint8_t(z.zoom);
  map_.zoom_accumulator = z.accumulator;
}

void Controller::pan(float dx, float dy) { map_.centre = panned(map_.centre, {dx, dy}, settings_.zoom); }

void Controller::zoom_in() { settings_.zoom = uint8_t(orbivane::zoom_in(settings_.zoom)); }

void Controller::zoom_out() { settings_.zoom = uint8_t(orbivane::zoom_out(settings_.zoom)); }

void Controller::mark_point(LatLon p) { map_.pending = p; }

void Controller::set_map_location(LatLon p) {
  // The view may have been panned any number of turns round the world; the
  // stored and looked-up longitude is the plain one, and the view moves by
  // the same whole turns so that it keeps showing the marker where it was.
  const double lon = wrap_lon(p.lon);
  // The view shifts by the same amount as the longitude. If p.lon 370 wraps to 10, the centre
  // moves by -360.
  map_.centre.lon += lon - p.lon;
  p.lon = lon;
  settings_.lat = p.lat;
  settings_.lon = p.lon;
  settings_.place.clear();
  settings_.has_loc = true;
  store();
  // The answer arrives in reverse_slot_ and is matched against the stored point in take_updates.
  reverse(p.lat, p.lon, lang_code(), reverse_slot_, host_.repaint());
}

void Controller::store() { settings_file_.store(settings_, no_store_); }

void Controller::on_exit() {
  engine_.stop();
  store();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

State Controller::take_updates(LevelHistory::Clock::time_point now) {
  frame_time_ = now;
  set_current_lang(settings_.lang);
  // A finished search replaces the found receivers; searching_ clears only here.
  if (auto list = device_slot_->take()) {
    found_devices_ = std::move(*list);
    update_devices();
    searching_ = false;
  }
  if (auto m = engine_.shared()->take_latest()) {
    // The maximum only grows until reset_max_hold.
    max_hold_ = std::max(max_hold_, m->snr_db);
    history_.add(now, m->snr_db);
    shown_spectrum_ = std::move(m->spectrum);
    shown_level_ = m->snr_db;
    shown_offset_ = m->offset_hz;
    shown_wide_ = std::move(m->wide);
    shown_wide_level_ = m->wide_snr_db;
    shown_wide_offset_ = m->wide_offset_hz;
    shown_bin_hz_ = m->bin_hz;
    shown_cn0_ = m->cn0_dbhz;
    shown_input_ = m->input.verdict;
  }
  if (auto lookup = reverse_slot_->take()) {
    // Only a name for the location as it still stands; a late answer for a
    // point the user has since moved away from is dropped.
    if (const Place* p = std::get_if<Place>(&*lookup)) {
      // The place is compared to within 1e-9 degrees of the current location.
      if (std::fabs(p->at.lat - settings_.lat) < 1e-9 && std::fabs(p->at.lon - settings_.lon) < 1e-9) {
        settings_.place = p->name;
        store();
      }
    }
  }
  State state = engine_.state();
  bool running = state.kind == State::Kind::Running;
  // A stopped engine zeroes the level and clears C/N0 and the input verdict, but the spectra stay
  // as they were.
  if (!running) {
    shown_level_ = 0;
    shown_cn0_.reset();
    shown_input_ = InputVerdict::Unknown;
  }
  history_.expire(now);
  tone_.set_on(settings_.tone && running);
  tiles_->take_deliveries();
  return state;
}

}  // namespace orbivane
