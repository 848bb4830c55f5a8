/*
 * Saves the window's picture once a screenshot run has lasted more than SCREENSHOT_AFTER_S
 * seconds, then closes the window. App::screenshot_step asks the host for a capture only once; the
 * host later calls back with the pixels, which save_screenshot makes opaque and writes in the
 * format named by the extension.
 */
#include "app/screenshot.h"

#include <algorithm>
#include <cctype>

#include <stb/stb_image_write.h>

#include "app/app.h"

namespace orbivane {
namespace {

// Returns the text after the last dot in lower case, or an empty string when there is no dot or
// the dot lies in a directory name: "a.v2/pic" gives "", "a/Pic.PNG" gives "png".
std::string lower_extension(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

}  // namespace

bool screenshot_due(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  if (now < start) return false;
  float elapsed = std::chrono::duration<float>(now - start).count();
  return elapsed > SCREENSHOT_AFTER_S;
}

bool save_screenshot(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
  if (path.empty() || width <= 0 || height <= 0) return false;
  size_t bytes = size_t(width) * size_t(height) * 4;
  if (rgba.size() != bytes) return false;
  std::vector<uint8_t> opaque = rgba;
  // Every fourth byte from index 3 is alpha; setting each to 255 in a copy keeps the caller's
  // pixels unchanged.
  for (size_t i = 3; i < bytes; i += 4) opaque[i] = 255;
  std::string ext = lower_extension(path);
  const void* px = opaque.data();
  if (ext == "png") return stbi_write_png(path.c_str(), width, height, 4, px, width * 4) != 0;
  if (ext == "bmp") return stbi_write_bmp(path.c_str(), width, height, 4, px) != 0;
  if (ext == "tga") return stbi_write_tga(path.c_str(), width, height, 4, px) != 0;
  if (ext == "jpg" || ext == "jpeg") return stbi_write_jpg(path.c_str(), width, height, 4, px, 90) != 0;
  return false;
}

void App::screenshot_step(std::chrono::steady_clock::time_point now) {
  // A frame is requested on every call, so the loop keeps turning until the capture is due even
  // when nothing else changes.
  host_.request_frame(0);
  if (screenshot_requested_ || !screenshot_path_) return;
  if (!screenshot_due(started_, now)) return;
  screenshot_requested_ = true;
  host_.screenshot([path = *screenshot_path_, &host = host_](int w, int h, const std::vector<uint8_t>& rgba) {
    save_screenshot(path, w, h, rgba);
    host.close();
  });
}

}  // namespace orbivane
