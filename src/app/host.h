// What the views need from the window around it, beyond what the controller
// needs (ControlHost: repaints and the receiver search). The window
// (window.cpp) implements it with SDL and OpenGL; tests use a recording fake.
// Every method is called on the user-interface thread, except that the
// callables returned by repaint() and lister() run on other threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "control/controller.h"

namespace orbivane {

class Host : public ControlHost {
 public:
  // The next frame is wanted after at most `seconds`.
  virtual void request_frame(double seconds) = 0;
  // Opens a web address in the user's browser; failures are not reported.
  virtual void open_url(const std::string& url) = 0;
  // Registers an RGBA image (8 bits per channel, rows top-down) as a texture
  // with linear filtering; none when the window cannot make one.
  virtual std::optional<ImTextureID> make_texture(const std::vector<uint8_t>& rgba, int width,
                                                  int height) = 0;
  // Frees a texture made by make_texture; it is not drawn any more.
  virtual void free_texture(ImTextureID) {}

  // Receives the window's pixels: width, height and RGBA rows top-down.
  using Capture = std::function<void(int width, int height, const std::vector<uint8_t>& rgba)>;
  // Captures the window once the current frame is rendered and hands the
  // pixels to `done` on the user-interface thread.
  virtual void screenshot(Capture done) = 0;
  // Closes the window after the current frame; the application then ends as
  // after a normal close.
  virtual void close() = 0;

  // Asks the window to clear the rectangle from `min` to `max` (the frame's
  // coordinates) to the opaque `colour` before this frame's drawing; true
  // when it will. Under a software renderer a clear costs far less than the
  // same fill drawn by the toolkit. A window that cannot says false, and the
  // caller fills the rectangle itself.
  virtual bool clear_behind(ImVec2 min, ImVec2 max, ImU32 colour) {
    (void)min, (void)max, (void)colour;
    return false;
  }

  // Distance between the first two fingers on a touch device that has two
  // down, in the device's normalised units; 0 when none has.
  virtual float touch_spread() { return 0; }
};

}  // namespace orbivane
