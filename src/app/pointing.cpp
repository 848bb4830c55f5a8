/*
 * Builds the elevation badge drawn over the map and the text pointing box of the meter column,
 * both from best(channel, lat, lon), the aim for the chosen channel at the stored location. The
 * badge is computed first and painted later: badge_shapes fills a BadgeShapes from the map
 * rectangle and the aim, and paint hands its parts to the draw list. Both entry points clamp the
 * settings' channel index to the last entry of CHANNELS before looking up the aim. pointing_box
 * writes ImGui text lines in the current language.
 */
#include "app/pointing.h"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "app/fonts.h"
#include "app/meter_column.h"
#include "app/theme.h"
#include "text/lang.h"
#include "util/numbers.h"

namespace orbivane {

BadgeShapes badge_shapes(ImVec2 map_min, ImVec2 map_max, const Aim& aim, size_t channel) {
  BadgeShapes b;
  // The box is 136 px tall when the satellite is above the horizon and 46 px when it only holds
  // the title and the "not visible" line. It sits 8 px in from the map's bottom-left corner and is
  // 124 px wide.
  b.visible = aim.elevation > 0;
  float h = b.visible ? 136 : 46;
  float x0 = map_min.x + 8, y0 = map_max.y - 8 - h;
  b.min = {x0, y0};
  b.max = {x0 + 124, map_max.y - 8};
  b.fill = IM_COL32(20, 21, 26, 225);
  ImU32 col = channel_colour(channel);
  b.title = {fmt::format("{} · {}", tr("Höhenwinkel", "Elevation", "Élévation"), aim.sat->region),
             {x0 + 8, y0 + 6}, Anchor::TopLeft, 10.5f, rgb(190, 190, 190)};
  if (!b.visible) {
    b.not_visible = {tr("nicht sichtbar", "not visible", "non visible"), {x0 + 8, y0 + 24},
                     Anchor::TopLeft, 13, rgb(255, 100, 90)};
    return b;
  }
  ImVec2 o(x0 + 14, y0 + 100);
  float e = float(aim.elevation * PI / 180);
  // This maps a distance and an angle from the origin to screen space, negating the sine because
  // screen y grows downward. Angle 0 lies along the horizon line and pi/2 points straight up along
  // the zenith.
  auto at = [&](float d, float phi) { return ImVec2(o.x + d * std::cos(phi), o.y - d * std::sin(phi)); };
  b.horizon = {o, {o.x + 92, o.y}, rgb(200, 200, 200), 1.5f};
  b.zenith = dashed(o, {o.x, o.y - 69}, 3, 3, rgb(110, 110, 110), 1);
  b.arc = {{}, col, 1.5f};
  // The arc's 25 points sweep from the horizon up to the elevation at radius 41.4, so an elevation
  // of 30° steps by 1.25° per point.
  for (int i = 0; i <= 24; ++i) b.arc.points.push_back(at(41.4f, e * i / 24));
  ImVec2 tip = at(92, e);
  b.beam = {o, tip, col, 3};
  // Each arrowhead stroke leaves the tip at the beam angle plus or minus 2.75 rad, which points
  // back about 22° to either side of the beam.
  for (int k = 0; k < 2; ++k) {
    float phi = e + (k == 0 ? 2.75f : -2.75f);
    b.head[k] = {tip, {tip.x + 9 * std::cos(phi), tip.y - 9 * std::sin(phi)}, col, 3};
  }
  b.value = {fmt::format("{:.1f}°", aim.elevation), {x0 + 8, y0 + h - 6}, Anchor::BottomLeft, 20,
             IM_COL32_WHITE};
  return b;
}

void paint(ImDrawList* dl, const BadgeShapes& b) {
  dl->AddRectFilled(b.min, b.max, b.fill, b.rounding);
  paint(dl, b.title);
  // The "not visible" box shows only its fill, title and message, which matches the shapes that
  // badge_shapes filled in.
  if (!b.visible) {
    paint(dl, b.not_visible);
    return;
  }
  paint(dl, b.horizon);
  paint(dl, b.zenith);
  paint(dl, b.arc);
  paint(dl, b.beam);
  paint(dl, b.head[0]);
  paint(dl, b.head[1]);
  paint(dl, b.value);
}

std::string place_line(const std::string& place, double lat, double lon) {
  // The place name is shown when one is set, otherwise the coordinates to four decimals.
  if (!place.empty()) return fmt::format("📍 {}", place);
  return fmt::format("📍 {:.4f}°, {:.4f}°", lat, lon);
}

void elevation_badge(ImDrawList* dl, ImVec2 min, ImVec2 max, const Settings& settings) {
  size_t channel = std::min<size_t>(settings.channel, CHANNELS.size() - 1);
  paint(dl, badge_shapes(min, max, best(channel, settings.lat, settings.lon), channel));
}

void pointing_box(const Settings& settings, CompassCache& compass_cache) {
  if (!settings.has_loc) {
    ImGui::TextUnformatted(tr("Kein Standort festgelegt.", "No location set.", "Aucune position définie."));
    return;
  }
  uint8_t lang = current_lang();
  size_t channel = std::min<size_t>(settings.channel, CHANNELS.size() - 1);
  Aim aim = best(channel, settings.lat, settings.lon);
  weak_text(fmt::format("{} · {} · {}", aim.sat->region, aim.sat->name, lon_label(aim.sat->lon, lang)));
  if (aim.elevation > 0) {
    const char* compass = compass_name(aim.azimuth, lang);
    ImGui::PushFont(font(FontStyle::Strong, 17));
    ImGui::TextUnformatted(fmt::format("{} {:.0f}° ({})    {} {:.0f}°", tr("Azimut", "Azimuth", "Azimut"),
                                       aim.azimuth, compass, tr("Elevation", "Elevation", "Élévation"),
                                       aim.elevation)
                               .c_str());
    ImGui::PopFont();
    // The tilt in the text is 90 minus the elevation, e.g. an elevation of 30° reads as 60°.
    weak_text(fmt::format(
        fmt::runtime(tr("Antenne Richtung {} drehen und um {:.0f}° aus der Waagerechten kippen. Azimut gilt für "
           "geografisch Nord.",
           "Turn the antenna towards {} and tilt it {:.0f}° from horizontal. Azimuth refers to true north.",
           "Tourner l'antenne vers {} et l'incliner de {:.0f}° par rapport à l'horizontale. Azimut par "
           "rapport au nord géographique.")),
        compass, 90 - aim.elevation));
    // The compass cache is asked for the stored location at the current decimal year, and the
    // result goes to compass_text together with the azimuth.
    const double year = decimal_year(std::chrono::system_clock::now());
    weak_text(compass_text(compass_cache.at(settings.lat, settings.lon, year), aim.azimuth, lang));
    // Aims below 10° of elevation get an extra warning line.
    if (aim.elevation < 10) {
      ImGui::PushStyleColor(ImGuiCol_Text, WARNING_TEXT);
      ImGui::TextUnformatted(tr("Sehr flach über dem Horizont – freie Sicht nötig.",
                                "Very low above the horizon – a clear view is needed.",
                                "Très bas sur l'horizon – vue dégagée nécessaire."));
      ImGui::PopStyleColor();
    }
  } else {
    ImGui::PushFont(font(FontStyle::Strong, 16));
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(255, 100, 90));
    ImGui::TextUnformatted(tr("Von deinem Standort nicht sichtbar", "Not visible from your location",
                              "Non visible depuis votre position"));
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }
  weak_text(place_line(settings.place, settings.lat, settings.lon));
}

}  // namespace orbivane
