// The frame around everything: the top bar and the choice between the wide
// and the narrow arrangement (drawn by App::ui).
#pragma once

#include <optional>

#include <imgui.h>

#include "app/host.h"
#include "control/controller.h"

namespace orbivane {

constexpr float WIDE_FROM = 860;  // available width from which meter and map stand side by side
constexpr float COLUMN_GAP = 8;
constexpr float MARGIN = 12;

bool wide_arrangement(float available_width);
// The map's height under the meter column in the narrow arrangement.
float narrow_map_height(float available_width);
// The colour the window is cleared with before each frame (RGBA, 0..1).
ImVec4 clear_color();

// The row over everything: the logo (opening the sibling product's page), the
// heading, the location button and the language buttons.
void top_bar(Controller& control, Host& host, const std::optional<ImTextureID>& logo);

}  // namespace orbivane
