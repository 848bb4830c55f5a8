/*
 * Shared colours, spacing and text helpers, plus the sibling product's links, used by several
 * views.
 */
#include "app/theme.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/fonts.h"
#include "app/paint.h"
#include "product/product.h"

namespace orbivane {

ImU32 channel_colour(size_t channel) {
  static constexpr ImU32 COLOURS[] = {rgb(40, 130, 255), rgb(255, 150, 30), rgb(175, 90, 230)};
  // Channel 0 is blue, 1 orange and 2 purple; any channel past 2 gets purple.
  return COLOURS[std::min<size_t>(channel, 2)];
}

// Level is clamped to 1..4, giving alpha 14, 28, 42 or 56.
ImU32 faint_fill(int level) { return IM_COL32(255, 255, 255, 14 * std::clamp(level, 1, 4)); }

void gap(float height) {
  // Takes back the item spacing ImGui would add before the next item, so the gap is exactly
  // `height`.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + height);
}

void weak_text(std::string_view text) {
  const std::string s = shown(text);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetColorU32(ImGuiCol_TextDisabled));
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  ImGui::PopStyleColor();
}

const char* link_suffix(unsigned lang) {
  static const char* const SUFFIXES[] = {"", "de/", "fr/"};
  // Any lang above 2 uses the last suffix.
  return SUFFIXES[std::min(lang, 2u)];
}

const char* sibling_base() { return SIBLING_URL; }

std::string sibling_link(unsigned lang, const char* tail) {
  return fmt::format("{}{}{}", sibling_base(), link_suffix(lang), tail);
}

}  // namespace orbivane
