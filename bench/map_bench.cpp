// CPU cost of one map frame on the user-interface thread: about twenty tiles,
// all already textures, the arrows, marker, badge and attribution, through
// ImGui's frame and render (no GPU). Also the frame that first needs the tiles
// and reads them from disk.
//
// Runs against a private cache and settings folder, with the tile server and
// the geocoder pointed at a closed loopback port.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/app.h"
#include "app/fonts.h"
#include "app/host.h"
#include "app/map_view.h"
#include "app/window.h"
#include "map/tiles.h"

namespace orbivane {
namespace {

namespace fs = std::filesystem;

const ImVec2 MAP_SIZE(1000, 800);  // 4 or 5 columns by 4 rows of tiles
const LatLon HAMBURG{53.55, 9.99};

class BenchHost : public Host {
 public:
  Repaint repaint() override { return [] {}; }
  void request_frame(double) override {}
  void open_url(const std::string&) override {}
  std::optional<ImTextureID> make_texture(const std::vector<uint8_t>&, int, int) override {
    return reinterpret_cast<ImTextureID>(++next_);
  }
  void screenshot(Capture) override {}
  void close() override {}
  std::function<std::vector<DeviceInfo>()> lister() override {
    return [] { return std::vector<DeviceInfo>{}; };
  }

 private:
  intptr_t next_ = 0;
};

std::string tile_png() {
  std::vector<uint8_t> rgb(256 * 256 * 3, 200);
  std::string out;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), size_t(size));
      },
      &out, 256, 256, 3, rgb.data(), 256 * 3);
  return out;
}

// A process-wide private environment and an ImGui context with the fonts.
struct World {
  fs::path home;
  BenchHost host;
  World() {
    home = fs::temp_directory_path() / ("orbivane-bench-" + std::to_string(::getpid()));
    fs::remove_all(home);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("ORBIVANE_TILE_URL", "http://127.0.0.1:9", 1);
    setenv("ORBIVANE_GEOCODER_URL", "http://127.0.0.1:9", 1);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(MAP_SIZE.x + 40, MAP_SIZE.y + 40);
    io.DeltaTime = 1.0f / 30;
    build_fonts(io.Fonts);
    apply_window_style();
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    // The antenna in Hamburg, the view at zoom 17 around it.
    fs::create_directories(home / "config" / "Orbivane");
    std::ofstream(home / "config" / "Orbivane" / "settings.json")
        << R"({"has_loc": true, "lat": 53.55, "lon": 9.99, "zoom": 17})";
    const std::string png = tile_png();
    for (const TileSquare& sq : visible_tiles(HAMBURG, 17, MAP_SIZE.x, MAP_SIZE.y)) {
      const fs::path file = tile_file(sq.key);
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << png;
    }
  }
  ~World() {
    ImGui::DestroyContext();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

World& world() {
  static World w;
  return w;
}

std::unique_ptr<App> located_app() {
  return std::make_unique<App>(world().host, Options{});
}

void map_frame(App& app) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
  map_view(app.control(), world().host, MAP_SIZE);
  ImGui::End();
  ImGui::Render();
}

void BM_MapFrameCachedTiles(benchmark::State& state) {
  world();
  auto app = located_app();
  map_frame(*app);  // reads the tile files once
  for (auto _ : state) map_frame(*app);
  state.counters["tiles"] = double(app->control().tiles().texture_count());
}
BENCHMARK(BM_MapFrameCachedTiles)->Unit(benchmark::kMicrosecond);

void BM_MapFrameReadingTilesFromDisk(benchmark::State& state) {
  world();
  for (auto _ : state) {
    state.PauseTiming();
    auto app = located_app();
    state.ResumeTiming();
    map_frame(*app);
    state.PauseTiming();
    app.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MapFrameReadingTilesFromDisk)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orbivane
