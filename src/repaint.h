// The request to draw the window again, as workers hold it: the engine
// thread after a measurement, the tile download after a delivery, a lookup
// after its answer.
//
// Threads: a Repaint may be called from any thread, also after the window
// has closed; the window that hands it out makes that safe.
#pragma once

#include <functional>

namespace orbivane {

using Repaint = std::function<void()>;

}  // namespace orbivane
