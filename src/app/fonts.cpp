#include "app/fonts.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include <imgui.h>
#include <stb/stb_truetype.h>

#include "platform/platform.h"

namespace orbivane {
namespace {

struct Baked {
  FontStyle style;
  float size;
  ImFont* font;
};

// The fonts of the atlas last built; touched by the user-interface thread only.
std::vector<Baked> BAKED;

constexpr float REGULAR_SIZES[] = {BODY_SIZE, 10, 10.5f, 12, 13, 16, 18, 20};
constexpr float STRONG_SIZES[] = {13, BODY_SIZE, 16, 17, 20, 32};
constexpr float MONO_SIZES[] = {13, BODY_SIZE};

// Every character the texts use, and the Latin letters place names bring.
// Must stay alive until the atlas is built.
const ImWchar TEXT_RANGES[] = {
    0x0020, 0x017F,  // Basic Latin, Latin-1, Latin Extended-A
    0x2010, 0x2027,  // dashes, quotes, bullet, ellipsis
    0x2080, 0x2080,  // subscript zero (C/N₀)
    0x2212, 0x2212,  // minus sign
    0x25A0, 0x25A0,  // black square (Stop)
    0x25B6, 0x25B8,  // play triangles
    0x27F3, 0x27F3,  // clockwise gapped arrow (search again)
    0x2B07, 0x2B07,  // downwards arrow (download)
    0,
};
const ImWchar MONO_RANGES[] = {0x0020, 0x017F, 0x2010, 0x2027, 0x2212, 0x2212, 0};

struct Symbol {
  uint32_t codepoint;  // as the texts write it
  ImWchar stand_in;    // what ImGui receives
};
constexpr Symbol SYMBOLS[] = {{0x1F4CD, 0xE000}, {0x1F504, 0xE001}};

struct PendingGlyph {
  int rect;
  ImFont* font;
  float scale;
  int glyph;
  int y0;  // top of the bitmap relative to the baseline
  int height;
};

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ImFont* add_font(ImFontAtlas* atlas, const std::string& file, float size, const ImWchar* ranges) {
  ImFontConfig cfg;
  cfg.OversampleH = 2;
  cfg.OversampleV = 1;
  cfg.SizePixels = size;
  if (file.empty()) return atlas->AddFontDefault(&cfg);
  return atlas->AddFontFromFileTTF(file.c_str(), size, &cfg, ranges);
}

// Reserves atlas space for the emoji glyphs of one font; they are drawn
// into the atlas after it is built.
void reserve_symbols(ImFontAtlas* atlas, ImFont* font, float size, const stbtt_fontinfo& sym,
                     std::vector<PendingGlyph>& pending) {
  float scale = stbtt_ScaleForPixelHeight(&sym, size);
  for (const Symbol& s : SYMBOLS) {
    int glyph = stbtt_FindGlyphIndex(&sym, static_cast<int>(s.codepoint));
    if (glyph == 0) continue;
    int x0, y0, x1, y1, advance, lsb;
    stbtt_GetGlyphBitmapBox(&sym, glyph, scale, scale, &x0, &y0, &x1, &y1);
    stbtt_GetGlyphHMetrics(&sym, glyph, &advance, &lsb);
    if (x1 <= x0 || y1 <= y0) continue;
    int rect = atlas->AddCustomRectFontGlyph(font, s.stand_in, x1 - x0, y1 - y0,
                                             std::round(advance * scale), ImVec2(float(x0), 0));
    pending.push_back({rect, font, scale, glyph, y0, y1 - y0});
  }
}

void rasterise_symbols(ImFontAtlas* atlas, const stbtt_fontinfo& sym,
                       const std::vector<PendingGlyph>& pending) {
  unsigned char* pixels = nullptr;
  int tex_w = 0, tex_h = 0;
  atlas->GetTexDataAsAlpha8(&pixels, &tex_w, &tex_h);
  if (!pixels) return;
  for (const PendingGlyph& p : pending) {
    const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(p.rect);
    if (!r || !r->IsPacked()) continue;
    stbtt_MakeGlyphBitmap(&sym, pixels + r->Y * tex_w + r->X, r->Width, r->Height, tex_w, p.scale,
                          p.scale, p.glyph);
    // The glyph was registered before the font's ascent was known: put its
    // bitmap on the font's baseline now.
    for (ImFontGlyph& g : p.font->Glyphs) {
      if (g.Codepoint != r->GlyphID) continue;
      g.Y0 = p.font->Ascent + float(p.y0);
      g.Y1 = g.Y0 + float(p.height);
    }
  }
}

}  // namespace

bool build_fonts(ImFontAtlas* atlas) {
  BAKED.clear();
  std::string regular = platform::ui_font_file();
  std::string strong = platform::ui_bold_font_file();
  std::string mono = platform::mono_font_file();
  bool found = !regular.empty();
  if (strong.empty()) strong = regular;
  if (mono.empty()) mono = regular;

  std::vector<unsigned char> sym_data = read_file(platform::symbol_font_file());
  stbtt_fontinfo sym{};
  bool have_sym = !sym_data.empty() &&
                  stbtt_InitFont(&sym, sym_data.data(), stbtt_GetFontOffsetForIndex(sym_data.data(), 0)) != 0;
  std::vector<PendingGlyph> pending;

  auto bake = [&](FontStyle style, const std::string& file, float size, const ImWchar* ranges) {
    ImFont* f = add_font(atlas, file, size, ranges);
    if (!f) f = add_font(atlas, "", size, nullptr);
    BAKED.push_back({style, size, f});
    if (have_sym && !file.empty() && style != FontStyle::Mono) reserve_symbols(atlas, f, size, sym, pending);
  };
  for (float s : REGULAR_SIZES) bake(FontStyle::Regular, regular, s, TEXT_RANGES);
  for (float s : STRONG_SIZES) bake(FontStyle::Strong, strong, s, TEXT_RANGES);
  for (float s : MONO_SIZES) bake(FontStyle::Mono, mono, s, MONO_RANGES);

  if (!atlas->Build()) {
    // A font file that exists but cannot be read as a font: start over with
    // the built-in font so that the window still opens.
    atlas->Clear();
    BAKED.clear();
    pending.clear();
    regular.clear();
    strong.clear();
    mono.clear();
    have_sym = false;
    found = false;
    for (float s : REGULAR_SIZES) bake(FontStyle::Regular, regular, s, nullptr);
    for (float s : STRONG_SIZES) bake(FontStyle::Strong, strong, s, nullptr);
    for (float s : MONO_SIZES) bake(FontStyle::Mono, mono, s, nullptr);
    atlas->Build();
  }
  if (have_sym) rasterise_symbols(atlas, sym, pending);
  return found;
}

ImFont* font(FontStyle style, float size) {
  ImFont* best = nullptr;
  float best_diff = 0;
  for (const Baked& b : BAKED) {
    if (b.style != style) continue;
    float diff = std::fabs(b.size - size);
    if (!best || diff < best_diff) {
      best = b.font;
      best_diff = diff;
    }
  }
  if (best) return best;
  return ImGui::GetCurrentContext() ? ImGui::GetFont() : nullptr;
}

std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    if (static_cast<unsigned char>(text[i]) == 0xF0 && i + 4 <= text.size()) {
      uint32_t cp = (uint32_t(static_cast<unsigned char>(text[i]) & 0x07) << 18) |
                    (uint32_t(static_cast<unsigned char>(text[i + 1]) & 0x3F) << 12) |
                    (uint32_t(static_cast<unsigned char>(text[i + 2]) & 0x3F) << 6) |
                    uint32_t(static_cast<unsigned char>(text[i + 3]) & 0x3F);
      for (const Symbol& s : SYMBOLS) {
        if (s.codepoint != cp) continue;
        out += char(0xE0 | (s.stand_in >> 12));
        out += char(0x80 | ((s.stand_in >> 6) & 0x3F));
        out += char(0x80 | (s.stand_in & 0x3F));
        i += 4;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace orbivane
