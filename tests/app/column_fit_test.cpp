// The meter column at the window's first size (940 × 710, side by side with
// the map) and in the narrow arrangement (400 × 720, the map below) holds
// everything down to the download button without scrolling, in every
// language, with a receiver running, the compass line, the level history,
// the gain row and the audio line showing.
#include <cmath>

#include <gtest/gtest.h>

#include "app/app.h"
#include "text/lang.h"
#include "app/main_window.h"
#include "app/meter_column.h"
#include "app/ui_fixture.h"

namespace orbivane {
namespace {

using test::FakeHost;
using test::Headless;
using test::TempConfig;

struct Case {
  uint8_t lang;
  float width, height;
  const char* location;
};

class ColumnFit : public ::testing::TestWithParam<Case> {};

TEST_P(ColumnFit, EverythingVisibleWithoutScrolling) {
  const Case c = GetParam();
  TempConfig cfg;
  cfg.write(c.location);
  const ImVec2 size(c.width, c.height);
  Headless imgui(size);
  FakeHost host;
  host.devices = {{"rtl:0", "Generic RTL2832U OEM :: 00000001", DeviceKind::RtlSdr}};
  Options o;
  o.lang = c.lang;
  App app(host, o);
  // Without an audio device (as here) the audio line shows.
  ASSERT_TRUE(app.tone.error().has_value());
  app.engine.shared()->set_state(State::running("RTL-SDR Generic RTL2832U", {"0.0 dB", "20.7 dB", "49.6 dB"}, 1));
  for (int frame = 0; frame < 3; ++frame) {
    publish(*app.engine.shared(), Measurement{std::vector<float>(201, 3.0f), 11.5f, -310}, {});
    ImGui::NewFrame();
    app.ui();
    ImGui::Render();
  }
  EXPECT_GT(app.column_bottom, 0);
  EXPECT_LE(app.column_bottom, c.height - MARGIN) << "by " << app.column_bottom - (c.height - MARGIN);
  app.engine.shared()->set_state(State::idle());
  set_current_lang(LANG_EN);
}

TEST(ColumnFit, GaugeGivesUpHeightWithinItsLimits) {
  const struct {
    float room, rest, height;
  } cases[] = {
      {700, 400, 230}, {700, 470, 230}, {700, 500, 200},
      {700, 560, 140}, {300, 600, 140}, {NAN, 400, 140},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fitted_gauge_height(c.room, c.rest), c.height) << c.room << " " << c.rest;
  }
}

const char* const HAMBURG = R"({"has_loc": true, "lat": 53.55, "lon": 9.99, "place": "Hamburg", "channel": 0})";

INSTANTIATE_TEST_SUITE_P(LanguagesAndArrangements, ColumnFit,
                         ::testing::Values(Case{LANG_EN, 940, 710, HAMBURG}, Case{LANG_DE, 940, 710, HAMBURG},
                                           Case{LANG_FR, 940, 710, HAMBURG}, Case{LANG_EN, 400, 720, HAMBURG},
                                           Case{LANG_DE, 400, 720, HAMBURG}, Case{LANG_FR, 400, 720, HAMBURG}));

}  // namespace
}  // namespace orbivane
