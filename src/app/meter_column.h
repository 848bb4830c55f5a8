// The meter column: receiver row, channel buttons, pointing box, level
// gauge, readouts, spectrum strip, controls, status and the advert ticker,
// one drawing function per row. The gauge and the spectrum are computed as
// plain shapes first.
//
// Threads: the user-interface thread, inside a frame.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/history_plot.h"
#include "app/host.h"
#include "app/paint.h"
#include "control/controller.h"
#include "sat/wmm.h"
#include "devices/input_stats.h"

namespace orbivane {

constexpr float COLUMN_WIDTH = 470;
constexpr float GAUGE_HEIGHT = 230;
// The gauge gives up height, down to MIN_GAUGE_HEIGHT, so that the rest of
// the column stays in view.
constexpr float MIN_GAUGE_HEIGHT = 108;
// The spectrum and the level history below it share this height.
constexpr float SPECTRUM_HEIGHT = 60;
constexpr float HISTORY_HEIGHT = 52;

// The gauge's height in a column that must fit `fit_height` while everything
// else in it takes `rest`: GAUGE_HEIGHT when there is room, else whole points
// of what is left, but not below MIN_GAUGE_HEIGHT (the column then scrolls).
// A fit height or rest of 0 or less (not known) gives GAUGE_HEIGHT.
float gauge_height(float fit_height, float rest);

// Angle in degrees (from +x, y down) of a level in dB on the gauge: 150° at
// 0 dB over the top to 390° at 20 dB; outside values and NaN are limited.
float gauge_angle(float db);

struct GaugeShapes {
  ImVec2 centre;
  float radius = 0;
  std::vector<Polyline> bands;      // 0–3, 3–8, 8–20 dB, in drawing order
  std::vector<Segment> ticks;       // 0..20 dB
  std::vector<Label> labels;        // tick numbers and the caption
  std::optional<Segment> max_hold;  // only above 0.5 dB
  Segment needle;
  float hub_radius = 8;
  ImU32 hub_col = 0;
};

// The gauge in the rectangle min..max; `text` is the toolkit's text colour.
GaugeShapes gauge_shapes(ImVec2 min, ImVec2 max, float level, float max_hold, ImU32 text);

struct SpectrumShapes {
  ImVec2 min, max;
  ImU32 fill = 0;
  ImVec2 band_min, band_max;  // the analyser's peak search range
  ImU32 band_col = 0;
  std::vector<Segment> centre;  // dashed
  std::optional<Polyline> trace;
  Label span;
};

// The trace's points: the bins spread over the width, −3 dB at the bottom
// and +22 dB at the top (outside values and NaN are limited). Fewer than two
// values give no points.
std::vector<ImVec2> spectrum_points(ImVec2 min, ImVec2 max, const std::vector<float>& values);
// `wide`: the values span +-100 kHz instead of +-25 kHz; the shaded band is
// the +-8 kHz search in either.
SpectrumShapes spectrum_shapes(ImVec2 min, ImVec2 max, const std::vector<float>& values,
                               bool wide = false);

// The offset from the nominal carrier position, in Hz, of the point at `x`
// in a spectrum drawn across min.x..max.x whose ends lie at +-half_hz;
// limited to the ends. 0 for an empty width or a span that is not positive.
float spectrum_offset_at(float x, ImVec2 min, ImVec2 max, float half_hz);

// The half span in Hz of `points` values spaced `bin_hz` apart.
float spectrum_half_hz(size_t points, float bin_hz);

// "{:.1} dB" of the big readout, and the two lines beside it.
std::string level_text(float db);
// "C/N₀ {:.0f} dB-Hz" under the readout, "C/N₀ –" without a number.
std::string cn0_text(std::optional<float> dbhz);
// What the user should do about the input, in the current language; nothing
// when it is fine or not judged.
const char* input_warning(InputVerdict verdict);
std::string max_hold_text(float db);
std::string offset_text(float hz);
// "Correction {:+.1f} ppm" in the current language.
std::string correction_text(double ppm);
// The button that offers to centre a carrier the search missed.
std::string far_carrier_text(float offset_hz);

// What the column keeps from one frame to the next for drawing only.
struct ColumnView {
  // Height of the column apart from the gauge, as drawn last frame; 0 before
  // the first frame.
  float rest = 0;
  // Where the column's content ended in the last frame (screen y).
  float bottom = 0;
  HistoryShapes history_plot;  // kept so that its buffers are reused
  CompassCache compass;
  char server_field[256] = {};  // a network receiver's address being typed in
  bool adding_server = false;   // the address field is to open
  float menu_offset_hz = 0;     // where the spectrum's menu was opened
};

// Draws the column at the cursor from the controller's state and the engine
// state snapshot of this frame. `fit_height`: the height the column must fit
// without scrolling (the gauge gives way, down to its least height); 0 when
// it may scroll.
void meter_column(Controller& control, Host& host, const State& state, float fit_height, ColumnView& view);

}  // namespace orbivane
