// What the application object needs from the window around it. The window
// (window.cpp) implements it with SDL and OpenGL; tests use a recording fake.
// Every method is called on the user-interface thread, except that the
// callable returned by repaint() may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "devices/registry.h"
#include "repaint.h"

namespace orbivane {

class Host {
 public:
  virtual ~Host() = default;

  // Asks for a redraw; thread-safe, and safe to call after the window closed.
  virtual Repaint repaint() = 0;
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

  // The receiver enumeration the search worker runs (on its own thread).
  virtual std::function<std::vector<DeviceInfo>()> lister() {
    return [] { return list(); };
  }
};

}  // namespace orbivane
