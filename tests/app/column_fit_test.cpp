// The meter column in the narrow arrangement (400 × 720, the map below it)
// holds everything down to the download button in view, in every language,
// with a receiver running, the compass line, the level history, the gain row
// and the audio line showing; and with the receiver's frequency correction,
// the hint to a carrier far off and an input warning on top. (The wide arrangement at the first window size
// is the frames test's.)
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/main_window.h"
#include "app/ui_fixture.h"
#include "support/wait.h"
#include "text/lang.h"

namespace orbivane {
namespace {

using test::FakeHost;
using test::Headless;
using test::TempConfig;

class NarrowColumn : public ::testing::TestWithParam<uint8_t> {};

TEST_P(NarrowColumn, EverythingInViewWithoutScrolling) {
  const ImVec2 size(400, 720);
  const char* const old_driver = std::getenv("SDL_AUDIODRIVER");
  const std::string kept = old_driver ? old_driver : "";
  // A driver that does not exist leaves the tone with an error: the audio line.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  TempConfig cfg;
  cfg.write(R"({"has_loc": true, "lat": 53.55, "lon": 9.99, "place": "Hamburg", "channel": 0})");
  Headless imgui(size);
  FakeHost host;
  host.devices = {{"rtl:0", "Generic RTL2832U OEM :: 00000001", DeviceKind::RtlSdr}};
  Options o;
  o.lang = GetParam();
  App app(host, o);
  ASSERT_TRUE(app.control().tone().error().has_value());
  // The search's list, so that the correction row has its receiver.
  ASSERT_TRUE(test::wait_for([&] {
    app.control().take_updates();
    return !app.control().searching();
  }));
  ASSERT_NE(app.control().device_to_run(), nullptr);
  app.control().engine().shared()->set_state(State::running("RTL-SDR 00000001", {"0.0 dB", "20.7 dB", "49.6 dB"}, 1));
  Measurement peaked{std::vector<float>(201, 3.0f), 11.5f, -310};
  Measurement far_off{std::vector<float>(201, 0.5f), 0.8f, 2100};
  far_off.wide = std::vector<float>(801, 0.5f);
  far_off.wide_snr_db = 14.0f;
  far_off.wide_offset_hz = 40600;
  far_off.input.verdict = InputVerdict::Overloaded;
  for (const Measurement& m : {peaked, far_off}) {
    SCOPED_TRACE(m.snr_db);
    for (int frame = 0; frame < 3; ++frame) {
      publish(*app.control().engine().shared(), m, {});
      ImGui::NewFrame();
      app.ui();
      ImGui::Render();
    }
    EXPECT_GT(app.column_bottom(), 0);
    EXPECT_LE(app.column_bottom(), size.y - MARGIN) << "by " << app.column_bottom() - (size.y - MARGIN);
  }
  EXPECT_TRUE(app.control().far_carrier_offset().has_value());
  EXPECT_EQ(app.control().shown_input(), InputVerdict::Overloaded);
  app.control().engine().shared()->set_state(State::idle());
  if (old_driver) {
    setenv("SDL_AUDIODRIVER", kept.c_str(), 1);
  } else {
    unsetenv("SDL_AUDIODRIVER");
  }
  set_current_lang(LANG_EN);
}

INSTANTIATE_TEST_SUITE_P(Languages, NarrowColumn, ::testing::Values(LANG_EN, LANG_DE, LANG_FR));

}  // namespace
}  // namespace orbivane
