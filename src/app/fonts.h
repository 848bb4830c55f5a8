// The window's fonts: DejaVu Sans (regular and bold) and DejaVu Sans Mono
// baked at the sizes the window draws, with ImGui's built-in font as the
// fallback so the program always starts.
//
// ImGui 1.86 on Debian has 16-bit characters, so the two emoji the texts use
// (U+1F4CD and U+1F504) are rewritten at display time to private-use points
// whose glyphs are rasterised from the symbol font into the atlas.
#pragma once

#include <string>
#include <string_view>

struct ImFont;
struct ImFontAtlas;

namespace orbivane {

enum class FontStyle { Regular, Strong, Mono };

// Size of the ordinary text of the window.
constexpr float BODY_SIZE = 14;

// Adds every font to the atlas and builds it (also the emoji glyphs). Returns
// false when the system fonts were missing and ImGui's own font stands in.
// The atlas must be empty; the first regular font at BODY_SIZE becomes the
// default font.
bool build_fonts(ImFontAtlas* atlas);

// The baked font of that style whose size is nearest to `size`; ImGui's
// current font when no fonts were built (headless use without build_fonts).
ImFont* font(FontStyle style, float size);

// The text as ImGui must receive it: the two emoji replaced by their
// private-use stand-ins. Everything else passes unchanged.
std::string shown(std::string_view text);

}  // namespace orbivane
