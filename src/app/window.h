// The windowed mode: opens the main window and runs its event loop until it
// closes. Returns the process exit status (0, also when the toolkit fails:
// its error text then goes to standard error, and when there is no display:
// "no display: cannot open a window").
#pragma once

#include "cli.h"

namespace orbivane {

int run_window(Options options, float width, float height);

// The window's look: the toolkit's dark colours, rounded frames, a thin
// scroll bar, opaque windows and popups. Called once the ImGui context
// exists, before the first frame; the headless test frames call it too, so
// that they lay out as the window does.
void apply_window_style();

constexpr int MIN_WIDTH = 360;
constexpr int MIN_HEIGHT = 480;

struct PixelSize {
  int width;
  int height;
};

// Whether the video driver SDL picked means there is no display to show a
// window on: its offscreen and dummy drivers open windows nobody sees, so
// they count as "no display" unless SDL_VIDEODRIVER (`requested`, a
// comma-separated list, may be null) named them. No driver at all counts too.
bool no_display(const char* driver, const char* requested);

// Largest side of a window that is not fitted to the screen.
constexpr int MAX_SIDE = 8192;

// The window's starting size: each side limited to the screen (with
// `fit_to_screen`, as an interactive window must be) or else to MAX_SIDE,
// and then to the minimum. A screenshot run is not fitted: it produces the
// size it was asked for, whatever the screen. NaN and negative sides give
// the minimum, infinite ones the limit.
PixelSize window_size(float width, float height, int screen_width, int screen_height, bool fit_to_screen);

}  // namespace orbivane
