/*
 * Draws the window in which the antenna's location is entered, either by a place search or by
 * typed latitude and longitude. setup_window hands run_setup a drawing function, which is called
 * with the Setup state and, when there is one, a valid location, and returns the button pressed.
 * draw lays out the search line, the coordinate fields and any message. When a location is valid,
 * channel_grid's table shows each channel's best satellite. Apply follows, and Cancel is added
 * only when a location is already stored.
 */
#include "app/setup_window.h"

#include <fmt/format.h>

#include <string>

#include <imgui.h>

#include "app/fonts.h"
#include "app/paint.h"
#include "sat/sat.h"
#include "settings/settings.h"
#include "text/lang.h"
#include "util/text.h"

namespace orbivane {
namespace {

constexpr float MIN_WIDTH = 430;
constexpr float QUERY_WIDTH = 260;
constexpr float COORD_WIDTH = 80;
constexpr ImU32 NOT_VISIBLE = rgb(255, 100, 90);

// ImGui edits a fixed buffer; this lets it grow the string instead.
int grow(ImGuiInputTextCallbackData* data) {
  // Only the resize event is handled: the string is resized to ImGui's new text length, and ImGui
  // is handed the string's buffer, which may have moved, to write into.
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<size_t>(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}

// The buffer size is capacity + 1 because a std::string always keeps a terminating null past its
// contents; longer text makes the callback grow the string. With EnterReturnsTrue this returns
// true only on Enter.
bool input(const char* id, const char* hint, std::string& text, float width,
           ImGuiInputTextFlags flags = 0) {
  ImGui::SetNextItemWidth(width);
  return ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1,
                                  flags | ImGuiInputTextFlags_CallbackResize, grow, &text);
}

void channel_grid(const LatLon& loc) {
  uint8_t lang = current_lang();
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 2));  // 16 between columns, 4 between rows
  if (ImGui::BeginTable("channels", 4, ImGuiTableFlags_SizingFixedFit)) {
    // The header fills the four columns; TableNextColumn wraps to a new row after the fourth, and
    // each channel's four cells rely on this too.
    for (const char* head : {tr("Frequenz", "Frequency", "Fréquence"), tr("Satellit", "Satellite", "Satellite"),
                             tr("Azimut", "Azimuth", "Azimut"), tr("Elevation", "Elevation", "Élévation")}) {
      ImGui::TableNextColumn();
      ImGui::TextDisabled("%s", head);
    }
    for (size_t ch = 0; ch < CHANNELS.size(); ++ch) {
      Aim aim = best(ch, loc.lat, loc.lon);
      ImGui::TableNextColumn();
      ImGui::PushFont(font(FontStyle::Mono, BODY_SIZE));
      ImGui::TextUnformatted(fmt::format("{:.3f} MHz", CHANNELS[ch].mhz).c_str());
      ImGui::PopFont();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(fmt::format("{} {}", aim.sat->region, lon_label(aim.sat->lon, lang)).c_str());
      ImGui::TableNextColumn();
      // An elevation of exactly 0 counts as not visible.
      if (aim.elevation > 0) {
        ImGui::TextUnformatted(
            fmt::format("{:.0f}° {}", aim.azimuth, compass_name(aim.azimuth, lang)).c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(fmt::format("{:.0f}°", aim.elevation).c_str());
      } else {
        ImGui::PushStyleColor(ImGuiCol_Text, NOT_VISIBLE);
        ImGui::TextUnformatted(tr("nicht sichtbar", "not visible", "non visible"));
        ImGui::PopStyleColor();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted("–");
      }
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

SetupClick draw(Setup& s, const std::optional<LatLon>& valid, bool cancellable, const Repaint& repaint) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The pivot (0.5, 0.5) pins the window's middle to the viewport's centre every frame, so the
  // window stays centred as it auto-resizes when the channel grid appears.
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // The title changes with the language; the id after ### keeps it one window.
  std::string title = fmt::format("{}###setup", tr("Wo steht die Antenne?", "Where is the antenna?",
                                                   "Où se trouve l'antenne ?"));
  ImGui::Begin(title.c_str(), nullptr,
               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
  // A zero-height spacer that keeps the auto-resizing window at least MIN_WIDTH wide.
  ImGui::Dummy(ImVec2(MIN_WIDTH, 0));

  // A one-shot flag: focus moves to the search field on this frame only, so the user can leave it
  // afterwards.
  if (s.focus_query) {
    ImGui::SetKeyboardFocusHere();
    s.focus_query = false;
  }
  bool entered = input("##query", tr("Ort, z. B. Hamburg", "Place, e.g. Hamburg", "Lieu, p. ex. Hambourg"),
                       s.query, QUERY_WIDTH, ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine();
  ImGui::BeginDisabled(s.searching || trimmed(s.query, Blanks::Unicode).empty());
  bool clicked = ImGui::Button(tr("Suchen", "Search", "Chercher"));
  ImGui::EndDisabled();
  if (entered || clicked) start_search(s, repaint);

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr("oder Breite", "or latitude", "ou latitude"));
  ImGui::SameLine();
  bool edited = input("##lat", "53.55", s.lat_text, COORD_WIDTH);
  ImGui::SameLine();
  ImGui::TextUnformatted(tr("Länge", "longitude", "longitude"));
  ImGui::SameLine();
  // The |= ensures that both fields are always drawn and that an edit in either one counts.
  edited |= input("##lon", "9.99", s.lon_text, COORD_WIDTH);
  // Typed coordinates have no name until the map names them.
  if (edited) s.place.clear();

  ImGui::TextDisabled("%s", tr("Dezimalgrad, Süd und West negativ. Später auch per Rechtsklick auf die Karte.",
                               "Decimal degrees, south and west negative. Later also by right-clicking the map.",
                               "Degrés décimaux, sud et ouest négatifs. Ensuite aussi par clic droit sur la "
                               "carte."));
  // The message may hold a found place's name, which may hold any symbol.
  if (!s.message.empty()) ImGui::TextUnformatted(shown(s.message).c_str());

  if (valid) {
    ImGui::Separator();
    channel_grid(*valid);
  }

  ImGui::Dummy(ImVec2(0, 6));
  SetupClick click = SetupClick::None;
  ImGui::BeginDisabled(!valid);
  if (ImGui::Button(tr("Übernehmen", "Apply", "Appliquer"))) click = SetupClick::Apply;
  ImGui::EndDisabled();
  if (cancellable) {
    ImGui::SameLine();
    if (ImGui::Button(tr("Abbrechen", "Cancel", "Annuler"))) click = SetupClick::Cancel;
  }
  ImGui::End();
  return click;
}

}  // namespace

void setup_window(Controller& control, Host& host) {
  Repaint repaint = host.repaint();
  // Cancel is offered only when a location is already stored, so there is one to fall back on.
  bool cancellable = control.settings().has_loc;
  run_setup(control, [&](Setup& s, const std::optional<LatLon>& valid) {
    return draw(s, valid, cancellable, repaint);
  });
}

}  // namespace orbivane
