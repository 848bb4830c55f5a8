// When the window draws: the rule that merges repaint requests into frames.
//
// Workers (the engine after a measurement, the tile download, the geocoder)
// and the views (the ticker's next step) ask for frames far more often than
// the screen can show anything new. Requests due within one PERIOD of the
// last frame share the next frame, one PERIOD after the last: the
// measurement rate, so no measurement is skipped. Input (mouse, keys, window
// changes) is answered at once, and followed by one more frame a PERIOD
// later, since the toolkit lays out popups and new windows over two frames.
// A hidden or minimised window draws nothing: requests then lead to updates
// without drawing (measurement, tone and settings go on) at the same pace,
// and showing the window again draws at once.
//
// Times are steady-clock durations since any fixed origin; tests use small
// ones.
//
// Threads: a value of the user-interface thread; no locking.
#pragma once

#include <chrono>
#include <optional>

namespace orbivane {

class FramePacing {
 public:
  using Time = std::chrono::steady_clock::duration;
  static constexpr Time PERIOD = std::chrono::milliseconds(33);

  enum class Turn {
    Wait,    // nothing is due now
    Draw,    // draw a frame now
    Update,  // hidden: take the workers' news now, draw nothing
  };

  // A frame is wanted from `due` on: a worker's repaint (due when it
  // arrives) or a view's timed request.
  void request(Time due);
  // An input event arrived.
  void input();
  // The window was shown (restored, exposed) or hidden (minimised, unmapped).
  void set_shown(bool shown);
  bool shown() const { return shown_; }

  // What is due at `now`.
  Turn turn(Time now) const;
  // When the next turn falls due if no further event comes; none: only an
  // event can bring one.
  std::optional<Time> next(Time now) const;
  // The turn `turn(now)` gave has started: it answers every request so far
  // (a view asks again, while drawing, for what it still needs).
  void started(Turn turn, Time now);

 private:
  std::optional<Time> due_;
  std::optional<Time> last_;
  bool input_ = false;
  bool shown_ = true;
};

}  // namespace orbivane
