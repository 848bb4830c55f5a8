// The whole window drawn headless (ImGui without a renderer) for a few
// hundred frames: every language, both arrangements, with and without a
// location, with the pointer moving over the widgets. ImGui's own checks
// abort on a mismatched Begin/End or ID stack.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/ui_fixture.h"
#include "text/lang.h"

namespace orbivane {
namespace {

using test::FakeHost;
using test::Headless;
using test::TempConfig;

struct Case {
  uint8_t lang;
  float width;
  bool has_loc;
};

class Frames : public ::testing::TestWithParam<Case> {};

void draw(App& app, int frame, ImVec2 size) {
  ImGuiIO& io = ImGui::GetIO();
  // Sweep the pointer across the window, clicking now and then.
  float t = float(frame) / 300;
  io.MousePos = ImVec2(size.x * t, size.y * (0.5f + 0.45f * std::sin(frame * 0.1f)));
  io.MouseDown[0] = frame % 37 == 0;
  ImGui::NewFrame();
  app.ui();
  ImGui::Render();
}

TEST_P(Frames, DrawWithoutFault) {
  const Case c = GetParam();
  TempConfig cfg;
  if (c.has_loc) {
    cfg.write(R"({"has_loc": true, "lat": 53.55, "lon": 9.99, "place": "", "channel": 1})");
  }
  ImVec2 size(c.width, 710);
  Headless imgui(size);
  FakeHost host;
  host.devices = {{"rtl:0", "Generic RTL2832U OEM :: 00000001", DeviceKind::RtlSdr}};
  Options o;
  o.demo = c.width > 500;
  o.lang = c.lang;
  App app(host, o);
  for (int frame = 0; frame < 300; ++frame) {
    // A receiver run with gain steps part of the time, and an error.
    if (frame == 100) app.engine.shared()->set_state(State::running("Demo", {"0.0 dB", "9.0 dB", "20.7 dB"}, 1));
    if (frame == 150) publish(*app.engine.shared(), Measurement{std::vector<float>(201, 3.0f), 11.5f, -310}, {});
    if (frame == 200) app.engine.shared()->set_state(State::error("RTL-SDR: stick gone from the USB"));
    if (frame == 250) app.engine.shared()->set_state(State::idle());
    draw(app, frame, size);
  }
  EXPECT_EQ(current_lang(), c.lang);
  EXPECT_GE(app.max_hold, 11.5f);
  // The ticker keeps asking for frames.
  EXPECT_FALSE(host.requested.empty());
  ImDrawData* data = ImGui::GetDrawData();
  ASSERT_NE(data, nullptr);
  EXPECT_GT(data->TotalVtxCount, 1000);
  set_current_lang(LANG_EN);
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndArrangements, Frames,
                         ::testing::Values(Case{LANG_EN, 940, true}, Case{LANG_DE, 940, true},
                                           Case{LANG_FR, 940, false}, Case{LANG_EN, 400, false},
                                           Case{LANG_DE, 400, true}, Case{LANG_FR, 360, true}));

}  // namespace
}  // namespace orbivane
