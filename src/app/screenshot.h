// Screenshot mode: after six seconds the window's picture is saved and the
// window closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orbivane {

constexpr double SCREENSHOT_AFTER_S = 6.0;

// True once more than six seconds have passed since `start`.
bool screenshot_due(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

// Saves width × height RGBA pixels (rows top-down) to `path`, fully opaque,
// in the format its extension names (.png, also .bmp, .tga, .jpg). False
// when nothing could be written; nothing is printed.
bool save_screenshot(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba);

}  // namespace orbivane
