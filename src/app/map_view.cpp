#include "app/map_view.h"

#include <algorithm>

#include "app/app.h"
#include "app/lang.h"
#include "app/paint.h"

namespace orbivane {

void map_view(App& app, ImVec2 size) {
  size.x = std::max(size.x, 1.0f);
  size.y = std::max(size.y, 1.0f);
  ImVec2 min = ImGui::GetCursorScreenPos();
  ImVec2 max(min.x + size.x, min.y + size.y);
  ImGui::InvisibleButton("map", size);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(min, max, true);
  dl->AddRectFilled(min, max, rgb(28, 32, 38), 6);
  if (!app.settings.has_loc) {
    paint(dl, Label{tr("Karte: erst Standort festlegen", "Map: set a location first",
                       "Carte : définir d'abord la position"),
                    ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), Anchor::Center, 14,
                    rgb(160, 160, 160)});
  } else {
    app.elevation_badge(dl, min, max);
  }
  dl->PopClipRect();
}

}  // namespace orbivane
