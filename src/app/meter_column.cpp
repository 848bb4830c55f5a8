/*
 * Draws the meter column from top to bottom: receiver row, channel buttons, pointing box, gauge,
 * readout, health and correction rows, spectrum, level history, controls, status lines, ticker and
 * download button. The gauge and the spectrum are computed as plain shape structs by pure
 * functions (gauge_shapes, spectrum_shapes, spectrum_points) and then painted; the texts come from
 * small formatting functions. The column reads the controller's shown values and hands every click
 * back to it. ColumnView carries what must last between frames: the address popup's flag and
 * field, the offset chosen in the spectrum menu, the history plot's buffers and the height `rest`
 * that the column needed last frame besides the gauge, from which gauge_height sizes the gauge so
 * the column fits.
 */
#include "app/meter_column.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/fonts.h"
#include "app/history_plot.h"
#include "app/pointing.h"
#include "devices/rtltcp.h"
#include "app/theme.h"
#include "app/ticker.h"
#include "sat/sat.h"
#include "text/lang.h"
#include "util/numbers.h"

namespace orbivane {
namespace {

// The gauge's arc colours: grey from 0 to 3 dB, orange from 3 to 8, green from 8 to 20.
constexpr ImU32 BAND_LOW = rgb(95, 95, 95);
constexpr ImU32 BAND_MID = rgb(255, 160, 40);
constexpr ImU32 BAND_HIGH = rgb(60, 200, 90);
constexpr ImU32 NEEDLE = rgb(240, 60, 50);
constexpr ImU32 ERROR_TEXT = rgb(255, 110, 100);

// A value limited to lo..hi, NaN counting as lo.
float limited(float v, float lo, float hi) { return v >= lo ? std::min(v, hi) : lo; }

// A point at radius `r` on the gauge's angle for `db`, in degrees with y growing downward: 0 dB
// lies lower left (150°), 10 dB straight up (270°) and 20 dB lower right (390°, that is 30°).
ImVec2 on_gauge(ImVec2 c, float r, float db) {
  float a = gauge_angle(db) * PI_F / 180;
  return {c.x + r * std::cos(a), c.y + r * std::sin(a)};
}

}  // namespace

float gauge_height(float fit_height, float rest) {
  // Either input not positive, NaN included, gives the full GAUGE_HEIGHT.
  if (!(fit_height > 0) || !(rest > 0)) return GAUGE_HEIGHT;
  // Whole points: the toolkit rounds the column's content height down, so
  // the sum then never exceeds the height it must fit.
  return limited(std::floor(fit_height - rest), MIN_GAUGE_HEIGHT, GAUGE_HEIGHT);
}

// A 240° sweep from 150°: each dB turns the needle 12°; levels beyond 0..20 and NaN stop at the
// ends, NaN at 0 dB.
float gauge_angle(float db) { return 150 + 240 * limited(db, 0, 20) / 20; }

GaugeShapes gauge_shapes(ImVec2 min, ImVec2 max, float level, float max_hold, ImU32 text) {
  GaugeShapes g;
  float w = max.x - min.x, h = max.y - min.y;
  // The centre sits 64% down the area, and the radius is the smaller of half the width and 0.6 of
  // the height, less 8 for the arc's thickness: a 470×250 area gives a centre 160 down and a
  // radius of 142.
  ImVec2 c((min.x + max.x) / 2, min.y + 0.64f * h);
  float r = std::min(w / 2, 0.6f * h) - 8;
  g.centre = c;
  g.radius = r;
  const struct {
    float from, to;
    ImU32 col;
  } bands[] = {{0, 3, BAND_LOW}, {3, 8, BAND_MID}, {8, 20, BAND_HIGH}};
  for (const auto& b : bands) {
    Polyline p{{}, b.col, 12};
    for (int i = 0; i <= 40; ++i) p.points.push_back(on_gauge(c, r, b.from + (b.to - b.from) * i / 40));
    g.bands.push_back(std::move(p));
  }
  // 21 ticks, one per dB: every fifth is longer (16 points), 2 wide in the text colour and
  // labelled further in at r − 42; the rest are 8 points long, 1 wide and faded.
  for (int v = 0; v <= 20; ++v) {
    if (v % 5 == 0) {
      g.ticks.push_back({on_gauge(c, r - 10, v), on_gauge(c, r - 26, v), text, 2});
      g.labels.push_back({std::to_string(v), on_gauge(c, r - 42, v), Anchor::Center, 14, text});
    } else {
      g.ticks.push_back({on_gauge(c, r - 10, v), on_gauge(c, r - 18, v), faded(text, 0.5f), 1});
    }
  }
  // The unit caption under the centre, at 0.42 of the radius.
  g.labels.push_back({tr("dB über Rauschen", "dB over noise", "dB au-dessus du bruit"),
                      ImVec2(c.x, c.y + 0.42f * r), Anchor::Center, 12, faded(text, 0.6f)});
  // The maximum-hold mark crosses the arc from 8 inside to 8 outside the radius, and only above
  // 0.5 dB.
  if (max_hold > 0.5f) {
    g.max_hold = Segment{on_gauge(c, r - 8, max_hold), on_gauge(c, r + 8, max_hold), MAX_HOLD_COLOUR, 3};
  }
  // The needle stops 14 points short of the arc, inside the ticks.
  g.needle = {c, on_gauge(c, r - 14, level), NEEDLE, 3};
  g.hub_col = text;
  return g;
}

std::vector<ImVec2> spectrum_points(ImVec2 min, ImVec2 max, const std::vector<float>& values) {
  std::vector<ImVec2> out;
  size_t n = values.size();
  // Fewer than two values cannot make a line, so the result is empty.
  if (n < 2) return out;
  float w = max.x - min.x, h = max.y - min.y;
  out.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    // The first value at the left edge, the last at the right, the others evenly between.
    float x = min.x + float(k) / float(n - 1) * w;
    // −3..22 dB maps from the bottom to the top: 9.5 dB gives (9.5 + 3) / 25 = half the height;
    // NaN and anything below −3 lie on the bottom edge.
    float y = max.y - (limited(values[k], -3, 22) + 3) / 25 * h;
    out.push_back({x, y});
  }
  return out;
}

SpectrumShapes spectrum_shapes(ImVec2 min, ImVec2 max, const std::vector<float>& values,
                               bool wide) {
  SpectrumShapes s;
  s.min = min;
  s.max = max;
  s.fill = PLOT_FILL;
  float w = max.x - min.x, mid = (min.x + max.x) / 2;
  // A shaded band 16 kHz wide in both spans: 8/100 of the 200 kHz of ±100 kHz and 8/25 of the 50
  // kHz of ±25 kHz.
  float band = w * 8 / (wide ? 100 : 25);
  s.band_min = {mid - band / 2, min.y};
  s.band_max = {mid + band / 2, max.y};
  s.band_col = IM_COL32(255, 255, 255, 14);
  // A dashed centre line, 3 points drawn and 3 left out.
  s.centre = dashed({mid, min.y}, {mid, max.y}, 3, 3, IM_COL32(255, 255, 255, 70), 1);
  std::vector<ImVec2> points = spectrum_points(min, max, values);
  // With fewer than two values the trace is left out.
  if (!points.empty()) s.trace = Polyline{std::move(points), PLOT_TRACE, 1.2f};
  s.span = {wide ? "±100 kHz" : "±25 kHz", {max.x - 6, min.y + 4}, Anchor::TopRight, 10,
            IM_COL32(255, 255, 255, 150)};
  return s;
}

// Maps a horizontal position to a carrier offset: the left edge gives −half_hz and the right edge
// +half_hz, positions beyond them held at the edges. With a 400-point width, x 300 points from the
// left gives t = 0.75 and half of half_hz. A zero width or a non-positive or non-finite half span
// gives 0.
float spectrum_offset_at(float x, ImVec2 min, ImVec2 max, float half_hz) {
  const float w = max.x - min.x;
  if (!(w > 0) || !(half_hz > 0) || !std::isfinite(half_hz)) return 0;
  const float t = limited((x - min.x) / w, 0, 1);
  return (2 * t - 1) * half_hz;
}

// The centre bin lies (points − 1)/2 bins from either edge: 201 points at 1000 Hz per bin give
// 100000 Hz.
float spectrum_half_hz(size_t points, float bin_hz) {
  if (points < 2 || !(bin_hz > 0)) return 0;
  return static_cast<float>(points - 1) / 2 * bin_hz;
}

std::string level_text(float db) { return fmt::format("{:.1f} dB", db); }

std::string cn0_text(std::optional<float> dbhz) {
  // A dash when no C/N₀ is known.
  if (!dbhz) return "C/N\u2080 \u2013";
  return fmt::format("C/N\u2080 {:.0f} dB-Hz", *dbhz);
}

// Only an overloaded or very weak input asks for action; the others give nullptr, which the caller
// tests for.
const char* input_warning(InputVerdict verdict) {
  switch (verdict) {
    case InputVerdict::Overloaded:
      return tr("Empfänger übersteuert – Verstärkung verringern",
                "Receiver overloaded – lower the gain", "Récepteur saturé – réduire le gain");
    case InputVerdict::Weak:
      return tr("Eingang sehr schwach – Verstärkung erhöhen", "Input very weak – raise the gain",
                "Entrée très faible – augmenter le gain");
    case InputVerdict::Unknown:
    case InputVerdict::Fine:
      break;
  }
  return nullptr;
}

std::string max_hold_text(float db) { return fmt::format("Maximum {:.1f} dB", db); }

std::string offset_text(float hz) {
  return fmt::format("{} {:+.2f} kHz", tr("Träger-Ablage", "Carrier offset", "Décalage porteuse"),
                     hz / 1000);
}

// The format string is chosen by language at run time, hence fmt::runtime.
std::string correction_text(double ppm) {
  return fmt::format(fmt::runtime(tr("Korrektur {:+.1f} ppm", "Correction {:+.1f} ppm",
                                     "Correction {:+.1f} ppm")),
                     ppm);
}

std::string far_carrier_text(float offset_hz) {
  // Hz shown as kHz with one decimal and a sign.
  return fmt::format(fmt::runtime(tr("Stärkster Träger bei {:+.1f} kHz – zentrieren?",
                                     "Strongest carrier at {:+.1f} kHz – centre it?",
                                     "Porteuse la plus forte à {:+.1f} kHz – la centrer ?")),
                     offset_hz / 1000);
}

// ---- drawing -------------------------------------------------------------

namespace {

// Bands, ticks, labels, the maximum-hold mark, the needle, then the hub over the needle's root.
void paint_gauge(ImDrawList* dl, const GaugeShapes& g) {
  for (const Polyline& p : g.bands) paint(dl, p);
  paint(dl, g.ticks);
  for (const Label& l : g.labels) paint(dl, l);
  if (g.max_hold) paint(dl, *g.max_hold);
  paint(dl, g.needle);
  dl->AddCircleFilled(g.centre, g.hub_radius, g.hub_col);
}

void paint_spectrum(ImDrawList* dl, const SpectrumShapes& s) {
  // The plot's rounded background first, then the band, centre line, trace and span label over it.
  dl->AddRectFilled(s.min, s.max, s.fill, 6);
  dl->AddRectFilled(s.band_min, s.band_max, s.band_col);
  paint(dl, s.centre);
  if (s.trace) paint(dl, *s.trace);
  paint(dl, s.span);
}

// Reserves an area of min(available width, 470) × height at the cursor.
std::pair<ImVec2, ImVec2> area(float height) {
  // At least one point wide, so that a collapsed column still gets a valid area.
  float w = std::max(std::min(ImGui::GetContentRegionAvail().x, COLUMN_WIDTH), 1.0f);
  ImVec2 min = ImGui::GetCursorScreenPos();
  // Reserving the area makes it the last item, which the spectrum's hover and click checks rely
  // on.
  ImGui::Dummy(ImVec2(w, height));
  return {min, ImVec2(min.x + w, min.y + height)};
}

// Starts the next item on this line when it fits, else on a new line.
void flow(float item_width, bool first) {
  // The first item of a row stays where the cursor is.
  if (first) return;
  float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Compared against the window's content right edge in screen coordinates.
  float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  float x = ImGui::GetItemRectMax().x + spacing;
  if (x + item_width <= right) ImGui::SameLine();
}

float check_width(const char* label) {
  // A checkbox's width: its square (one frame height), the inner spacing and the label without any
  // "##" suffix.
  return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(label, nullptr, true).x;
}

// The receiver list's entries: the receivers, a remove button beside each
// stored network receiver, and the entry that adds one.
void device_entries(Controller& control, ColumnView& view) {
  const std::vector<DeviceInfo>& devices = control.devices();
  // The removal is applied after the loop, so the list being walked is not changed while it is
  // drawn.
  std::optional<std::string> removed;
  for (size_t i = 0; i < devices.size(); ++i) {
    // One ID scope per entry, so receivers with equal labels and their remove buttons stay
    // distinct.
    ImGui::PushID(static_cast<int>(i));
    const DeviceInfo& d = devices[i];
    const bool selected = d.id == control.settings().device;
    // Only stored network receivers can be removed.
    const bool removable = d.kind == DeviceKind::RtlTcp && control.stored_server(d.id);
    const float remove_w = removable ? ImGui::GetFrameHeight() : 0;
    // A width of 0 lets the entry take the full width; a removable entry leaves room for its
    // button and one spacing.
    ImVec2 size(removable ? ImGui::GetContentRegionAvail().x - remove_w - ImGui::GetStyle().ItemSpacing.x : 0, 0);
    if (ImGui::Selectable(shown(d.label).c_str(), selected, 0, size)) control.choose_device(d.id);
    if (removable) {
      ImGui::SameLine();
      if (ImGui::SmallButton("×")) removed = d.id;
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Entfernen", "Remove", "Retirer"));
    }
    ImGui::PopID();
  }
  if (removed) control.remove_server(*removed);
  if (!devices.empty()) ImGui::Separator();
  if (ImGui::Selectable(tr("Netzwerk-Empfänger hinzufügen (rtl_tcp)…", "Add network receiver (rtl_tcp)…",
                           "Ajouter un récepteur réseau (rtl_tcp)…"))) {
    // Only a flag: server_popup opens the popup outside the combo, and the address field starts
    // empty.
    view.adding_server = true;
    view.server_field[0] = '\0';
  }
}

// The small window in which a network receiver's address is typed.
void server_popup(Controller& control, ColumnView& view) {
  // The flag opens the popup once and is cleared at once.
  if (view.adding_server) {
    ImGui::OpenPopup("##server");
    view.adding_server = false;
  }
  if (!ImGui::BeginPopup("##server")) return;
  ImGui::TextUnformatted(tr("rtl_tcp-Server (HOST:PORT)", "rtl_tcp server (HOST:PORT)", "Serveur rtl_tcp (HÔTE:PORT)"));
  // The address field takes the keyboard when the popup first appears.
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(240);
  bool submit = ImGui::InputTextWithHint("##address", "192.168.1.20:1234", view.server_field,
                                         sizeof view.server_field, ImGuiInputTextFlags_EnterReturnsTrue);
  // The Add button is enabled only while the text parses as an address.
  const bool valid = parse_rtltcp_server(view.server_field).has_value();
  ImGui::BeginDisabled(!valid);
  // Enter in the field submits as well, even when the button is disabled; add_server's answer then
  // decides whether the popup closes.
  submit = ImGui::Button(tr("Hinzufügen", "Add", "Ajouter")) || submit;
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button(tr("Abbrechen", "Cancel", "Annuler"))) ImGui::CloseCurrentPopup();
  // On a refused address the popup stays open with the text still in the field.
  if (submit && control.add_server(view.server_field)) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Receiver selector, search button and Start/Stop, sharing a row of 26.
void receiver_row(Controller& control, bool running, ColumnView& view) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const char* start_text = running ? tr("■ Stopp", "■ Stop", "■ Arrêt")
                                   : tr("▶ Start", "▶ Start", "▶ Démarrer");
  ImGui::PushFont(font(FontStyle::Strong, BODY_SIZE));
  // At least 90 points wide, measured in the bold font the button uses.
  float button_w = std::max(90.0f, ImGui::CalcTextSize(start_text).x + 2 * style.FramePadding.x);
  ImGui::PopFont();
  // The vertical padding is raised so that framed items are at least 26 points tall: half of 26
  // less the font size.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(style.FramePadding.x, std::max(style.FramePadding.y, (26 - ImGui::GetFontSize()) / 2)));
  float row_top = ImGui::GetCursorPosY();
  float frame_h = ImGui::GetFrameHeight();
  float row_h = std::max(26.0f, frame_h);
  float left_x = ImGui::GetCursorPosX();
  float right = left_x + ImGui::GetContentRegionAvail().x;
  // Items shorter than the row are centred in it.
  ImGui::SetCursorPosY(row_top + (row_h - frame_h) / 2);
  const std::vector<DeviceInfo>& devices = control.devices();
  // The demo has no receiver to pick, so only its name is shown.
  if (control.demo()) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Demo");
  } else {
    // The receiver cannot be changed or searched for while one runs.
    ImGui::BeginDisabled(running);
    // The receiver Start would run: with none chosen yet, the first listed
    // (saying "none found" while one is listed would send the user looking
    // for a fault that is not there).
    const DeviceInfo* chosen = control.device_to_run();
    // Receiver names come from the vendor libraries: any text may reach the screen.
    const std::string preview = chosen ? shown(chosen->label)
                                : control.searching() ? tr("Suche Empfänger …", "Searching receivers …", "Recherche des récepteurs …")
                                                      : tr("Kein Empfänger gefunden", "No receiver found", "Aucun récepteur trouvé");
    // The refresh button is at least as wide as the row is high; the combo gets what remains after
    // the Start button, the refresh button and three spacings, at most 270 and at least 60 points.
    float refresh_w = std::max(row_h, ImGui::CalcTextSize("⟳").x + 2 * style.FramePadding.x);
    float combo_w = std::min(270.0f, right - left_x - button_w - refresh_w - 3 * style.ItemSpacing.x);
    ImGui::SetNextItemWidth(std::max(combo_w, 60.0f));
    if (ImGui::BeginCombo("##dev", preview.c_str())) {
      device_entries(control, view);
      ImGui::EndCombo();
    }
    server_popup(control, view);
    ImGui::SameLine();
    if (ImGui::Button("⟳", ImVec2(refresh_w, 0))) control.refresh_devices();
    // The tooltip shows even while the button is disabled.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", tr("Empfänger neu suchen", "Search receivers again", "Rechercher à nouveau"));
    ImGui::EndDisabled();
  }
  ImGui::SameLine();
  // Right-aligned, but never left of where the previous items end.
  ImGui::SetCursorPos(ImVec2(std::max(right - button_w, ImGui::GetCursorPosX()), row_top));
  // Start needs the demo or a listed receiver; Stop stays enabled while running.
  bool can_start = control.demo() || !devices.empty();
  ImGui::BeginDisabled(!running && !can_start);
  ImGui::PushFont(font(FontStyle::Strong, BODY_SIZE));
  ImGui::PushID("startstop");
  bool pressed = ImGui::Button(start_text, ImVec2(button_w, row_h));
  ImGui::PopID();
  ImGui::PopFont();
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  // Acted on only after every pushed style, font and ID is popped.
  if (pressed && running) {
    control.stop();
  } else if (pressed) {
    control.start();
  }
}

// One button per channel, the current one in its channel colour.
void channel_buttons(Controller& control) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // Three equal buttons across the width after two spacings, never narrower than one point.
  float w = (ImGui::GetContentRegionAvail().x - 2 * style.ItemSpacing.x) / 3;
  ImGui::PushFont(font(FontStyle::Strong, BODY_SIZE));
  for (size_t i = 0; i < CHANNELS.size(); ++i) {
    if (i) ImGui::SameLine();
    bool current = i == control.settings().channel;
    // The current channel is filled with its channel colour at 75% and keeps that fill on hover
    // and press, with white text; the others use the faint fills.
    ImU32 fill = current ? faded(channel_colour(i), 0.75f) : faint_fill();
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, current ? fill : faint_fill(2));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, current ? fill : faint_fill(3));
    if (current) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32_WHITE);
    // The frequency with three decimals; the hidden "##ch" index keeps the IDs apart.
    std::string label = fmt::format("{:.3f} MHz##ch{}", CHANNELS[i].mhz, i);
    if (ImGui::Button(label.c_str(), ImVec2(std::max(w, 1.0f), 30))) control.choose_channel(i);
    // Four colours for the current channel, which also pushed the text colour; three for the
    // others.
    ImGui::PopStyleColor(current ? 4 : 3);
  }
  ImGui::PopFont();
}

// The pointing box in a faint frame.
void pointing_frame(const Settings& settings, CompassCache& compass) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The content is drawn into channel 1 first so that its height is known; the frame is then drawn
  // into channel 0, and merging puts it behind the content.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImVec2 top_left = ImGui::GetCursorScreenPos();
  float width = ImGui::GetContentRegionAvail().x;
  // The content starts 8 points in from the frame's corner.
  ImGui::SetCursorScreenPos(ImVec2(top_left.x + 8, top_left.y + 8));
  ImGui::BeginGroup();
  // Text wraps 16 points short of the width: 8 on each side.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(width - 16, 1.0f));
  pointing_box(settings, compass);
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // The frame ends 8 points under the content.
  float bottom = ImGui::GetItemRectMax().y + 8;
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(top_left, ImVec2(top_left.x + width, bottom), faint_fill(), 6);
  dl->ChannelsMerge();
  ImGui::SetCursorScreenPos(ImVec2(top_left.x, bottom));
  // A zero-height item at the frame's bottom tells the layout where the frame ends.
  ImGui::Dummy(ImVec2(width, 0));
}

void gauge(const Controller& control, float height) {
  ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  auto [min, max] = area(height);
  paint_gauge(ImGui::GetWindowDrawList(), gauge_shapes(min, max, control.shown_level(), control.max_hold(), text));
}

// The level, then from the right Reset and the maximum and offset lines.
void readout_row(Controller& control) {
  const ImGuiStyle& style = ImGui::GetStyle();
  float row_top = ImGui::GetCursorPosY();
  // The right edge of this row never lies beyond the column width.
  float right = ImGui::GetCursorPosX() + std::min(ImGui::GetContentRegionAvail().x, COLUMN_WIDTH);
  ImGui::PushFont(font(FontStyle::Strong, 32));
  ImGui::TextUnformatted(level_text(control.shown_level()).c_str());
  ImGui::PopFont();
  float row_h = ImGui::GetItemRectSize().y;
  std::string max_line = max_hold_text(control.max_hold());
  std::string offset_line = offset_text(control.shown_offset());
  float reset_w = ImGui::CalcTextSize("Reset").x + 2 * style.FramePadding.x;
  // The wider of the two lines decides where they start.
  float lines_w = std::max(ImGui::CalcTextSize(max_line.c_str()).x, ImGui::CalcTextSize(offset_line.c_str()).x);
  float lines_h = 2 * ImGui::GetTextLineHeight() + style.ItemSpacing.y;
  float reset_x = right - reset_w;
  // The two lines stand before Reset, two spacings apart from it.
  float lines_x = reset_x - style.ItemSpacing.x * 2 - lines_w;
  ImGui::SameLine();
  // Never over the level text, and centred vertically on its row.
  ImGui::SetCursorPos(ImVec2(std::max(lines_x, ImGui::GetCursorPosX()), row_top + (row_h - lines_h) / 2));
  ImGui::BeginGroup();
  ImGui::TextUnformatted(max_line.c_str());
  ImGui::TextColored(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled), "%s", offset_line.c_str());
  ImGui::EndGroup();
  ImGui::SameLine();
  ImGui::SetCursorPos(ImVec2(std::max(reset_x, ImGui::GetCursorPosX()),
                             row_top + (row_h - ImGui::GetFrameHeight()) / 2));
  if (ImGui::Button("Reset")) control.reset_max_hold();
  // The next row starts one spacing under the level row, whatever the two lines' height.
  ImGui::SetCursorPosY(row_top + row_h + style.ItemSpacing.y);
}

// Frequency correction: what is in effect, the measured value on a button, a
// field for a known value, and the offer to centre a carrier the search
// missed. The demo has no clock to correct, and without a receiver there is
// nothing to apply it to.
void correction_row(Controller& control) {
  if (control.demo() || !control.device_to_run()) return;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(correction_text(control.correction()).c_str());
  const std::optional<double> measured = control.measured_correction();
  ImGui::SameLine();
  // Centre is enabled only while a measured correction exists.
  ImGui::BeginDisabled(!measured);
  if (ImGui::Button(tr("Zentrieren", "Centre", "Centrer"))) control.centre_carrier();
  ImGui::EndDisabled();
  ImGui::SameLine();
  // A copy is edited; the correction changes only when Enter is pressed.
  double typed = control.correction();
  ImGui::SetNextItemWidth(120);
  if (ImGui::InputDouble("ppm", &typed, 0.1, 1.0, "%+.1f", ImGuiInputTextFlags_EnterReturnsTrue))
    control.set_correction(typed);
  // The offer shows only while the controller reports a strong carrier away from the centre.
  if (const std::optional<float> far = control.far_carrier_offset()) {
    if (ImGui::Button(far_carrier_text(*far).c_str())) control.centre_offset(*far);
  }
}

// A click on the spectrum switches between +-25 and +-100 kHz (its corner
// names the span): no row of its own in a full column. Right-click in the
// wide view centres the carrier under the pointer.
void spectrum(Controller& control, float& menu_offset_hz) {
  // The wide plot only when it has values; until then the narrow spectrum is shown even if the
  // wide view is chosen.
  const bool wide = control.wide_view() && !control.shown_wide().empty();
  auto [min, max] = area(SPECTRUM_HEIGHT);
  paint_spectrum(ImGui::GetWindowDrawList(),
                 spectrum_shapes(min, max, wide ? control.shown_wide() : control.shown_spectrum(), wide));
  if (ImGui::IsItemHovered()) {
    // Toggles the chosen view, not just what is shown this frame.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) control.set_wide_view(!control.wide_view());
    ImGui::SetTooltip("%s", control.wide_view() ? tr("Klick: ±25 kHz; Rechtsklick: Träger zentrieren",
                                                     "Click: ±25 kHz; right-click: centre a carrier",
                                                     "Clic : ±25 kHz ; clic droit : centrer une porteuse")
                                                : tr("Klick: ±100 kHz", "Click: ±100 kHz", "Clic : ±100 kHz"));
  }
  // The offset is taken where the right button is released and kept in `menu_offset_hz`, because
  // the menu uses it in later frames while the pointer may move on.
  if (wide && !control.demo() && ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
    menu_offset_hz = spectrum_offset_at(ImGui::GetMousePos().x, min, max,
                                        spectrum_half_hz(control.shown_wide().size(), control.shown_bin_hz()));
    ImGui::OpenPopup("spectrum_menu");
  }
  // Drawn every frame while open; a choice centres the offset stored at the right click.
  if (ImGui::BeginPopup("spectrum_menu")) {
    if (ImGui::MenuItem(tr("Diesen Träger zentrieren", "Centre this carrier", "Centrer cette porteuse"))) {
      control.centre_offset(menu_offset_hz);
    }
    ImGui::EndPopup();
  }
}

// The level over the last minute, under the spectrum.
void history(const Controller& control, HistoryShapes& plot) {
  auto [min, max] = area(HISTORY_HEIGHT);
  // The plot's buffers in `view` are reused from frame to frame.
  history_shapes(min, max, control.history(), control.frame_time(), control.max_hold(), plot);
  paint(ImGui::GetWindowDrawList(), plot);
}

// Tone, bias-tee and, while a receiver with gain steps runs, the gain
// slider; wrapping when narrow.
void controls_row(Controller& control, const State& state) {
  const char* tone_label = tr("Ton", "Tone", "Son");
  bool tone_on = control.settings().tone;
  if (ImGui::Checkbox(tone_label, &tone_on)) control.set_tone(tone_on);
  // Bias-T joins the tone's line only when it fits.
  flow(check_width("Bias-T"), false);
  bool bias_on = control.settings().bias;
  if (ImGui::Checkbox("Bias-T", &bias_on)) control.set_bias(bias_on);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", tr("Speisespannung für aktive Antennen (nur wenn der Empfänger sie hat)",
                               "Supply voltage for active antennas (only if the receiver has it)",
                               "Alimentation des antennes actives (si le récepteur en dispose)"));
  // The slider only while a receiver runs and has at least two gain steps to choose from.
  if (state.kind == State::Kind::Running && state.gains.size() >= 2) {
    const char* gain_label = tr("Verstärkung", "Gain", "Gain");
    flow(ImGui::CalcTextSize(gain_label).x, false);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(gain_label);
    // The step text is empty when the current index lies outside the list.
    const std::string step = state.gain >= 0 && size_t(state.gain) < state.gains.size()
                                 ? state.gains[size_t(state.gain)]
                                 : std::string();
    ImGui::PushFont(font(FontStyle::Mono, BODY_SIZE));
    const float step_w = ImGui::CalcTextSize(step.c_str()).x;
    ImGui::PopFont();
    // The slider gets narrower, down to a size still easy to drag, to keep
    // the value on the label's line: in the narrow arrangement a line of its
    // own would push the column's end out of view.
    constexpr float SLIDER_W = 150, LEAST_SLIDER_W = 80;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    // Room left on the label's line after one spacing, less another spacing and the step text.
    const float room = right - (ImGui::GetItemRectMax().x + spacing) - spacing - step_w;
    // Room of 120 gives a 120-point slider on the label's line; room under 80 gives the full 150,
    // which flow then puts on a new line.
    const float slider_w = room >= LEAST_SLIDER_W ? std::min(room, SLIDER_W) : SLIDER_W;
    flow(slider_w, false);
    int index = state.gain;
    // The highest index is the step count less one, the count held at 2^30 so that it fits an int.
    int top = static_cast<int>(std::min<size_t>(state.gains.size(), 1u << 30)) - 1;
    ImGui::SetNextItemWidth(slider_w);
    // Clamping keeps typed values within 0..top; the empty format hides the number, which the step
    // text beside shows instead.
    if (ImGui::SliderInt("##gain", &index, 0, top, "", ImGuiSliderFlags_AlwaysClamp)) control.set_gain(index);
    ImGui::PushFont(font(FontStyle::Mono, BODY_SIZE));
    flow(step_w, false);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(step.c_str());
    ImGui::PopFont();
  }
}

// C/N0, and beside it (below when narrow) what to do about the input.
void health_row(const Controller& control) {
  weak_text(cn0_text(control.shown_cn0()));
  // The warning goes beside C/N₀ when it fits, else on its own line.
  if (const char* warning = input_warning(control.shown_input())) {
    flow(ImGui::CalcTextSize(warning).x, false);
    ImGui::PushStyleColor(ImGuiCol_Text, WARNING_TEXT);
    ImGui::TextUnformatted(warning);
    ImGui::PopStyleColor();
  }
}

// The engine's status, and the audio line when the tone cannot play.
void status_lines(const State& state, const Tone& tone) {
  switch (state.kind) {
    case State::Kind::Idle:
      weak_text(tr("Bereit.", "Ready.", "Prêt."));
      break;
    case State::Kind::Starting:
      weak_text(tr("Öffne Empfänger …", "Opening receiver …", "Ouverture du récepteur …"));
      break;
    case State::Kind::Running:
      weak_text(fmt::format("{} – {}", tr("Messung läuft", "Measuring", "Mesure en cours"), state.name));
      break;
    case State::Kind::Error:
      ImGui::PushStyleColor(ImGuiCol_Text, ERROR_TEXT);
      // Messages may ask for a button by its symbol ("… then press 🔄.").
      ImGui::TextWrapped("%s", shown(state.message).c_str());
      ImGui::PopStyleColor();
      break;
  }
  // The audio line is shown whatever the engine's state.
  if (const auto& err = tone.error()) weak_text(fmt::format("Audio: {}", *err));
}

}  // namespace

void meter_column(Controller& control, Host& host, const State& state, float fit_height, ColumnView& view) {
  // At the default window size the column only just fits; an audio line or
  // a long error message would push the download button out of sight. The
  // gauge, the one element that can give room without hiding anything, takes
  // what the rest of the column left over last frame.
  const float column_top = ImGui::GetCursorScreenPos().y;
  // Sized from what the rest of the column needed in the previous frame.
  const float gauge_h = gauge_height(fit_height, view.rest);
  // Starting counts as running, so the Stop button and the locked receiver selector already apply
  // while the receiver opens.
  const bool running = state.kind == State::Kind::Starting || state.kind == State::Kind::Running;

  receiver_row(control, running, view);
  gap(4);
  channel_buttons(control);
  gap(4);
  pointing_frame(control.settings(), view.compass);
  gap(2);
  gauge(control, gauge_h);
  readout_row(control);
  health_row(control);
  correction_row(control);
  spectrum(control, view.menu_offset_hz);
  gap(2);
  history(control, view.history_plot);
  gap(4);
  controls_row(control, state);
  gap(2);
  status_lines(state, control.tone());
  ticker(host, control.settings().lang);
  gap(4);
  download_button(host, control.settings().lang);
  // The last item's bottom is the column's bottom.
  view.bottom = ImGui::GetItemRectMax().y;
  // Everything but the gauge: a column from 100 to 820 with a 240-point gauge gives 480, and with
  // fit_height 700 the next gauge gets 220 points.
  view.rest = view.bottom - column_top - gauge_h;
}

}  // namespace orbivane
