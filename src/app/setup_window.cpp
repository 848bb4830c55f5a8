#include "app/setup_window.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/settings.h"

namespace orbivane {

Setup setup_from(const Settings& settings) {
  Setup s;
  s.place = settings.place;
  if (settings.has_loc) {
    s.lat_text = fmt::format("{:.4f}", settings.lat);
    s.lon_text = fmt::format("{:.4f}", settings.lon);
  }
  return s;
}

void setup_window(App&) {}

}  // namespace orbivane
