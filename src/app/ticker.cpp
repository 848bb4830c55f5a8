/*
 * Draws a scrolling advert strip and a download button, both of which open the sibling product's
 * pages. ticker_time rounds the clock to whole units of movement, and ticker_layout turns that
 * time and the measured text widths into item positions. ticker paints them beside a fixed label
 * box and asks the host for the next step's frame through ticker_wait.
 */
#include "app/ticker.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "app/host.h"
#include "app/paint.h"
#include "app/theme.h"
#include "text/lang.h"

namespace orbivane {
namespace {

constexpr float ITEM_GAP = 30;     // from the end of one item to the next
constexpr float PILL_EXTRA = 20;   // the call to action's pill around its text
constexpr float FONT_SIZE = 13;
constexpr const char* LABEL = "Wavetrawl SDR";

constexpr ImU32 BACKGROUND = rgb(22, 24, 28);
constexpr ImU32 ACCENT = rgb(255, 181, 71);
constexpr ImU32 DARK = rgb(13, 14, 16);
constexpr ImU32 ITEM_COLOURS[] = {rgb(255, 255, 255), rgb(236, 231, 223), rgb(120, 190, 255),
                                  rgb(125, 220, 138)};

}  // namespace

// Each item takes its width plus ITEM_GAP, and the pill adds PILL_EXTRA once: widths {100, 50}
// give 100+30+50+30+20 = 230. No items give 0.
float ticker_cycle(const std::vector<float>& widths) {
  float c = 0;
  for (float w : widths) c += w + ITEM_GAP;
  return widths.empty() ? 0 : c + PILL_EXTRA;
}

// Floors t to a multiple of 1/42 s: t = 1.03 gives floor(43.26)/42 = 43/42 ≈ 1.0238 s, so
// positions land on whole units. A NaN or infinite t becomes 0.
double ticker_time(double t) {
  if (!std::isfinite(t)) return 0;
  return std::floor(t * double(TICKER_SPEED)) / double(TICKER_SPEED);
}

double ticker_wait(double t) {
  // One step is 2/42 ≈ 0.0476 s, and the wait runs to the next multiple of it: t = 0.1 gives 3 ×
  // 0.0476 − 0.1 ≈ 0.0429. Rounding that falls outside (0, step] falls back to a full step.
  const double step = double(TICKER_STEP) / double(TICKER_SPEED);
  if (!std::isfinite(t)) return step;
  const double wait = (std::floor(t / step) + 1) * step - t;
  return wait > 0 && wait <= step ? wait : step;
}

TickerLayout ticker_layout(float left, float right, float label_width,
                           const std::vector<float>& widths, double t) {
  TickerLayout out;
  out.s = left + (label_width + 38);
  out.cycle = ticker_cycle(widths);
  if (widths.empty() || !(out.cycle > 0) || !std::isfinite(out.cycle)) return out;
  // fmod keeps the sign of t, so a negative offset is shifted into 0..cycle.
  double offset = std::fmod(t * TICKER_SPEED, double(out.cycle));
  if (!std::isfinite(offset)) offset = 0;
  if (offset < 0) offset += out.cycle;
  // The first pass starts 14 past s, shifted left by the offset: with a cycle of 230 and t = 1,
  // the offset is 42 and x = s − 28, half hidden by the clip.
  float x = out.s + 14 - float(offset);
  if (x >= right) return out;
  // Every pass advances x by one cycle (at least 170), so this ends.
  do {
    for (size_t i = 0; i < widths.size(); ++i) {
      bool call = i + 1 == widths.size();
      float end = x + widths[i] + (call ? PILL_EXTRA : 0);
      out.items.push_back({i, x, end});
      x = end + ITEM_GAP;
    }
  } while (x < right);
  return out;
}

std::vector<std::string> ticker_items() {
  std::string_view all = tr(
      "SDR-Scanner für RTL-SDR, Airspy und SDRplay|Wasserfall, Spektrum und Kanalliste in "
      "einem Fenster|Free- und Pro-Edition – Aufnahme und Suchlisten in Pro|Läuft unter macOS, "
      "Windows und Linux|⬇ Jetzt kostenlos herunterladen",
      "SDR scanner for RTL-SDR, Airspy and SDRplay|Waterfall, spectrum and channel list in one "
      "window|Free and Pro editions – recording and scan lists in Pro|Runs on macOS, Windows "
      "and Linux|⬇ Download now for free",
      "Scanner SDR pour RTL-SDR, Airspy et SDRplay|Cascade, spectre et liste des canaux dans "
      "une seule fenêtre|Éditions Free et Pro – enregistrement et listes de balayage en Pro|"
      "Fonctionne sous macOS, Windows et Linux|⬇ Téléchargez-le gratuitement");
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    size_t bar = all.find('|', start);
    // substr with npos takes the rest, so the text after the last bar becomes the final item, the
    // call to action.
    items.emplace_back(all.substr(start, bar == std::string_view::npos ? all.npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return items;
}

void ticker(Host& host, unsigned lang) {
  // The invisible button is at least 1 wide, because ImGui rejects a zero item size.
  float width = std::min(ImGui::GetContentRegionAvail().x, 470.0f);
  ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("ticker", ImVec2(std::max(width, 1.0f), TICKER_HEIGHT));
  bool hovered = ImGui::IsItemHovered();
  bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  ImVec2 max(min.x + width, min.y + TICKER_HEIGHT);
  float v = (min.y + max.y) / 2;
  double t = ImGui::GetTime();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImFont* f = font(FontStyle::Regular, FONT_SIZE);
  dl->AddRectFilled(min, max, BACKGROUND, 6);

  std::vector<std::string> items = ticker_items();
  std::vector<float> widths;
  for (const std::string& item : items) widths.push_back(text_size(item, FontStyle::Regular, FONT_SIZE).x);
  float label_w = text_size(LABEL, FontStyle::Regular, FONT_SIZE).x;
  TickerLayout layout = ticker_layout(min.x, max.x, label_w, widths, ticker_time(t));
  float s = layout.s;

  dl->PushClipRect(ImVec2(s, min.y), max, true);
  // The pill's fade factor swings between 0.64 and 1.0 with a period of 2π/3 ≈ 2.1 s.
  float pulse = 0.82f + 0.18f * float(std::sin(3 * t));
  for (const TickerPlacement& p : layout.items) {
    const std::string text = shown(items[p.item]);
    float h = f ? f->CalcTextSizeA(FONT_SIZE, FLT_MAX, 0, text.c_str()).y : FONT_SIZE;
    bool call = p.item + 1 == items.size();
    if (call) {
      dl->AddRectFilled(ImVec2(p.x, v - 10), ImVec2(p.end, v + 10),
                        hovered ? IM_COL32_WHITE : faded(ACCENT, pulse), 10);
      dl->AddText(f, FONT_SIZE, ImVec2(p.x + 10, v - h / 2), DARK, text.c_str());
    } else {
      ImU32 col = hovered ? IM_COL32_WHITE : ITEM_COLOURS[p.item % 4];
      dl->AddText(f, FONT_SIZE, ImVec2(p.x, v - h / 2), col, text.c_str());
    }
    float cx = p.end + 15;
    dl->AddQuadFilled(ImVec2(cx, v - 3.5f), ImVec2(cx + 3.5f, v), ImVec2(cx, v + 3.5f),
                      ImVec2(cx - 3.5f, v), ACCENT);
  }
  dl->PopClipRect();

  // The background with zero alpha; the two gradients fade items in at s and out at the right
  // edge.
  ImU32 clear = BACKGROUND & ~IM_COL32_A_MASK;
  dl->AddRectFilledMultiColor(ImVec2(s, min.y + 1), ImVec2(s + 26, max.y - 1), BACKGROUND, clear,
                              clear, BACKGROUND);
  dl->AddRectFilledMultiColor(ImVec2(max.x - 26, min.y + 1), ImVec2(max.x, max.y - 1), clear,
                              BACKGROUND, BACKGROUND, clear);

  dl->AddRectFilled(min, ImVec2(s, max.y), ACCENT, 6, ImDrawFlags_RoundCornersLeft);
  dl->AddTriangleFilled(ImVec2(s - 0.5f, min.y), ImVec2(s + 9, v), ImVec2(s - 0.5f, max.y), ACCENT);
  static constexpr float BARS[4][2] = {{4, 0}, {4.9f, 1.7f}, {5.8f, 3.4f}, {6.7f, 5.1f}};
  for (int k = 0; k < 4; ++k) {
    float h = 5 + 6 * (1 + float(std::sin(t * BARS[k][0] + BARS[k][1])));
    float x = min.x + 9 + 5 * k;
    dl->AddRectFilled(ImVec2(x, v + 8 - h), ImVec2(x + 3, v + 8), DARK, 1);
  }
  float label_h = f ? f->CalcTextSizeA(FONT_SIZE, FLT_MAX, 0, LABEL).y : FONT_SIZE;
  dl->AddText(f, FONT_SIZE, ImVec2(min.x + 32, v - label_h / 2), DARK, LABEL);
  dl->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
              hovered ? ACCENT : faded(ACCENT, 128 / 255.0f), 6, 0, 1);

  // Wakes exactly when the texts next move by TICKER_STEP units.
  host.request_frame(ticker_wait(t));
  if (clicked) host.open_url(sibling_link(lang));
}

void download_button(Host& host, unsigned lang) {
  float width = std::min(ImGui::GetContentRegionAvail().x, 470.0f);
  ImGui::PushFont(font(FontStyle::Strong, BODY_SIZE));
  bool clicked = ImGui::Button(tr("⬇ Kostenlose Version von Wavetrawl herunterladen",
                                  "⬇ Download free version of Wavetrawl",
                                  "⬇ Télécharger la version gratuite de Wavetrawl"),
                               ImVec2(std::max(width, 1.0f), 30));
  ImGui::PopFont();
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (clicked) host.open_url(sibling_link(lang, "free/"));
}

}  // namespace orbivane
