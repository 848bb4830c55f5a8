// Colours, small widgets and the sibling product's address that more than one
// view uses, so that the views agree.
//
// Threads: the drawing functions run on the user-interface thread inside a
// frame; the colour and address functions are plain and safe anywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <imgui.h>

namespace orbivane {

// Texts that ask the user to act: a low satellite, a receiver's input.
constexpr ImU32 WARNING_TEXT = IM_COL32(255, 170, 60, 255);

// Shared by the channel buttons, the map arrows and the elevation badge.
ImU32 channel_colour(size_t channel);

// The background and trace of the spectrum and of the level history, and
// the maximum hold's blue on the gauge and in the history.
constexpr ImU32 PLOT_FILL = IM_COL32(10, 12, 14, 255);
constexpr ImU32 PLOT_TRACE = IM_COL32(70, 220, 100, 255);
constexpr ImU32 MAX_HOLD_COLOUR = IM_COL32(70, 150, 255, 255);
// The faint background of frames and unselected buttons; `level` > 1 gives
// the brighter hovered and pressed forms.
ImU32 faint_fill(int level = 1);

// Empty space of `height` between two items (replacing the item spacing).
void gap(float height);
// A text in the toolkit's weak (dimmed) colour, wrapped at the wrap position,
// its symbols mapped for the fonts (see shown()).
void weak_text(std::string_view text);

// Link suffix by language (limited to 2): "", "de/", "fr/".
const char* link_suffix(unsigned lang);
// The sibling product's link for the current language, plus `tail`.
std::string sibling_link(unsigned lang, const char* tail = "");
// The sibling product's base address (opened by the logo).
const char* sibling_base();

}  // namespace orbivane
