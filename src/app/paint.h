// Plain draw records shared by the widgets: each widget computes these from
// its rectangle and values (pure functions, tested with tables) and the
// paint functions below hand them to an ImGui draw list.
#pragma once

#include <string>
#include <vector>

#include <imgui.h>

#include "app/fonts.h"

namespace orbivane {

struct Segment {
  ImVec2 a, b;
  ImU32 col = 0;
  float width = 1;
};

struct Polyline {
  std::vector<ImVec2> points;
  ImU32 col = 0;
  float width = 1;
};

// Which point of the text's box `pos` names.
enum class Anchor { TopLeft, TopRight, BottomLeft, Center, LeftCenter };

struct Label {
  std::string text;
  ImVec2 pos;
  Anchor anchor = Anchor::TopLeft;
  float size = 14;
  ImU32 col = IM_COL32_WHITE;
  FontStyle style = FontStyle::Regular;
};

// Opaque colour from 8-bit channels.
constexpr ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }
// The colour with its opacity multiplied by f (0..1). ImGui blends straight
// alpha, so multiplying all four channels of a premultiplied colour is this.
ImU32 faded(ImU32 col, float f);

// A dashed line from a to b: dashes of `dash` with gaps of `gap`, the last
// dash cut at b.
std::vector<Segment> dashed(ImVec2 a, ImVec2 b, float dash, float gap, ImU32 col, float width);

// Top-left corner of a text box of the given size placed by its anchor.
ImVec2 anchored(ImVec2 pos, Anchor anchor, ImVec2 size);

void paint(ImDrawList* dl, const Segment& s);
void paint(ImDrawList* dl, const std::vector<Segment>& segments);
void paint(ImDrawList* dl, const Polyline& p);
void paint(ImDrawList* dl, const Label& l);
// Size of a text at the given style and size (needs a built font atlas).
ImVec2 text_size(const std::string& text, FontStyle style, float size);

}  // namespace orbivane
