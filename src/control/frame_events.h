// The event loop's key-hold rule, apart from the window library's events.
//
// The toolkit's window backend only records whether a key is down when a
// frame starts, so a key pressed and released between two frames (a quick
// tap of Enter on a busy machine) would never reach the widgets. A release
// whose press is in the same batch therefore waits for the next frame,
// together with everything after it.
//
// Threads: a plain function, safe anywhere.
#pragma once

#include <cstddef>
#include <vector>

namespace orbivane {

// One event of a batch as the rule sees it: a key going down or up (`key`
// names the physical key), or anything else.
struct KeyEvent {
  enum class Kind { Down, Up, Other };
  Kind kind = Kind::Other;
  int key = 0;
};

// How many events from the start of `batch` this frame handles; the rest are
// kept back for the next frame.
size_t events_this_frame(const std::vector<KeyEvent>& batch);

}  // namespace orbivane
