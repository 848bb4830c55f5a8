// One turn of the window's loop, apart from the window library: what the
// frame pacing says is due, done to the application.
//
// Threads: the user-interface thread.
#pragma once

#include <functional>

#include "control/frame_pacing.h"

namespace orbivane {

class App;

// Takes the turn `pacing` gives at `now`: a frame through `draw` (which
// runs the application's ui() inside the toolkit's frame), or, while the
// window is hidden, only the workers' news (the newest measurement and its
// maximum, the tone's switch, answers that change the settings), so that
// the first frame after showing the window again is current. Returns the
// turn taken.
FramePacing::Turn take_turn(FramePacing& pacing, FramePacing::Time now, App& app,
                            const std::function<void()>& draw);

}  // namespace orbivane
