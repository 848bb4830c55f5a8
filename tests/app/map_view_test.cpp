// The map view inside the whole window, drawn headless against the local
// tile server: which tiles it asks for and draws, what it draws without any
// server, and what pointer input does to it.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "app/map_view.h"
#include "app/ui_fixture.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace orbivane {
namespace {

using test::wait_for;

const char* const HAMBURG =
    R"({"has_loc": true, "lat": 53.55, "lon": 9.99, "place": "Hamburg", "channel": 0, "zoom": 17})";

// Sets an environment variable for the life of the object.
class Env {
 public:
  Env(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~Env() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Gives every texture its own id and remembers which are alive.
class TileHost : public test::FakeHost {
 public:
  std::optional<ImTextureID> make_texture(const std::vector<uint8_t>& rgba, int w, int h) override {
    FakeHost::make_texture(rgba, w, h);
    const intptr_t id = next_++;
    live.insert(id);
    return reinterpret_cast<ImTextureID>(id);
  }
  void free_texture(ImTextureID id) override { live.erase(reinterpret_cast<intptr_t>(id)); }

  std::set<intptr_t> live;

 private:
  intptr_t next_ = 100;
};

struct Region {
  ImVec2 min, max;
};

// The map's child window, found after a frame.
Region map_region() {
  for (ImGuiWindow* w : GImGui->Windows) {
    if (w->Active && std::strstr(w->Name, "/map_") != nullptr) {
      return {w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y)};
    }
  }
  return {};
}

ImDrawList* map_draw_list() {
  for (ImGuiWindow* w : GImGui->Windows) {
    if (w->Active && std::strstr(w->Name, "/map_") != nullptr) return w->DrawList;
  }
  return nullptr;
}

// Tile squares drawn in the last frame (images whose texture is a tile's).
size_t tiles_drawn(const TileHost& host, const App& app) {
  size_t n = 0;
  ImDrawList* dl = map_draw_list();
  if (dl == nullptr) return 0;
  for (const ImDrawCmd& cmd : dl->CmdBuffer) {
    const auto id = reinterpret_cast<intptr_t>(cmd.TextureId);
    if (host.live.count(id) != 0 && (!app.logo() || *app.logo() != cmd.TextureId)) ++n;
  }
  return n;
}

class MapRig {
 public:
  explicit MapRig(const std::string& tile_url, const std::string& geocoder = "http://127.0.0.1:9",
                  const char* settings = HAMBURG)
      : tiles_env_("ORBIVANE_TILE_URL", tile_url),
        geocoder_env_("ORBIVANE_GEOCODER_URL", geocoder),
        cache_env_("XDG_CACHE_HOME", cache_.path().string()) {
    config_.write(settings);
  }
  void open() {
    app.reset();
    app = std::make_unique<App>(host, Options{});
    if (app->logo()) logos.insert(reinterpret_cast<intptr_t>(*app->logo()));
  }
  void frame() {
    ImGui::NewFrame();
    app->ui();
    ImGui::Render();
    ImGui::GetIO().MouseWheel = 0;
  }
  // Keys of the squares the current view needs, in visiting order.
  std::vector<TileKey> visible() {
    const Region r = map_region();
    std::vector<TileKey> keys;
    const Controller& c = app->control();
    for (const auto& sq : visible_tiles(c.map().centre, c.settings().zoom, r.max.x - r.min.x, r.max.y - r.min.y)) {
      keys.push_back(sq.key);
    }
    return keys;
  }
  void click(ImVec2 at, int button) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame();
    io.MouseDown[button] = true;
    frame();
    io.MouseDown[button] = false;
    frame();
  }

  test::TempConfig config_;
  test::TempDir cache_;
  Env tiles_env_, geocoder_env_, cache_env_;
  test::Headless imgui{ImVec2(940, 710)};
  TileHost host;
  std::unique_ptr<App> app;
  std::set<intptr_t> logos;  // never freed, unlike tiles
};

// Whether the geocoding service was asked to name `p`, waiting for it.
testing::AssertionResult reverse_asked(test::FixtureServer& geocoder, LatLon p) {
  const std::string asked = fmt::format("GET /reverse?lat={:.5f}&lon={:.5f}&", p.lat, p.lon);
  const bool seen = wait_for([&] {
    for (const std::string& line : geocoder.requests()) {
      if (line.rfind(asked, 0) == 0) return true;
    }
    return false;
  });
  if (seen) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "never asked: " << asked;
}

std::string path_of(const TileKey& k) {
  return "/ok/" + std::to_string(k.z) + "/" + std::to_string(k.x) + "/" + std::to_string(k.y) + ".png";
}

TEST(MapFrames, TilesComeFromTheServerOnceThenFromDisk) {
  test::FixtureServer server;
  ASSERT_TRUE(server.running());
  MapRig rig(server.url());
  rig.open();
  rig.frame();
  const std::vector<TileKey> keys = rig.visible();
  ASSERT_GE(keys.size(), 6u);
  ASSERT_TRUE(wait_for([&] {
    rig.frame();
    return tiles_drawn(rig.host, *rig.app) == keys.size();
  }));
  // Asked for once each, row by row from the top.
  std::vector<std::string> expect;
  for (const TileKey& k : keys) expect.push_back(path_of(k));
  EXPECT_EQ(server.paths(), expect);
  EXPECT_GE(*rig.host.repaints, static_cast<int>(keys.size()));

  // The next run draws every tile in its first frame, from disk.
  rig.open();
  rig.frame();
  EXPECT_EQ(tiles_drawn(rig.host, *rig.app), keys.size());
  EXPECT_EQ(server.paths().size(), keys.size());
  // Closing frees every tile texture.
  rig.app.reset();
  EXPECT_EQ(rig.host.live, rig.logos);
}

TEST(MapFrames, WithoutAServerTheOverlaysStillDraw) {
  int background_only = 0;
  {
    MapRig none("http://127.0.0.1:9", "http://127.0.0.1:9", R"({"has_loc": false})");
    none.open();
    none.frame();
    background_only = map_draw_list()->VtxBuffer.Size;
  }
  MapRig rig("http://127.0.0.1:9");
  rig.open();
  rig.frame();
  const std::vector<TileKey> keys = rig.visible();
  ASSERT_TRUE(wait_for([&] {
    rig.frame();
    for (const TileKey& k : keys) {
      if (!rig.app->control().tiles().has_failed(k)) return false;
    }
    return true;
  }));
  rig.frame();
  EXPECT_EQ(tiles_drawn(rig.host, *rig.app), 0u);
  // Marker, two arrows with labels, the badge and the attribution: some 500
  // vertices over the background and its one line of text.
  EXPECT_GT(map_draw_list()->VtxBuffer.Size, background_only + 400);
}

TEST(MapFrames, PointerInput) {
  test::FixtureServer geocoder;
  ASSERT_FALSE(geocoder.base().empty());
  MapRig rig("http://127.0.0.1:9", geocoder.base());
  rig.open();
  rig.frame();
  const Region r = map_region();
  ASSERT_GT(r.max.x - r.min.x, 200);
  const ImVec2 mid((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
  ImGuiIO& io = ImGui::GetIO();

  // One wheel notch over the map is one step.
  io.MousePos = mid;
  rig.frame();
  io.MouseWheel = 1;
  rig.frame();
  EXPECT_EQ(rig.app->control().settings().zoom, 18);
  EXPECT_EQ(rig.app->control().map().zoom_accumulator, 0);

  // The buttons in the top-right corner.
  rig.click(ImVec2(r.max.x - 25, r.min.y + 23), 0);
  EXPECT_EQ(rig.app->control().settings().zoom, 19);
  rig.click(ImVec2(r.max.x - 25, r.min.y + 57), 0);
  rig.click(ImVec2(r.max.x - 25, r.min.y + 57), 0);
  EXPECT_EQ(rig.app->control().settings().zoom, 17);

  // Dragging east shows what lies west; the location stays.
  const LatLon before = rig.app->control().map().centre;
  io.MousePos = mid;
  rig.frame();
  io.MouseDown[0] = true;
  rig.frame();
  for (int i = 0; i < 10; ++i) {
    io.MousePos.x += 10;
    rig.frame();
  }
  io.MouseDown[0] = false;
  rig.frame();
  const LatLon after = rig.app->control().map().centre;
  EXPECT_NEAR(after.lon - before.lon, -360.0 * 100 / (256 * 131072.0), 1e-9);
  EXPECT_NEAR(after.lat, before.lat, 1e-9);
  EXPECT_EQ(rig.app->control().settings().lon, 9.99);

  // Right click, then the menu's only button: the point becomes the location.
  const ImVec2 at(mid.x + 120, mid.y - 80);
  rig.click(at, 1);
  ASSERT_TRUE(rig.app->control().map().pending.has_value());
  const LatLon expect = point_at({at.x - mid.x, at.y - mid.y}, rig.app->control().map().centre, 17);
  EXPECT_NEAR(rig.app->control().map().pending->lat, expect.lat, 1e-9);
  EXPECT_NEAR(rig.app->control().map().pending->lon, expect.lon, 1e-9);
  EXPECT_EQ(rig.app->control().settings().lat, 53.55);  // not before the menu's button
  rig.click(ImVec2(at.x + 30, at.y + 15), 0);
  EXPECT_EQ(rig.app->control().settings().lat, expect.lat);
  EXPECT_EQ(rig.app->control().settings().lon, expect.lon);
  EXPECT_TRUE(rig.app->control().settings().place.empty());
  EXPECT_TRUE(rig.config_.stored());
  // The view stays where it was.
  EXPECT_NEAR(rig.app->control().map().centre.lon, after.lon, 1e-12);

  // The reverse lookup asks for the point.
  EXPECT_TRUE(reverse_asked(geocoder, expect));
}

TEST(MapFrames, RightClickPastTheDateLineStoresAndAsksAPlainLongitude) {
  test::FixtureServer geocoder;
  ASSERT_FALSE(geocoder.base().empty());
  // Near Fiji, just west of the date line; the view is centred on it.
  MapRig rig("http://127.0.0.1:9", geocoder.base(),
             R"({"has_loc": true, "lat": -16.5, "lon": 179.9995, "place": "", "zoom": 17})");
  rig.open();
  rig.frame();
  const Region r = map_region();
  const ImVec2 mid((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
  // 120 points east at zoom 17 lies past 180 degrees.
  const ImVec2 at(mid.x + 120, mid.y);
  rig.click(at, 1);
  ASSERT_TRUE(rig.app->control().map().pending.has_value());
  ASSERT_GT(rig.app->control().map().pending->lon, 180);
  const double expect = rig.app->control().map().pending->lon - 360;
  rig.click(ImVec2(at.x + 30, at.y + 15), 0);
  EXPECT_NEAR(rig.app->control().settings().lon, expect, 1e-9);
  EXPECT_GE(rig.app->control().settings().lon, -180);
  // The marker stays under the pointer.
  rig.frame();
  const Controller& c = rig.app->control();
  const ScreenOffset marker = view_offset({c.settings().lat, c.settings().lon}, c.map().centre, 17);
  EXPECT_NEAR(marker.x, 120, 0.5);
  EXPECT_NEAR(marker.y, 0, 0.5);
  // A file written now reads back with the same location.
  const std::optional<Settings> stored = parse_settings(rig.config_.text(), Settings::defaults());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->lon, rig.app->control().settings().lon);

  EXPECT_TRUE(reverse_asked(geocoder, {rig.app->control().settings().lat, expect}));
}

TEST(MapFrames, ReverseLookupNamesTheNewLocation) {
  test::FixtureServer geocoder;
  ASSERT_FALSE(geocoder.base().empty());
  MapRig rig("http://127.0.0.1:9", geocoder.base());
  rig.open();
  rig.frame();
  // The fixture names 53.55000 (the current latitude) "Jungfernstieg, Hamburg".
  rig.app->control().set_map_location({53.55, 9.99});
  EXPECT_TRUE(rig.app->control().settings().place.empty());
  EXPECT_TRUE(wait_for([&] {
    rig.frame();
    return !rig.app->control().settings().place.empty();
  }));
  EXPECT_EQ(rig.app->control().settings().place, "Jungfernstieg, Hamburg");
}

TEST(MapTextures, FreedOnlyAfterTheFrameThatMayDrawThem) {
  test::Headless imgui;
  TileHost host;
  auto sink = host_textures(host);
  const uint8_t pixels[2 * 2 * 4] = {};
  const auto handle = [](std::optional<TextureHandle> t) { return static_cast<intptr_t>(t.value()); };
  const intptr_t a = handle(sink->upload("a", 2, 2, pixels));
  sink->release(static_cast<TextureHandle>(a));
  const intptr_t b = handle(sink->upload("b", 2, 2, pixels));
  EXPECT_EQ(host.live, (std::set<intptr_t>{a, b}));  // a may still be in this frame's draw list
  ImGui::NewFrame();
  ImGui::Render();
  const intptr_t c = handle(sink->upload("c", 2, 2, pixels));
  EXPECT_EQ(host.live, (std::set<intptr_t>{b, c}));
  sink->release(static_cast<TextureHandle>(b));
  sink.reset();
  EXPECT_EQ(host.live, (std::set<intptr_t>{c}));
}

}  // namespace
}  // namespace orbivane
