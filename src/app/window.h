// The windowed mode: opens the main window and runs its event loop until it
// closes. Returns the process exit status (0, also when the toolkit fails:
// its error text then goes to standard error).
#pragma once

#include "cli.h"

namespace orbivane {

int run_window(Options options, float width, float height);

constexpr int MIN_WIDTH = 360;
constexpr int MIN_HEIGHT = 480;

struct PixelSize {
  int width;
  int height;
};

// The window's starting size: each side limited to the screen and then to
// the minimum; NaN and negative sides give the minimum, infinite ones the
// screen.
PixelSize window_size(float width, float height, int screen_width, int screen_height);

}  // namespace orbivane
