/*
 * Lays out the frame around the views: the threshold between the wide and the narrow arrangement,
 * the narrow map's height, the window's clear colour and the top bar. The top bar measures the
 * location and language buttons first to learn where they must start from the right edge. It then
 * places the logo and the heading left of that point and the buttons after it, all centred on one
 * row height. It reads the current language from the controller's settings and hands clicks to the
 * controller (location, language) or to the host (the logo's address).
 */
#include "app/main_window.h"

#include <algorithm>

#include "app/fonts.h"
#include "app/theme.h"
#include "text/lang.h"

namespace orbivane {

// Side by side from WIDE_FROM (860) points on; exactly 860 already counts as wide.
bool wide_arrangement(float available_width) { return available_width >= WIDE_FROM; }

// Nine tenths of the width, held between 260 and 460: width 400 gives 360, 200 gives 260 and 600
// gives 540, cut to 460. NaN fails the comparison and gives 260.
float narrow_map_height(float available_width) {
  float h = 0.9f * available_width;
  return h >= 260 ? std::min(h, 460.0f) : 260;
}

// A near-black grey whose alpha of 180/255 leaves it partly transparent.
ImVec4 clear_color() { return ImVec4(8 / 255.0f, 8 / 255.0f, 8 / 255.0f, 180 / 255.0f); }

namespace {

constexpr float LOGO_W = 136, LOGO_H = 34;

// Text width without any "##" suffix (the `true` argument hides it), plus the frame padding on
// both sides, as the toolkit sizes a button.
float button_width(const char* label) {
  return ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

}  // namespace

void top_bar(Controller& control, Host& host, const std::optional<ImTextureID>& logo) {
  const ImGuiStyle& style = ImGui::GetStyle();
  float row_top = ImGui::GetCursorPosY();
  float left = ImGui::GetCursorPosX();
  float right = left + ImGui::GetContentRegionAvail().x;
  // Tall enough for the 34-point logo when there is one, and always for a framed button.
  float row_h = std::max(logo ? LOGO_H : 0.0f, ImGui::GetFrameHeight());

  const std::string place_button = shown(tr("📍 Standort …", "📍 Location …", "📍 Position …"));
  static const char* const LANG_BUTTONS[] = {"EN", "DE", "FR"};
  // Each button is counted with one spacing after it; adding one spacing back in buttons_x drops
  // the spacing after the last, so the last button ends at the right edge.
  float buttons_w = button_width(place_button.c_str()) + style.ItemSpacing.x;
  for (const char* b : LANG_BUTTONS) buttons_w += button_width(b) + style.ItemSpacing.x;
  float buttons_x = right - buttons_w + style.ItemSpacing.x;

  float x = left;
  if (logo) {
    // The logo is centred vertically in the row.
    ImGui::SetCursorPosY(row_top + (row_h - LOGO_H) / 2);
    ImGui::Image(*logo, ImVec2(LOGO_W, LOGO_H));
    if (ImGui::IsItemHovered()) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      ImGui::SetTooltip("%s", sibling_base());
    }
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) host.open_url(sibling_base());
    x += LOGO_W + style.ItemSpacing.x;
  }
  // The heading gives way when the row is too narrow for it and the buttons.
  ImFont* heading = font(FontStyle::Strong, 20);
  ImGui::PushFont(heading);
  ImVec2 heading_size = ImGui::CalcTextSize("Orbivane");
  // Drawn only when it ends at least one spacing before the buttons start.
  if (x + heading_size.x + style.ItemSpacing.x <= buttons_x) {
    if (logo) ImGui::SameLine();
    ImGui::SetCursorPos(ImVec2(x, row_top + (row_h - heading_size.y) / 2));
    ImGui::TextUnformatted("Orbivane");
  }
  ImGui::PopFont();

  float frame_y = row_top + (row_h - ImGui::GetFrameHeight()) / 2;
  // Never left of the logo and heading area, so on a very narrow row the buttons start after the
  // logo and may run past the right edge instead of overlapping it.
  float bx = std::max(buttons_x, x);
  ImGui::SameLine();
  ImGui::SetCursorPos(ImVec2(bx, frame_y));
  if (ImGui::Button(place_button.c_str())) control.open_setup();
  bx += button_width(place_button.c_str()) + style.ItemSpacing.x;
  // The button text is looked up by the language value itself, so LANG_BUTTONS must stay in the
  // order of these values.
  for (uint8_t l : {LANG_EN, LANG_DE, LANG_FR}) {
    bool selected = control.settings().lang == l;
    ImGui::SameLine();
    ImGui::SetCursorPos(ImVec2(bx, frame_y));
    // The selected language keeps the active colour for both normal and hover, so it does not
    // change under the pointer; the others use the faint fill and a stronger one on hover.
    ImGui::PushStyleColor(ImGuiCol_Button, selected ? ImGui::GetColorU32(ImGuiCol_ButtonActive) : faint_fill());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                          selected ? ImGui::GetColorU32(ImGuiCol_ButtonActive) : faint_fill(2));
    if (ImGui::Button(LANG_BUTTONS[l])) control.choose_lang(l);
    ImGui::PopStyleColor(2);
    bx += button_width(LANG_BUTTONS[l]) + style.ItemSpacing.x;
  }
  // The next content starts at the left, one spacing under the full row height, whatever the
  // tallest item was.
  ImGui::SetCursorPos(ImVec2(left, row_top + row_h + style.ItemSpacing.y));
}

}  // namespace orbivane
