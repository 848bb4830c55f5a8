// The window's turns over the application with the recording host: while
// the window is hidden nothing is drawn, yet the measurement, its maximum and
// the settings go on, and the first frame after showing it is current.
#include <chrono>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app.h"
#include "app/frame_loop.h"
#include "app/ui_fixture.h"

namespace orbivane {
namespace {

using std::chrono::milliseconds;
using test::FakeHost;
using test::Headless;
using test::TempConfig;
using Turn = FramePacing::Turn;

TEST(FrameLoop, HiddenWindowsDrawNothingAndTheNextShownFrameIsCurrent) {
  TempConfig cfg;
  cfg.write(R"({"has_loc": true, "lat": 53.55, "lon": 9.99, "place": "", "channel": 0})");
  Headless imgui;
  FakeHost host;
  App app(host, Options{});
  int drawn = 0;
  const auto draw = [&] {
    ImGui::NewFrame();
    app.ui();
    ImGui::Render();
    ++drawn;
  };
  const auto measure = [&](float snr) {
    publish(*app.control().engine().shared(), Measurement{std::vector<float>(201, 1.0f), snr, -120}, {});
  };
  app.control().engine().shared()->set_state(State::running("Demo", {}, 0));

  FramePacing pacing;
  pacing.input();
  ASSERT_EQ(take_turn(pacing, milliseconds(0), app, draw), Turn::Draw);
  ASSERT_EQ(drawn, 1);

  pacing.set_shown(false);
  measure(20);
  pacing.request(milliseconds(40));
  EXPECT_EQ(take_turn(pacing, milliseconds(40), app, draw), Turn::Update);
  measure(8);
  app.control().reverse_slot()->put(Place{"Hamburg-Altstadt", 53.55, 9.99});
  pacing.request(milliseconds(50));
  EXPECT_EQ(take_turn(pacing, milliseconds(50), app, draw), Turn::Wait);
  EXPECT_EQ(take_turn(pacing, milliseconds(73), app, draw), Turn::Update);
  // Input reaches a hidden window only by accident; it draws nothing either.
  pacing.input();
  EXPECT_EQ(take_turn(pacing, milliseconds(80), app, draw), Turn::Wait);

  EXPECT_EQ(drawn, 1);
  EXPECT_EQ(app.control().max_hold(), 20);
  EXPECT_NE(cfg.text().find("Hamburg-Altstadt"), std::string::npos);

  pacing.set_shown(true);
  ASSERT_EQ(take_turn(pacing, milliseconds(500), app, draw), Turn::Draw);
  EXPECT_EQ(drawn, 2);
  EXPECT_EQ(app.control().shown_level(), 8);
  EXPECT_EQ(app.control().max_hold(), 20);
  EXPECT_EQ(app.control().settings().place, "Hamburg-Altstadt");
}

}  // namespace
}  // namespace orbivane
