/*
 * Draws the whole window once per frame. The constructor creates the controller with host-made
 * tile textures and decodes the embedded logo once. ui() first takes the controller's pending
 * updates, then fills the viewport with a borderless window holding the top bar, meter column and
 * map. These sit side by side when wide_arrangement allows, otherwise stacked in one scrolling
 * child. The setup window and the screenshot step come after that window ends.
 */
#include "app/app.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <stb/stb_image.h>

#include "app/assets.h"
#include "app/main_window.h"
#include "app/map_view.h"
#include "app/meter_column.h"
#include "app/setup_window.h"
#include "app/theme.h"

namespace orbivane {
namespace {

// The embedded logo as a texture, or none when it does not decode.
std::optional<ImTextureID> logo_texture(Host& host) {
  int w = 0, h = 0, n = 0;
  // Asking for 4 channels makes the buffer w*h*4 bytes whatever the PNG stores, which the copy
  // below relies on; the copy lets stbi's buffer be freed before the texture is made.
  unsigned char* pixels = stbi_load_from_memory(LOGO_PNG, static_cast<int>(LOGO_PNG_SIZE), &w, &h, &n, 4);
  if (!pixels) return std::nullopt;
  std::vector<uint8_t> rgba(pixels, pixels + size_t(w) * size_t(h) * 4);
  stbi_image_free(pixels);
  return host.make_texture(rgba, w, h);
}

}  // namespace

// Members initialise in declaration order, so screenshot_path_ copies options.screenshot before
// control_ takes the moved options.
App::App(Host& host, Options options)
    : host_(host),
      screenshot_path_(options.screenshot),
      control_(host, std::move(options), host_textures(host)),
      logo_(logo_texture(host)) {}

void App::ui() {
  State state = control_.take_updates();

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->WorkPos);
  ImGui::SetNextWindowSize(vp->WorkSize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(MARGIN, MARGIN));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::Begin("##orbivane", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
  // Popped right after Begin so the padding, border and rounding reach only this window, not its
  // children.
  ImGui::PopStyleVar(3);

  top_bar(control_, host_, logo_);
  gap(6);
  ImVec2 avail = ImGui::GetContentRegionAvail();
  if (wide_arrangement(avail.x)) {
    ImGui::BeginChild("meter", ImVec2(COLUMN_WIDTH, std::max(avail.y, 1.0f)));
    meter_column(control_, host_, state, std::max(avail.y, 1.0f), column_);
    ImGui::EndChild();
    ImGui::SameLine(0, COLUMN_GAP);
    map_view(control_, host_,
             ImVec2(std::max(avail.x - COLUMN_WIDTH - COLUMN_GAP, 200.0f), std::max(avail.y, 200.0f)));
  } else {
    ImGui::BeginChild("scroll", ImVec2(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)));
    // The column fits the visible height too; only the map below scrolls in.
    meter_column(control_, host_, state, std::max(avail.y, 1.0f), column_);
    gap(8);
    float w = ImGui::GetContentRegionAvail().x;
    map_view(control_, host_, ImVec2(w, narrow_map_height(w)));
    ImGui::EndChild();
  }
  ImGui::End();

  if (control_.setup()) setup_window(control_, host_);
  if (screenshot_path_) screenshot_step();
}

}  // namespace orbivane
