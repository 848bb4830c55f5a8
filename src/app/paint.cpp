/*
 * Turns the plain draw records into ImGui draw-list calls and supplies the small helpers that the
 * shape builders use: opacity scaling, dashed lines and anchor placement. Label text goes through
 * shown() before it is measured and drawn, and text_size measures it with the same font call, so a
 * measured box matches the drawn one.
 */
#include "app/paint.h"

#include <algorithm>
#include <cmath>

namespace orbivane {

ImU32 faded(ImU32 col, float f) {
  // The factor is clamped, and the alpha byte is scaled and rounded while the colour channels stay
  // untouched, e.g. alpha 200 at f 0.5 gives lround(100.0) = 100.
  f = std::clamp(f, 0.0f, 1.0f);
  unsigned a = (col >> IM_COL32_A_SHIFT) & 0xFF;
  unsigned scaled = static_cast<unsigned>(std::lround(a * f));
  return (col & ~IM_COL32_A_MASK) | (scaled << IM_COL32_A_SHIFT);
}

std::vector<Segment> dashed(ImVec2 a, ImVec2 b, float dash, float gap, ImU32 col, float width) {
  std::vector<Segment> out;
  float dx = b.x - a.x, dy = b.y - a.y;
  float len = std::sqrt(dx * dx + dy * dy);
  // The negated comparisons also reject NaN, so a zero or unknown length, a dash that is not
  // positive or a negative gap gives no segments at all.
  if (!(len > 0) || !(dash > 0) || !(gap >= 0) || !std::isfinite(len)) return out;
  float ux = dx / len, uy = dy / len;
  // With a=(0,0), b=(8,0), dash 3 and gap 3, the dashes start at s = 0 and 6, giving 0..3 and 6..8
  // (the second is cut at b). The 4096 cap bounds the output when a tiny dash runs along a long
  // line.
  for (float s = 0; s < len && out.size() < 4096; s += dash + gap) {
    float e = std::min(s + dash, len);
    out.push_back({{a.x + ux * s, a.y + uy * s}, {a.x + ux * e, a.y + uy * e}, col, width});
  }
  return out;
}

ImVec2 anchored(ImVec2 pos, Anchor anchor, ImVec2 size) {
  switch (anchor) {
    case Anchor::TopLeft: return pos;
    case Anchor::TopRight: return {pos.x - size.x, pos.y};
    case Anchor::BottomLeft: return {pos.x, pos.y - size.y};
    case Anchor::Center: return {pos.x - size.x / 2, pos.y - size.y / 2};
    case Anchor::LeftCenter: return {pos.x, pos.y - size.y / 2};
  }
  // An anchor value outside the listed cases leaves pos as the top-left corner.
  return pos;
}

void paint(ImDrawList* dl, const Segment& s) { dl->AddLine(s.a, s.b, s.col, s.width); }

void paint(ImDrawList* dl, const std::vector<Segment>& segments) {
  for (const Segment& s : segments) paint(dl, s);
}

void paint(ImDrawList* dl, const Polyline& p) {
  if (p.points.size() < 2) return;
  dl->AddPolyline(p.points.data(), static_cast<int>(p.points.size()), p.col, ImDrawFlags_None, p.width);
}

ImVec2 text_size(const std::string& text, FontStyle style, float size) {
  ImFont* f = font(style, size);
  // Without a font for this style and size the text measures as zero.
  if (!f) return {0, 0};
  std::string s = shown(text);
  return f->CalcTextSizeA(size, FLT_MAX, 0, s.c_str(), s.c_str() + s.size());
}

void paint(ImDrawList* dl, const Label& l) {
  ImFont* f = font(l.style, l.size);
  if (!f) return;
  std::string s = shown(l.text);
  ImVec2 size = f->CalcTextSizeA(l.size, FLT_MAX, 0, s.c_str(), s.c_str() + s.size());
  dl->AddText(f, l.size, anchored(l.pos, l.anchor, size), l.col, s.c_str(), s.c_str() + s.size());
}

}  // namespace orbivane
