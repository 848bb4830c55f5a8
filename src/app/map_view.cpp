/*
 * Draws the map view and computes its geometry as plain shapes. map_view keeps the size within
 * bounds, opens a child window, hands the wheel, pinch and drag to the controller, then draws
 * tiles, arrows, marker, elevation badge and attribution inside a clip rectangle, and finally the
 * zoom buttons and the right-click menu outside it. arrow_shapes, attribution and backdrop_band
 * only compute; the local paint calls draw their results. HostTextures adapts the Host to the tile
 * cache's TextureSink and frees each released texture no earlier than the next frame's upload or
 * its own destruction.
 */
#include "app/map_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "app/fonts.h"
#include "app/host.h"
#include "app/pointing.h"
#include "app/theme.h"
#include "sat/sat.h"
#include "text/lang.h"
#include "util/numbers.h"

namespace orbivane {
namespace {

// The same colour as the zoom buttons' fill.
constexpr ImU32 MAP_BACKGROUND = rgb(28, 32, 38);
// Scroll distance of one mouse-wheel notch, in points: a notch is one step.
constexpr float POINTS_PER_NOTCH = 60;

ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
ImVec2 vec(ScreenOffset o) { return ImVec2(o.x, o.y); }

// The box first, so the label lies on it.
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
  // Copies width × height × 4 bytes, the product taken in size_t so that it does not overflow int;
  // a zero or negative size and a texture the host cannot make both give nothing.
  std::optional<TextureHandle> upload(const std::string&, int width, int height,
                                      const uint8_t* rgba) override {
    // Textures released in earlier frames are freed here, before a new one is made.
    free_released();
    if (width <= 0 || height <= 0) return std::nullopt;
    std::vector<uint8_t> pixels(rgba, rgba + size_t(width) * size_t(height) * 4);
    auto id = host_.make_texture(pixels, width, height);
    if (!id) return std::nullopt;
    return reinterpret_cast<TextureHandle>(*id);
  }
  // Only recorded with the current frame number; free_released does the freeing later.
  void release(TextureHandle texture) override { released_.push_back({texture, frame()}); }

 private:
  // Without a toolkit context every release counts as frame 0.
  static int frame() { return ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0; }
  // Frees every entry released in another frame and compacts the ones from this frame to the front
  // in place; `all` frees them regardless, as the destructor needs.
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
    // Drops the tail left after compacting.
    released_.erase(kept, released_.end());
  }

  Host& host_;
  // Each released handle with the frame number in which it was released.
  std::vector<std::pair<TextureHandle, int>> released_;
};

}  // namespace

// The current channel's label one point larger than the others.
float arrow_font_size(bool current) { return current ? 13 : 12; }

ArrowShapes arrow_shapes(ImVec2 marker, ImVec2 region_min, ImVec2 region_max, double azimuth,
                         ImU32 colour, bool current, std::string text, ImVec2 text_size) {
  // Degrees clockwise from north to a screen direction with y growing downward: 0° gives (0, −1),
  // straight up, and 90° gives (1, 0), to the right.
  const double a = azimuth * PI / 180;
  const double ux = std::sin(a), uy = -std::cos(a);
  // A third of the shorter side, roughly, held at 70..170 points: a 400×300 region gives 96, an
  // 800×700 one 224, cut to 170.
  const double side = std::min(region_max.x - region_min.x, region_max.y - region_min.y);
  const double length = std::clamp(0.32 * side, 70.0, 170.0);
  const ImVec2 tip(static_cast<float>(marker.x + length * ux),
                   static_cast<float>(marker.y + length * uy));
  // The current channel's arrow is thicker and in full colour; the others are thinner and faded to
  // 75%.
  const float width = current ? 5 : 3;
  const ImU32 col = current ? colour : faded(colour, 0.75f);

  ArrowShapes s;
  // Two points wider than the line and dark, translucent, so the line keeps an outline over light
  // tiles.
  s.shadow = {marker, tip, IM_COL32(0, 0, 0, 110), width + 2};
  s.line = {marker, tip, col, width};
  for (int k = 0; k < 2; ++k) {
    // The two head strokes leave the tip at ±2.6 radians from the arrow's direction, about 149°,
    // so they point back along it, each 16 points long.
    const double h = a + (k == 0 ? 2.6 : -2.6);
    s.head[k] = {tip, ImVec2(static_cast<float>(tip.x + 16 * std::sin(h)),
                             static_cast<float>(tip.y - 16 * std::cos(h))),
                 col, width};
  }
  // The text plus 5 points of padding left and right and 2.5 above and below.
  const ImVec2 box(text_size.x + 10, text_size.y + 5);
  // Centred on a point 22 points beyond the tip along the arrow.
  float left = static_cast<float>(tip.x + 22 * ux) - box.x / 2;
  float top = static_cast<float>(tip.y + 22 * uy) - box.y / 2;
  // Inward just enough; where the box cannot fit, its left and top edges win.
  left = std::max(std::min(left, region_max.x - 4 - box.x), region_min.x + 4);
  // For a region from 0 to 200 with an 80-wide box and a wanted left of 150, the left becomes
  // min(150, 116) = 116; when even that would pass region_min.x + 4, the max puts the box there.
  top = std::max(std::min(top, region_max.y - 4 - box.y), region_min.y + 4);
  s.tag.min = ImVec2(left, top);
  s.tag.max = ImVec2(left + box.x, top + box.y);
  s.tag.fill = col;
  s.tag.rounding = 5;
  s.tag.label = {std::move(text), ImVec2(left + 5, top + 2.5f), Anchor::TopLeft,
                 arrow_font_size(current), IM_COL32_WHITE};
  return s;
}

// Every channel except the current one in index order, then the current one; a current index
// outside CHANNELS gives just the others.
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
  // The box's bottom-right corner sits 2 points inside the region, with 3 points of padding across
  // the text and 1.5 above and below.
  b.max = ImVec2(region_max.x - 2, region_max.y - 2);
  b.min = ImVec2(b.max.x - text_size.x - 6, b.max.y - text_size.y - 3);
  // White at 200/255, so the tiles show faintly through.
  b.fill = IM_COL32(255, 255, 255, 200);
  b.rounding = 3;
  b.label = {"© OpenStreetMap", ImVec2(b.min.x + 3, b.min.y + 1.5f), Anchor::TopLeft, 10,
             rgb(40, 40, 40)};
  return b;
}

// The sink holds a reference to `host`, so the host must outlive it; its destruction frees every
// texture still waiting.
std::unique_ptr<TextureSink> host_textures(Host& host) {
  return std::make_unique<HostTextures>(host);
}

namespace {

// Draws the tiles at hand, over the plain background only where some are
// missing: a view full of (opaque) tiles would hide it anyway, and under a
// software renderer filling it costs as much as a tile layer of its own.
// The background under the map: the window clears the band between the
// rounded corners where it can, and the rounded strips above and below it
// stay the toolkit's.
void backdrop(Host& host, ImDrawList* dl, ImVec2 min, ImVec2 max) {
  // The band is cut to the draw list's current clip rectangle, so only visible pixels are cleared.
  constexpr float ROUNDING = 6;
  const std::optional<Band> band =
      backdrop_band(min, max, dl->GetClipRectMin(), dl->GetClipRectMax(), ROUNDING);
  // When there is no band or the window declines to clear it, the whole rounded rectangle is
  // filled by the toolkit.
  if (!band || !host.clear_behind(band->min, band->max, MAP_BACKGROUND)) {
    dl->AddRectFilled(min, max, MAP_BACKGROUND, ROUNDING);
    return;
  }
  // One point higher than the rounding, so that the toolkit keeps the whole
  // radius and the strips overlap the band.
  const float strip = ROUNDING + 1;
  // Only the top and bottom strips, with only their own corners rounded, are left to the toolkit.
  dl->AddRectFilled(min, ImVec2(max.x, min.y + strip), MAP_BACKGROUND, ROUNDING,
                    ImDrawFlags_RoundCornersTop);
  dl->AddRectFilled(ImVec2(min.x, max.y - strip), max, MAP_BACKGROUND, ROUNDING,
                    ImDrawFlags_RoundCornersBottom);
}

// Looks up each visible square in the tile cache and keeps only those already uploaded, with their
// screen position from the view's top-left corner.
void draw_tiles(Controller& control, Host& host, ImDrawList* dl, ImVec2 min, ImVec2 size) {
  const std::vector<TileSquare> squares =
      visible_tiles(control.map().centre, control.settings().zoom, size.x, size.y);
  std::vector<std::pair<TextureHandle, ImVec2>> shown;
  for (const TileSquare& sq : squares) {
    if (auto texture = control.tiles().lookup(sq.key)) shown.push_back({*texture, add(min, vec(sq.offset))});
  }
  // The background is needed only when a square has no texture or when tiles_cover reports that
  // the squares do not cover the view's height.
  if (shown.size() < squares.size() || !tiles_cover(squares, size.y)) {
    backdrop(host, dl, min, ImVec2(min.x + size.x, min.y + size.y));
  }
  // Drawn after the background so they lie on it, each a TILE_SIZE square at its offset.
  for (const auto& [texture, a] : shown) {
    dl->AddImage(reinterpret_cast<ImTextureID>(texture), a,
                 ImVec2(a.x + float(TILE_SIZE), a.y + float(TILE_SIZE)));
  }
}

void draw_arrows(const Settings& s, ImDrawList* dl, ImVec2 marker, ImVec2 min, ImVec2 max) {
  const uint8_t lang = current_lang();
  // The current channel comes last in arrow_order, so its arrow lies on top of the others.
  for (size_t ch : arrow_order(s.channel)) {
    const Aim aim = best(ch, s.lat, s.lon);
    // Only satellites above the horizon get an arrow; the negated comparison skips a NaN elevation
    // as well.
    if (!(aim.elevation > 0)) continue;
    const bool current = ch == s.channel;
    // The region, the azimuth rounded to whole degrees and its compass name in the current
    // language.
    std::string text = fmt::format("{}  {:.0f}° {}", aim.sat->region, aim.azimuth,
                                   compass_name(aim.azimuth, lang));
    // Measured at the same font size arrow_shapes gives the label, so the box fits the text.
    const ImVec2 size = text_size(text, FontStyle::Regular, arrow_font_size(current));
    const ArrowShapes a = arrow_shapes(marker, min, max, aim.azimuth, channel_colour(ch), current,
                                       std::move(text), size);
    // Shadow, line, head strokes, then the label box on top.
    paint(dl, a.shadow);
    paint(dl, a.line);
    paint(dl, a.head[0]);
    paint(dl, a.head[1]);
    paint(dl, a.tag);
  }
}

void zoom_buttons(Controller& control, ImVec2 min, ImVec2 max) {
  // The typographic minus sign (U+2212), which is as wide as the plus.
  const std::string minus = "\u2212";
  // Dark and nearly opaque, so that they read over any tile.
  ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(28, 32, 38, 220));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(52, 58, 68, 235));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(72, 80, 94, 245));
  ImGui::PushFont(font(FontStyle::Regular, 18));
  // Two 30×30 buttons 10 points in from the right edge, at 8 and 42 points from the top, 4 points
  // apart.
  ImGui::SetCursorScreenPos(ImVec2(max.x - 40, min.y + 8));
  if (ImGui::Button("+", ImVec2(30, 30))) control.zoom_in();
  ImGui::SetCursorScreenPos(ImVec2(max.x - 40, min.y + 42));
  if (ImGui::Button(minus.c_str(), ImVec2(30, 30))) control.zoom_out();
  ImGui::PopFont();
  // Pops the three button colours pushed above.
  ImGui::PopStyleColor(3);
}

void location_menu(Controller& control) {
  // Opened by a right click in map_view; while it is shut this returns at once.
  if (!ImGui::BeginPopup("map-menu")) return;
  const std::string label = shown(tr("📍 Als neuen Standort festlegen", "📍 Set as new location",
                                     "📍 Définir comme nouvelle position"));
  if (ImGui::Button(label.c_str())) {
    // Sets the point marked at the right click, if the controller still holds one.
    if (const auto& pending = control.map().pending) control.set_map_location(*pending);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

// The horizontal extent is the view cut to the clip; vertically the view is shrunk by `rounding`
// at both ends, then cut. A view from y 100 to 400 with rounding 6 gives 106..394; a view not
// taller than twice the rounding gives nothing.
std::optional<Band> backdrop_band(ImVec2 min, ImVec2 max, ImVec2 clip_min, ImVec2 clip_max,
                                  float rounding) {
  const Band band{ImVec2(std::max(min.x, clip_min.x), std::max(min.y + rounding, clip_min.y)),
                  ImVec2(std::min(max.x, clip_max.x), std::min(max.y - rounding, clip_max.y))};
  // Written so that NaN anywhere gives nothing.
  if (!(band.max.x > band.min.x) || !(band.max.y > band.min.y)) return std::nullopt;
  return band;
}

void map_view(Controller& control, Host& host, ImVec2 size) {
  // Between 1 and 16384 points in both directions, so the child window and the tile squares get a
  // positive, finite size.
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
  // An invisible button over the whole region catches left and right clicks; allowing overlap lets
  // the zoom buttons drawn later over it take their own clicks.
  ImGui::InvisibleButton("region", size,
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  ImGui::SetItemAllowOverlap();
  // A drag threshold of 0: any pointer movement while the left button holds the region pans.
  const bool dragged = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0);
  const bool right_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Right);
  // Whether the child window is hovered decides whether the wheel zooms the map.
  const bool hovered = ImGui::IsWindowHovered();

  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Everything up to the attribution is clipped to the region, so tiles and arrows reaching past
  // its edge are cut.
  dl->PushClipRect(min, max, true);
  const Settings& s = control.settings();
  // Without a location there is nothing to centre on: only the background and a hint; the clip
  // rectangle and the child must still be closed before returning.
  if (!s.has_loc) {
    backdrop(host, dl, min, max);
    paint(dl, Label{tr("Karte: erst Standort festlegen", "Map: set a location first",
                       "Carte : définir d'abord la position"),
                    ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), Anchor::Center, 14,
                    rgb(160, 160, 160)});
    dl->PopClipRect();
    ImGui::EndChild();
    return;
  }

  const ImGuiIO& io = ImGui::GetIO();
  // The wheel's notches converted to points, with the two-finger spread, handed over every frame.
  control.map_input(host.touch_spread(), io.MouseWheel * POINTS_PER_NOTCH, hovered);
  // Pans by this frame's pointer movement.
  if (dragged) control.pan(io.MouseDelta.x, io.MouseDelta.y);

  const ImVec2 mid((min.x + max.x) / 2, (min.y + max.y) / 2);
  draw_tiles(control, host, dl, min, size);
  // The marker lies at the location's offset from the view centre at the current zoom, measured
  // from the region's middle.
  const ImVec2 marker = add(mid, vec(view_offset({s.lat, s.lon}, control.map().centre, s.zoom)));
  draw_arrows(s, dl, marker, min, max);
  // A white ring of radius 7 under a red dot of radius 5.
  dl->AddCircleFilled(marker, 7, IM_COL32_WHITE);
  dl->AddCircleFilled(marker, 5, rgb(230, 50, 45));
  elevation_badge(dl, min, max, s);
  paint(dl, attribution(max, text_size("© OpenStreetMap", FontStyle::Regular, 10)));
  // The clip ends before the zoom buttons, which are toolkit widgets placed over the map.
  dl->PopClipRect();

  zoom_buttons(control, min, max);
  if (right_clicked) {
    const ImVec2 mouse = io.MousePos;
    // Marks the geographic point under the pointer, measured from the region's middle, for the
    // menu to use.
    control.mark_point(point_at({mouse.x - mid.x, mouse.y - mid.y}, control.map().centre, s.zoom));
    ImGui::OpenPopup("map-menu");
  }
  // Called every frame, since the menu stays open across frames once opened.
  location_menu(control);
  ImGui::EndChild();
}

}  // namespace orbivane
