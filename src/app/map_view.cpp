#include "app/map_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <SDL.h>
#include <fmt/format.h>

#include "app/app.h"
#include "app/fonts.h"
#include "app/host.h"
#include "app/meter_column.h"
#include "app/theme.h"
#include "net/geocode.h"
#include "sat/sat.h"
#include "text/lang.h"
#include "util/numbers.h"

namespace orbivane {
namespace {

constexpr ImU32 MAP_BACKGROUND = rgb(28, 32, 38);
// Scroll distance of one mouse-wheel notch, in points: a notch is one step.
constexpr float POINTS_PER_NOTCH = 60;

ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
ImVec2 vec(ScreenOffset o) { return ImVec2(o.x, o.y); }

void paint(ImDrawList* dl, const BoxedLabel& b) {
  dl->AddRectFilled(b.min, b.max, b.fill, b.rounding);
  paint(dl, b.label);
}

// The cache may evict a texture in the middle of a frame whose draw list
// already uses it, so a texture is freed only by an upload in a later frame,
// or at the end.
class HostTextures : public TextureSink {
 public:
  explicit HostTextures(Host& host) : host_(host) {}
  ~HostTextures() override { free_released(true); }
  std::optional<TextureHandle> upload(const std::string&, int width, int height,
                                      const uint8_t* rgba) override {
    free_released();
    if (width <= 0 || height <= 0) return std::nullopt;
    std::vector<uint8_t> pixels(rgba, rgba + size_t(width) * size_t(height) * 4);
    auto id = host_.make_texture(pixels, width, height);
    if (!id) return std::nullopt;
    return reinterpret_cast<TextureHandle>(*id);
  }
  void release(TextureHandle texture) override { released_.push_back({texture, frame()}); }

 private:
  static int frame() { return ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0; }
  void free_released(bool all = false) {
    const int now = frame();
    auto kept = released_.begin();
    for (const auto& [texture, when] : released_) {
      if (all || when != now) {
        host_.free_texture(reinterpret_cast<ImTextureID>(texture));
      } else {
        *kept++ = {texture, when};
      }
    }
    released_.erase(kept, released_.end());
  }

  Host& host_;
  std::vector<std::pair<TextureHandle, int>> released_;
};

}  // namespace

ZoomStep zoom_by_input(int zoom, float accumulator, float pinch_factor, float scroll_points) {
  if (!(pinch_factor > 0) || !std::isfinite(pinch_factor)) pinch_factor = 1;
  if (!std::isfinite(scroll_points)) scroll_points = 0;
  float acc = accumulator + 160 * std::log(pinch_factor) + scroll_points;
  if (!std::isfinite(acc)) acc = 0;
  if (std::fabs(acc) > 50) {
    return {std::clamp(zoom + (acc > 0 ? 1 : -1), MIN_ZOOM, MAX_ZOOM), 0};
  }
  return {zoom, acc};
}

float pinch_factor(float last_spread, float spread) {
  if (!(last_spread > 0) || !(spread > 0) || !std::isfinite(last_spread) || !std::isfinite(spread)) {
    return 1;
  }
  return spread / last_spread;
}

int zoom_in(int zoom) { return std::clamp(zoom, 2, 18) + 1; }
int zoom_out(int zoom) { return std::clamp(zoom, 4, 20) - 1; }

float arrow_font_size(bool current) { return current ? 13 : 12; }

ArrowShapes arrow_shapes(ImVec2 marker, ImVec2 region_min, ImVec2 region_max, double azimuth,
                         ImU32 colour, bool current, std::string text, ImVec2 text_size) {
  const double a = azimuth * PI / 180;
  const double ux = std::sin(a), uy = -std::cos(a);
  const double side = std::min(region_max.x - region_min.x, region_max.y - region_min.y);
  const double length = std::clamp(0.32 * side, 70.0, 170.0);
  const ImVec2 tip(static_cast<float>(marker.x + length * ux),
                   static_cast<float>(marker.y + length * uy));
  const float width = current ? 5 : 3;
  const ImU32 col = current ? colour : faded(colour, 0.75f);

  ArrowShapes s;
  s.shadow = {marker, tip, IM_COL32(0, 0, 0, 110), width + 2};
  s.line = {marker, tip, col, width};
  for (int k = 0; k < 2; ++k) {
    const double h = a + (k == 0 ? 2.6 : -2.6);
    s.head[k] = {tip, ImVec2(static_cast<float>(tip.x + 16 * std::sin(h)),
                             static_cast<float>(tip.y - 16 * std::cos(h))),
                 col, width};
  }
  const ImVec2 box(text_size.x + 10, text_size.y + 5);
  float left = static_cast<float>(tip.x + 22 * ux) - box.x / 2;
  float top = static_cast<float>(tip.y + 22 * uy) - box.y / 2;
  // Inward just enough; where the box cannot fit, its left and top edges win.
  left = std::max(std::min(left, region_max.x - 4 - box.x), region_min.x + 4);
  top = std::max(std::min(top, region_max.y - 4 - box.y), region_min.y + 4);
  s.tag.min = ImVec2(left, top);
  s.tag.max = ImVec2(left + box.x, top + box.y);
  s.tag.fill = col;
  s.tag.rounding = 5;
  s.tag.label = {std::move(text), ImVec2(left + 5, top + 2.5f), Anchor::TopLeft,
                 arrow_font_size(current), IM_COL32_WHITE};
  return s;
}

std::vector<size_t> arrow_order(size_t current) {
  std::vector<size_t> out;
  for (size_t ch = 0; ch < CHANNELS.size(); ++ch) {
    if (ch != current) out.push_back(ch);
  }
  if (current < CHANNELS.size()) out.push_back(current);
  return out;
}

BoxedLabel attribution(ImVec2 region_max, ImVec2 text_size) {
  BoxedLabel b;
  b.max = ImVec2(region_max.x - 2, region_max.y - 2);
  b.min = ImVec2(b.max.x - text_size.x - 6, b.max.y - text_size.y - 3);
  b.fill = IM_COL32(255, 255, 255, 200);
  b.rounding = 3;
  b.label = {"© OpenStreetMap", ImVec2(b.min.x + 3, b.min.y + 1.5f), Anchor::TopLeft, 10,
             rgb(40, 40, 40)};
  return b;
}

std::unique_ptr<TextureSink> host_textures(Host& host) {
  return std::make_unique<HostTextures>(host);
}

void App::set_map_location(LatLon p) {
  // The view may have been panned any number of turns round the world; the
  // stored and looked-up longitude is the plain one, and the view moves by
  // the same whole turns so that it keeps showing the marker where it was.
  const double lon = wrap_lon(p.lon);
  map.centre.lon += lon - p.lon;
  p.lon = lon;
  settings.lat = p.lat;
  settings.lon = p.lon;
  settings.place.clear();
  settings.has_loc = true;
  store();
  reverse(p.lat, p.lon, lang_code(), reverse_slot, host.repaint());
}

namespace {

// Distance between the first two fingers on a touch device that has two
// down, in the device's normalised units; 0 when none has.
float touch_spread() {
  for (int d = 0; d < SDL_GetNumTouchDevices(); ++d) {
    const SDL_TouchID id = SDL_GetTouchDevice(d);
    if (SDL_GetNumTouchFingers(id) < 2) continue;
    const SDL_Finger* a = SDL_GetTouchFinger(id, 0);
    const SDL_Finger* b = SDL_GetTouchFinger(id, 1);
    if (a == nullptr || b == nullptr) continue;
    return std::hypot(a->x - b->x, a->y - b->y);
  }
  return 0;
}

// Draws the tiles at hand, over the plain background only where some are
// missing: a view full of (opaque) tiles would hide it anyway, and under a
// software renderer filling it costs as much as a tile layer of its own.
void draw_tiles(App& app, ImDrawList* dl, ImVec2 min, ImVec2 size) {
  const std::vector<TileSquare> squares = visible_tiles(app.map.centre, app.settings.zoom, size.x, size.y);
  std::vector<std::pair<TextureHandle, ImVec2>> shown;
  for (const TileSquare& sq : squares) {
    if (auto texture = app.tiles->lookup(sq.key)) shown.push_back({*texture, add(min, vec(sq.offset))});
  }
  if (shown.size() < squares.size() || !tiles_cover(squares, size.y)) {
    dl->AddRectFilled(min, ImVec2(min.x + size.x, min.y + size.y), MAP_BACKGROUND, 6);
  }
  for (const auto& [texture, a] : shown) {
    dl->AddImage(reinterpret_cast<ImTextureID>(texture), a,
                 ImVec2(a.x + float(TILE_SIZE), a.y + float(TILE_SIZE)));
  }
}

void draw_arrows(App& app, ImDrawList* dl, ImVec2 marker, ImVec2 min, ImVec2 max) {
  const Settings& s = app.settings;
  const uint8_t lang = current_lang();
  for (size_t ch : arrow_order(s.channel)) {
    const Aim aim = best(ch, s.lat, s.lon);
    if (!(aim.elevation > 0)) continue;
    const bool current = ch == s.channel;
    std::string text = fmt::format("{}  {:.0f}° {}", aim.sat->region, aim.azimuth,
                                   compass_name(aim.azimuth, lang));
    const ImVec2 size = text_size(text, FontStyle::Regular, arrow_font_size(current));
    const ArrowShapes a = arrow_shapes(marker, min, max, aim.azimuth, channel_colour(ch), current,
                                       std::move(text), size);
    paint(dl, a.shadow);
    paint(dl, a.line);
    paint(dl, a.head[0]);
    paint(dl, a.head[1]);
    paint(dl, a.tag);
  }
}

void zoom_buttons(App& app, ImVec2 min, ImVec2 max) {
  const std::string minus = "\u2212";
  // Dark and nearly opaque, so that they read over any tile.
  ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(28, 32, 38, 220));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(52, 58, 68, 235));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(72, 80, 94, 245));
  ImGui::PushFont(font(FontStyle::Regular, 18));
  ImGui::SetCursorScreenPos(ImVec2(max.x - 40, min.y + 8));
  if (ImGui::Button("+", ImVec2(30, 30))) app.settings.zoom = uint8_t(zoom_in(app.settings.zoom));
  ImGui::SetCursorScreenPos(ImVec2(max.x - 40, min.y + 42));
  if (ImGui::Button(minus.c_str(), ImVec2(30, 30))) {
    app.settings.zoom = uint8_t(zoom_out(app.settings.zoom));
  }
  ImGui::PopFont();
  ImGui::PopStyleColor(3);
}

void location_menu(App& app) {
  if (!ImGui::BeginPopup("map-menu")) return;
  const std::string label = shown(tr("📍 Als neuen Standort festlegen", "📍 Set as new location",
                                     "📍 Définir comme nouvelle position"));
  if (ImGui::Button(label.c_str())) {
    if (app.map.pending) app.set_map_location(*app.map.pending);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

void map_view(App& app, ImVec2 size) {
  size.x = static_cast<float>(limit(size.x, 1, 16384));
  size.y = static_cast<float>(limit(size.y, 1, 16384));
  // A child window of its own, so that the wheel over the map zooms it
  // instead of scrolling the column around it.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("map", size, false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + size.x, min.y + size.y);
  ImGui::InvisibleButton("region", size,
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  ImGui::SetItemAllowOverlap();
  const bool dragged = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0);
  const bool right_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Right);
  const bool hovered = ImGui::IsWindowHovered();

  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(min, max, true);
  Settings& s = app.settings;
  if (!s.has_loc) {
    dl->AddRectFilled(min, max, MAP_BACKGROUND, 6);
    paint(dl, Label{tr("Karte: erst Standort festlegen", "Map: set a location first",
                       "Carte : définir d'abord la position"),
                    ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), Anchor::Center, 14,
                    rgb(160, 160, 160)});
    dl->PopClipRect();
    ImGui::EndChild();
    return;
  }

  MapState& m = app.map;
  const ImGuiIO& io = ImGui::GetIO();
  const float spread = touch_spread();
  const float pinch = pinch_factor(m.pinch_spread, spread);
  m.pinch_spread = spread;
  if (hovered) {
    const ZoomStep z =
        zoom_by_input(s.zoom, m.zoom_accumulator, pinch, io.MouseWheel * POINTS_PER_NOTCH);
    s.zoom = uint8_t(z.zoom);
    m.zoom_accumulator = z.accumulator;
  }
  if (dragged) m.centre = panned(m.centre, {io.MouseDelta.x, io.MouseDelta.y}, s.zoom);

  const ImVec2 mid((min.x + max.x) / 2, (min.y + max.y) / 2);
  draw_tiles(app, dl, min, size);
  const ImVec2 marker = add(mid, vec(view_offset({s.lat, s.lon}, m.centre, s.zoom)));
  draw_arrows(app, dl, marker, min, max);
  dl->AddCircleFilled(marker, 7, IM_COL32_WHITE);
  dl->AddCircleFilled(marker, 5, rgb(230, 50, 45));
  app.elevation_badge(dl, min, max);
  paint(dl, attribution(max, text_size("© OpenStreetMap", FontStyle::Regular, 10)));
  dl->PopClipRect();

  zoom_buttons(app, min, max);
  if (right_clicked) {
    const ImVec2 mouse = io.MousePos;
    m.pending = point_at({mouse.x - mid.x, mouse.y - mid.y}, m.centre, s.zoom);
    ImGui::OpenPopup("map-menu");
  }
  location_menu(app);
  ImGui::EndChild();
}

}  // namespace orbivane
