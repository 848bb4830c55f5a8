#include "app/app.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include <stb/stb_image.h>

#include "app/assets.h"
#include "devices/rtltcp.h"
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

// The embedded logo as a texture, or none when it does not decode.
std::optional<ImTextureID> logo_texture(Host& host) {
  int w = 0, h = 0, n = 0;
  unsigned char* pixels = stbi_load_from_memory(LOGO_PNG, static_cast<int>(LOGO_PNG_SIZE), &w, &h, &n, 4);
  if (!pixels) return std::nullopt;
  std::vector<uint8_t> rgba(pixels, pixels + size_t(w) * size_t(h) * 4);
  stbi_image_free(pixels);
  return host.make_texture(rgba, w, h);
}

}  // namespace

App::App(Host& h, Options options)
    : host(h),
      settings(normalised(settings_file.load(), options,
                          [](double lat, double lon) { return best_channel(lat, lon); })),
      tone(shared_level(engine.shared())) {
  no_store = no_store_requested(options);
  run_servers = std::move(options.servers);
  update_devices();
  demo = options.demo;
  screenshot_path = std::move(options.screenshot);
  set_current_lang(settings.lang);
  if (ImGui::GetCurrentContext()) {
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.FrameRounding = 4;
    style.GrabRounding = 4;
    style.PopupRounding = 4;
    style.ChildRounding = 6;
    style.ScrollbarSize = 10;
    // Windows over the meter hide what lies beneath them instead of letting
    // it show through.
    style.Colors[ImGuiCol_WindowBg].w = 1;
    style.Colors[ImGuiCol_PopupBg].w = 1;
  }
  logo = logo_texture(host);
  map.centre = {settings.lat, settings.lon};
  tile_textures = host_textures(host);
  tiles = std::make_unique<Tiles>(*tile_textures, host.repaint());
  if (!settings.has_loc) open_setup();
  if (demo) {
    start();
  } else {
    refresh_devices();
  }
}

const DeviceInfo* App::chosen_device() const {
  for (const DeviceInfo& d : devices) {
    if (d.id == settings.device) return &d;
  }
  return nullptr;
}

void App::start() {
  std::optional<DeviceChoice> choice;
  std::optional<int32_t> gain;
  if (!demo) {
    const DeviceInfo* d = chosen_device();
    if (!d) {
      if (devices.empty()) return;
      d = &devices.front();
    }
    choice = DeviceChoice{d->kind, d->id};
    auto it = settings.gains.find(family_label(d->kind));
    if (it != settings.gains.end()) gain = it->second;
  }
  reset_max_hold();
  engine.start(choice, gain, channel_hz(settings.channel), settings.bias, host.repaint());
}

void App::refresh_devices() {
  if (searching) return;
  if (engine_busy(engine.state())) return;
  // Like the engine start: a refused thread or a failing lister ends the
  // search with nothing found, and nothing escapes into the frame or the
  // worker's edge.
  searching = true;
  try {
    std::thread([slot = device_slot, repaint = host.repaint(), lister = host.lister()] {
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
    searching = false;
  }
}

void App::open_setup() { setup = setup_from(settings); }

void App::apply_location(LatLon loc, std::string place) {
  settings.place = std::move(place);
  settings.lat = loc.lat;
  settings.lon = loc.lon;
  settings.has_loc = true;
  map.centre = loc;
  store();
  choose_channel(best_channel(loc.lat, loc.lon));
}

void App::store() { settings_file.store(settings, no_store); }

void App::on_exit() {
  engine.stop();
  store();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

void App::choose_device(const std::string& id) {
  settings.device = id;
  store();
}

void App::update_devices() {
  devices = found_devices;
  std::vector<std::string> servers = settings.servers;
  servers.insert(servers.end(), run_servers.begin(), run_servers.end());
  for (DeviceInfo& d : rtltcp_infos(servers)) devices.push_back(std::move(d));
}

bool App::add_server(const std::string& text) {
  const auto server = parse_rtltcp_server(text);
  if (!server) return false;
  const std::string id = server->id();
  if (!stored_server(id)) settings.servers.push_back(id);
  update_devices();
  choose_device(id);
  return true;
}

void App::remove_server(const std::string& id) {
  auto& servers = settings.servers;
  servers.erase(std::remove_if(servers.begin(), servers.end(),
                               [&](const std::string& s) {
                                 const auto parsed = parse_rtltcp_server(s);
                                 return parsed && parsed->id() == id;
                               }),
                servers.end());
  if (settings.device == id) settings.device.clear();
  update_devices();
  store();
}

bool App::stored_server(const std::string& id) const {
  for (const DeviceInfo& d : rtltcp_infos(settings.servers)) {
    if (d.id == id) return true;
  }
  return false;
}

void App::choose_channel(size_t channel) {
  if (channel == settings.channel || channel >= CHANNELS.size()) return;
  settings.channel = channel;
  reset_max_hold();
  engine.send(cmd::Tune{channel_hz(channel)});
  store();
}

void App::stop() { engine.stop(); }

void App::reset_max_hold() {
  max_hold = 0;
  history.clear();
}

void App::set_tone(bool on) {
  settings.tone = on;
  store();
}

void App::set_bias(bool on) {
  settings.bias = on;
  engine.send(cmd::Bias{on});
  store();
}

void App::set_gain(int32_t index) {
  engine.send(cmd::Gain{index});
  if (const DeviceInfo* d = chosen_device()) {
    settings.gains[family_label(d->kind)] = index;
    store();
  }
}

void App::choose_lang(uint8_t lang) {
  settings.lang = lang;
  store();
}

State App::take_updates(LevelHistory::Clock::time_point now) {
  frame_time = now;
  set_current_lang(settings.lang);
  if (auto list = device_slot->take()) {
    found_devices = std::move(*list);
    update_devices();
    searching = false;
  }
  if (auto m = engine.shared()->take_latest()) {
    max_hold = std::max(max_hold, m->snr_db);
    history.add(now, m->snr_db);
    shown_spectrum = std::move(m->spectrum);
    shown_level = m->snr_db;
    shown_offset = m->offset_hz;
  }
  if (auto lookup = reverse_slot->take()) {
    // Only a name for the location as it still stands; a late answer for a
    // point the user has since moved away from is dropped.
    if (const Place* p = std::get_if<Place>(&*lookup)) {
      if (std::fabs(p->at.lat - settings.lat) < 1e-9 && std::fabs(p->at.lon - settings.lon) < 1e-9) {
        settings.place = p->name;
        store();
      }
    }
  }
  State state = engine.state();
  bool running = state.kind == State::Kind::Running;
  if (!running) shown_level = 0;
  history.expire(now);
  tone.set_on(settings.tone && running);
  tiles->take_deliveries();
  return state;
}

}  // namespace orbivane
