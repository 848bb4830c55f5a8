// The frame around everything: the top bar, the choice between the wide and
// the narrow arrangement, and small drawing helpers the areas share.
#pragma once

#include <string_view>

#include <imgui.h>

namespace orbivane {

constexpr float WIDE_FROM = 860;  // available width from which meter and map stand side by side
constexpr float COLUMN_GAP = 8;
constexpr float MARGIN = 12;

bool wide_arrangement(float available_width);
// The map's height under the meter column in the narrow arrangement.
float narrow_map_height(float available_width);
// The colour the window is cleared with before each frame (RGBA, 0..1).
ImVec4 clear_color();

// Empty space of `height` between two items (replacing the item spacing).
void gap(float height);
// A text in the toolkit's weak (dimmed) colour, wrapped at the wrap position,
// its symbols mapped for the fonts (see shown()).
void weak_text(std::string_view text);
// The faint background of frames and unselected buttons; `level` > 1 gives
// the brighter hovered and pressed forms.
ImU32 faint_fill(int level = 1);

}  // namespace orbivane
