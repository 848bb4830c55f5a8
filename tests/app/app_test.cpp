// The window's contents apart from the controls: the logo texture and the
// screenshot run, with a recording host and no window.
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "app/app.h"
#include "app/ui_fixture.h"
#include "text/lang.h"

namespace orbivane {
namespace {

using test::FakeHost;
using test::TempConfig;
using test::HAMBURG;

class AppTest : public ::testing::Test {
 protected:
  // The current language is shared by the whole process, so each test puts English back for the
  // tests after it.
  ~AppTest() override { set_current_lang(LANG_EN); }
  // A temporary settings directory per test; the screenshot tests save into it.
  TempConfig cfg;
  FakeHost host;
};

TEST_F(AppTest, TheLogoIsRegisteredAtItsOwnSize) {
  App app(host, Options{});
  ASSERT_EQ(host.texture_sizes.size(), 1u);
  EXPECT_EQ(host.texture_sizes[0], std::make_pair(600, 150));
  EXPECT_TRUE(app.logo().has_value());
}

TEST_F(AppTest, ScreenshotIsTakenOnceAfterSixSecondsAndClosesTheWindow) {
  cfg.write(HAMBURG);
  std::string path = (cfg.dir() / "shot.png").string();
  Options o;
  o.screenshot = path;
  App app(host, o);
  // A step this early takes no capture.
  app.screenshot_step();
  EXPECT_FALSE(host.capture.has_value());
  ASSERT_FALSE(host.requested.empty());
  EXPECT_EQ(host.requested.back(), 0);  // frames keep coming without input

  // 6001 ms is just past six seconds, so this step hands the host a capture callback.
  app.screenshot_step(std::chrono::steady_clock::now() + std::chrono::milliseconds(6001));
  ASSERT_TRUE(host.capture.has_value());
  // The callback is moved out and its slot cleared, so a further step asking again would show: one
  // screenshot per run.
  Host::Capture capture = std::move(*host.capture);
  host.capture.reset();
  app.screenshot_step();
  EXPECT_FALSE(host.capture.has_value());

  // Half-transparent pixels are saved opaque.
  std::vector<uint8_t> rgba(4 * 3 * 4, 100);
  // The host calls back with 4 × 3 RGBA pixels, every byte 100, alpha included; handling it closes
  // the window.
  capture(4, 3, rgba);
  EXPECT_TRUE(host.closed);
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 3);
  for (int i = 0; i < w * h; ++i) EXPECT_EQ(px[i * 4 + 3], 255);
  stbi_image_free(px);
}

TEST_F(AppTest, ScreenshotThatCannotBeSavedStillCloses) {
  cfg.write(HAMBURG);
  // Three targets that cannot be written: a directory that does not exist, an empty path and an
  // unknown extension.
  for (std::string path : {(cfg.dir() / "missing" / "shot.png").string(), std::string(),
                           (cfg.dir() / "shot.xyz").string()}) {
    FakeHost h;
    Options o;
    o.screenshot = path;
    App app(h, o);
    // Seven seconds is past the wait, so the first step already captures.
    app.screenshot_step(std::chrono::steady_clock::now() + std::chrono::seconds(7));
    ASSERT_TRUE(h.capture.has_value());
    (*h.capture)(2, 2, std::vector<uint8_t>(16, 255));
    EXPECT_TRUE(h.closed);
    // The empty path is left out, as there is no file to look for.
    EXPECT_FALSE(!path.empty() && std::filesystem::exists(path)) << path;
  }
}

}  // namespace
}  // namespace orbivane
