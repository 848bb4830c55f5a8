// CPU time of one whole frame of the window, drawn headless (ImGui without a
// renderer): wide arrangement, a measurement taken every frame, a location
// set (pointing box, badge) and the ticker moving.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "app/app.h"
#include "app/fonts.h"
#include "app/window.h"

namespace orbivane {
namespace {

class QuietHost : public Host {
 public:
  Repaint repaint() override { return [] {}; }
  void request_frame(double) override {}
  void open_url(const std::string&) override {}
  std::optional<ImTextureID> make_texture(const std::vector<uint8_t>&, int, int) override {
    return reinterpret_cast<ImTextureID>(intptr_t(1));
  }
  void screenshot(Capture) override {}
  void close() override {}
  std::function<std::vector<DeviceInfo>()> lister() override {
    return [] { return std::vector<DeviceInfo>{}; };
  }
};

void BM_UiFrame(benchmark::State& state) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / "orbivane-ui-bench";
  fs::create_directories(dir / "Orbivane");
  std::ofstream(dir / "Orbivane" / "settings.json")
      << R"({"has_loc": true, "lat": 53.55, "lon": 9.99, "place": "Hamburg"})";
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  ::setenv("ORBIVANE_TILE_URL", "http://127.0.0.1:9", 1);
  ::setenv("ORBIVANE_GEOCODER_URL", "http://127.0.0.1:9", 1);

  ImGuiContext* ctx = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(940, 710);
  io.DeltaTime = 1.0f / 30;
  build_fonts(io.Fonts);
  apply_window_style();
  unsigned char* px;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  {
    QuietHost host;
    App app(host, Options{});
    app.control().engine().shared()->set_state(State::running("Demo", {"0.0 dB", "20.7 dB", "49.6 dB"}, 1));
    Measurement m{std::vector<float>(201, 2.5f), 11.2f, 430};
    for (auto _ : state) {
      publish(*app.control().engine().shared(), m, {});
      ImGui::NewFrame();
      app.ui();
      ImGui::Render();
      benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    // What a software renderer pays for besides the pixels: its work grows
    // with the triangles of a frame.
    const ImDrawData* data = ImGui::GetDrawData();
    state.counters["vertices"] = data->TotalVtxCount;
    state.counters["triangles"] = data->TotalIdxCount / 3;
    app.control().engine().shared()->set_state(State::idle());
  }
  ImGui::DestroyContext(ctx);
  fs::remove_all(dir);
}
BENCHMARK(BM_UiFrame)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace orbivane
