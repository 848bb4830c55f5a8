// The artwork embedded at build time from assets/ (see assets/draw_art.cpp).
#pragma once

#include <cstddef>

namespace orbivane {

extern const unsigned char ICON_PNG[];  // 256 × 256 window icon
extern const size_t ICON_PNG_SIZE;
extern const unsigned char LOGO_PNG[];  // 600 × 150 logo
extern const size_t LOGO_PNG_SIZE;

}  // namespace orbivane
