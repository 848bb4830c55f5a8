// The whole window drawn headless (ImGui without a renderer) for a few
// hundred frames: every language, both arrangements, with and without a
// location, with the pointer moving over the widgets. ImGui's own checks
// abort on a mismatched Begin/End or ID stack.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "app/meter_column.h"
#include "app/ui_fixture.h"
#include "support/wait.h"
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
    if (frame == 100) app.control().engine().shared()->set_state(State::running("Demo", {"0.0 dB", "9.0 dB", "20.7 dB"}, 1));
    if (frame == 150) publish(*app.control().engine().shared(), Measurement{std::vector<float>(201, 3.0f), 11.5f, -310}, {});
    if (frame == 200) app.control().engine().shared()->set_state(State::error("RTL-SDR: stick gone from the USB"));
    if (frame == 250) app.control().engine().shared()->set_state(State::idle());
    draw(app, frame, size);
  }
  EXPECT_EQ(current_lang(), c.lang);
  EXPECT_GE(app.control().max_hold(), 11.5f);
  // The ticker keeps asking for frames.
  EXPECT_FALSE(host.requested.empty());
  ImDrawData* data = ImGui::GetDrawData();
  ASSERT_NE(data, nullptr);
  EXPECT_GT(data->TotalVtxCount, 1000);
  set_current_lang(LANG_EN);
}

// Where the glyph of `c` sits in the font atlas, one corner per baked font.
std::vector<ImVec2> glyph_corners(ImWchar c) {
  std::vector<ImVec2> corners;
  for (ImFont* f : ImGui::GetIO().Fonts->Fonts) {
    if (const ImFontGlyph* g = f->FindGlyphNoFallback(c)) corners.push_back(ImVec2(g->U0, g->V0));
  }
  return corners;
}

// Whether the last frame drew one of these glyphs.
bool drew(const std::vector<ImVec2>& corners) {
  const ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) return false;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      for (const ImVec2& uv : corners) {
        if (v.uv.x == uv.x && v.uv.y == uv.y) return true;
      }
    }
  }
  return false;
}

// 🔄 written as the texts write it: four bytes of UTF-8, beyond what the
// toolkit's 16-bit characters hold.
const char* const REFRESH = "\xF0\x9F\x94\x84";

TEST(FrameSymbols, EveryTextThatMayHoldASymbolDrawsItsGlyph) {
  const struct {
    const char* what;
    std::function<void(App&)> set;
  } cases[] = {
      {"error text", [](App& app) {
         app.control().engine().shared()->set_state(State::error(
             std::string("SDRplay service not responding. Restart it, then press ") + REFRESH + "."));
       }},
      {"receiver name while measuring",
       [](App& app) { app.control().engine().shared()->set_state(State::running(std::string("RSP ") + REFRESH, {}, 0)); }},
      {"receiver list", [](App& app) { app.control().choose_device("rtl:1"); }},
      {"place name", [](App& app) { app.control().apply_location({-18.1, 178.4}, std::string("Suva ") + REFRESH); }},
      {"setup window message", [](App& app) {
         app.control().open_setup();
         app.control().setup()->message = std::string("Found: Suva ") + REFRESH;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempConfig cfg;
    cfg.write(R"({"has_loc": true, "lat": -18.1, "lon": 178.4, "place": "", "channel": 1})");
    Headless imgui(ImVec2(940, 710));
    const std::vector<ImVec2> corners = glyph_corners(0xE001);
    if (corners.empty()) GTEST_SKIP() << "no symbol font installed";
    FakeHost host;
    host.devices = {{"rtl:0", "Stick", DeviceKind::RtlSdr},
                    {"rtl:1", std::string("Stick ") + REFRESH, DeviceKind::RtlSdr}};
    App app(host, Options{});
    // The list the search started by the constructor finds.
    ASSERT_TRUE(test::wait_for([&] { return host.repaints->load() > 0; }));
    for (int frame = 0; frame < 3; ++frame) {
      c.set(app);
      ImGui::NewFrame();
      app.ui();
      ImGui::Render();
    }
    EXPECT_TRUE(drew(corners));
  }
}

// The meter column's child window after a frame.
ImGuiWindow* meter_window() {
  for (ImGuiWindow* w : GImGui->Windows) {
    if (w->Active && std::strstr(w->Name, "/meter_") != nullptr) return w;
  }
  return nullptr;
}

TEST(MeterColumn, EverythingFitsAtTheDefaultSizeWithAndWithoutTheAudioLine) {
  const char* const old_driver = std::getenv("SDL_AUDIODRIVER");
  const std::string kept = old_driver ? old_driver : "";
  const State measuring = State::running("RTL-SDR 00000001", {"0.0 dB", "20.7 dB", "49.6 dB"}, 1);
  const State failed = State::error(
      "SDRplay: the API service did not answer (timeout). Restart the SDRplay service or unplug and replug "
      "the RSP, then press \xF0\x9F\x94\x84.");
  for (bool audio_line : {false, true}) {
    // The dummy driver plays into nothing; a driver that does not exist
    // leaves the tone with an error, which shows as the audio line.
    setenv("SDL_AUDIODRIVER", audio_line ? "no-such-driver" : "dummy", 1);
    TempConfig cfg;
    cfg.write(R"({"has_loc": true, "lat": 53.55, "lon": 9.99, "place": "Hamburg", "channel": 0})");
    Headless imgui(ImVec2(940, 710));
    FakeHost host;
    Options o;
    o.demo = true;
    App app(host, o);
    ASSERT_EQ(app.control().tone().error().has_value(), audio_line);
    for (uint8_t lang : {LANG_EN, LANG_DE, LANG_FR}) {
      // The demo as it runs, a receiver with its gain row, a long error.
      for (const std::optional<State>& state : {std::optional<State>(), std::optional<State>(measuring),
                                                 std::optional<State>(failed)}) {
        SCOPED_TRACE(testing::Message() << "lang " << int(lang) << (audio_line ? ", audio line" : "")
                                        << ", state " << (state ? int(state->kind) : -1));
        app.control().choose_lang(lang);
        for (int frame = 0; frame < 8; ++frame) {
          if (state) app.control().engine().shared()->set_state(*state);
          ImGui::NewFrame();
          app.ui();
          ImGui::Render();
        }
        ImGuiWindow* w = meter_window();
        ASSERT_NE(w, nullptr);
        EXPECT_FALSE(w->ScrollbarY);
        // The download button, the last item, ends inside the column.
        EXPECT_LE(w->DC.CursorMaxPos.y, w->InnerRect.Max.y);
      }
    }
  }
  if (old_driver) {
    setenv("SDL_AUDIODRIVER", kept.c_str(), 1);
  } else {
    unsetenv("SDL_AUDIODRIVER");
  }
  set_current_lang(LANG_EN);
}

// A receiver that reports trouble with its input: the warning beside the
// C/N₀ line still leaves the column without a scroll bar, and the subscript
// zero is drawn from the font, not as a missing glyph. The receiver is
// listed, so its correction row shows, and with its carrier far off the
// hint to it as well.
TEST(MeterColumn, InputWarningAndCarrierToNoiseDensityFitAtTheDefaultSize) {
  TempConfig cfg;
  cfg.write(R"({"has_loc": true, "lat": 53.55, "lon": 9.99, "place": "Hamburg", "channel": 0})");
  Headless imgui(ImVec2(940, 710));
  const std::vector<ImVec2> subscript_zero = glyph_corners(0x2080);
  ASSERT_FALSE(subscript_zero.empty());
  FakeHost host;
  host.devices = {{"rtl:0", "Generic RTL2832U OEM :: 00000001", DeviceKind::RtlSdr}};
  App app(host, Options{});
  ASSERT_TRUE(test::wait_for([&] {
    app.control().take_updates();
    return !app.control().searching();
  }));
  const State measuring = State::running("RTL-SDR 00000001", {"0.0 dB", "20.7 dB", "49.6 dB"}, 1);
  for (uint8_t lang : {LANG_EN, LANG_DE, LANG_FR}) {
    for (InputVerdict verdict : {InputVerdict::Overloaded, InputVerdict::Weak}) {
      for (bool far : {false, true}) {
        SCOPED_TRACE(testing::Message() << "lang " << int(lang) << ", verdict " << int(verdict)
                                        << (far ? ", carrier far off" : ""));
        app.control().choose_lang(lang);
        for (int frame = 0; frame < 8; ++frame) {
          app.control().engine().shared()->set_state(measuring);
          Measurement m{std::vector<float>(201, 3.0f), far ? 0.8f : 17.5f, 600};
          m.cn0_dbhz = 52.0f;
          m.input.verdict = verdict;
          if (far) {
            m.wide = std::vector<float>(801, 0.5f);
            m.wide_snr_db = 14.0f;
            m.wide_offset_hz = 40600;
          }
          publish(*app.control().engine().shared(), m, {});
          ImGui::NewFrame();
          app.ui();
          ImGui::Render();
        }
        EXPECT_EQ(app.control().shown_input(), verdict);
        EXPECT_EQ(app.control().far_carrier_offset().has_value(), far);
        EXPECT_TRUE(drew(subscript_zero));
        ImGuiWindow* w = meter_window();
        ASSERT_NE(w, nullptr);
        EXPECT_FALSE(w->ScrollbarY);
        EXPECT_LE(w->DC.CursorMaxPos.y, w->InnerRect.Max.y);
      }
    }
  }
  set_current_lang(LANG_EN);
}

TEST(MeterColumn, GaugeGivesWayWithinItsLimits) {
  const struct {
    float fit, rest, gauge;
  } cases[] = {
      {646, 400, GAUGE_HEIGHT},       // room to spare
      {646, 416, GAUGE_HEIGHT},       // just enough
      {646, 432.5f, 213},             // gives way in whole points
      {646, 600, MIN_GAUGE_HEIGHT},   // not below its least height: the column scrolls
      {0, 432, GAUGE_HEIGHT},         // may scroll: full height
      {646, 0, GAUGE_HEIGHT},         // nothing measured yet
      {NAN, 432, GAUGE_HEIGHT},       {646, NAN, GAUGE_HEIGHT},
      {INFINITY, 432, GAUGE_HEIGHT},  {646, INFINITY, MIN_GAUGE_HEIGHT},
  };
  for (const auto& c : cases) EXPECT_EQ(gauge_height(c.fit, c.rest), c.gauge) << c.fit << " " << c.rest;
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndArrangements, Frames,
                         ::testing::Values(Case{LANG_EN, 940, true}, Case{LANG_DE, 940, true},
                                           Case{LANG_FR, 940, false}, Case{LANG_EN, 400, false},
                                           Case{LANG_DE, 400, true}, Case{LANG_FR, 360, true}));

}  // namespace
}  // namespace orbivane
