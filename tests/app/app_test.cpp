// What the controls do, called as App methods without a window: the state
// they change, the settings they store and the engine they start.
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "app/app.h"
#include "app/ui_fixture.h"
#include "engine/thread_refusal.h"
#include "sat/sat.h"
#include "settings/settings.h"
#include "support/wait.h"
#include "text/lang.h"

namespace orbivane {
namespace {

using test::FakeHost;
using test::TempConfig;
using test::wait_for;

const char* const HAMBURG =
    R"({"lang": 0, "has_loc": true, "lat": 53.55, "lon": 9.99, "place": "Hamburg", "channel": 0})";

Settings read_back(const TempConfig& cfg) {
  std::optional<Settings> s = parse_settings(cfg.text(), Settings::defaults());
  EXPECT_TRUE(s.has_value()) << cfg.text();
  return s.value_or(Settings::defaults());
}

class AppTest : public ::testing::Test {
 protected:
  ~AppTest() override { set_current_lang(LANG_EN); }
  TempConfig cfg;
  FakeHost host;
};

TEST_F(AppTest, FirstStartOpensTheSetupAndSearchesReceivers) {
  host.devices = {{"rtl:0", "Generic RTL2832U", DeviceKind::RtlSdr}};
  App app(host, Options{});
  EXPECT_TRUE(app.setup.has_value());
  EXPECT_TRUE(app.searching);
  EXPECT_EQ(app.engine.state().kind, State::Kind::Idle);
  ASSERT_TRUE(wait_for([&] { return host.repaints->load() > 0; }));
  app.take_updates();
  EXPECT_FALSE(app.searching);
  EXPECT_EQ(app.devices, host.devices);
  // The logo was registered at its own size.
  ASSERT_EQ(host.texture_sizes.size(), 1u);
  EXPECT_EQ(host.texture_sizes[0], std::make_pair(600, 150));
  // Taking again finds nothing new and keeps the list.
  app.take_updates();
  EXPECT_EQ(app.devices, host.devices);
}

TEST_F(AppTest, StoredLocationNeedsNoSetupAndTheDemoStartsAtOnce) {
  cfg.write(HAMBURG);
  Options o;
  o.demo = true;
  App app(host, o);
  EXPECT_FALSE(app.setup.has_value());
  EXPECT_FALSE(app.searching);
  EXPECT_EQ(app.map.centre.lat, 53.55);
  EXPECT_EQ(app.map.centre.lon, 9.99);
}

TEST_F(AppTest, CommandLineOverridesKeepTheFileUntouched) {
  Options with_loc;
  with_loc.loc = Place{"München", {48.1, 11.6}};
  Options with_lang;
  with_lang.lang = LANG_FR;
  Options with_shot;
  with_shot.screenshot = "";
  const struct {
    const char* name;
    Options options;
    bool stores;
  } cases[] = {{"loc", with_loc, false}, {"lang", with_lang, false}, {"screenshot", with_shot, false},
               {"none", Options{}, true}};
  for (const auto& c : cases) {
    cfg.write(HAMBURG);
    std::string before = cfg.text();
    App app(host, c.options);
    EXPECT_EQ(app.no_store, !c.stores) << c.name;
    app.choose_lang(LANG_DE);
    app.choose_channel(2);
    app.on_exit();
    EXPECT_EQ(cfg.text() != before, c.stores) << c.name;
  }
}

TEST_F(AppTest, LocationFromTheCommandLinePicksTheBestChannel) {
  Options o;
  o.loc = Place{"", {52.5, -54.0}};  // Newfoundland: the Atlantic satellite stands highest
  App app(host, o);
  EXPECT_EQ(app.settings.channel, best_channel(52.5, -54.0));
  EXPECT_TRUE(app.settings.has_loc);
  EXPECT_FALSE(app.setup.has_value());
  Options over;
  over.loc = o.loc;
  over.channel = 7;  // also over the chosen one, then limited
  App limited(host, over);
  EXPECT_EQ(limited.settings.channel, 2u);
}

TEST_F(AppTest, ChannelClickRetunesResetsAndStoresExceptOnTheCurrentChannel) {
  const struct {
    size_t current, click;
    bool changes;
  } cases[] = {{0, 1, true}, {0, 2, true}, {2, 0, true}, {1, 1, false}, {0, 3, false}};
  for (const auto& c : cases) {
    cfg.write(HAMBURG);
    App app(host, Options{});
    app.settings.channel = c.current;
    app.max_hold = 9;
    cfg.forget();
    app.choose_channel(c.click);
    EXPECT_EQ(app.settings.channel, c.changes ? c.click : c.current) << c.click;
    EXPECT_EQ(app.max_hold, c.changes ? 0 : 9) << c.click;
    EXPECT_EQ(cfg.stored(), c.changes) << c.click;
    if (c.changes) {
      EXPECT_EQ(read_back(cfg).channel, c.click);
    }
  }
}

TEST_F(AppTest, GainIsStoredForTheFamilyOnlyWhenTheChosenReceiverIsListed) {
  const DeviceInfo airspy{"airspy:1", "Airspy Mini", DeviceKind::Airspy};
  const DeviceInfo rtl{"rtl:0", "RTL2832U", DeviceKind::RtlSdr};
  const struct {
    const char* chosen;
    bool stored;
    const char* family;
  } cases[] = {{"airspy:1", true, "Airspy R2/Mini"}, {"rtl:0", true, "RTL-SDR"}, {"", false, ""},
               {"gone:9", false, ""}};
  for (const auto& c : cases) {
    cfg.write(HAMBURG);
    App app(host, Options{});
    app.devices = {rtl, airspy};
    app.settings.device = c.chosen;
    cfg.forget();
    app.set_gain(17);
    EXPECT_EQ(cfg.stored(), c.stored) << c.chosen;
    if (c.stored) {
      EXPECT_EQ(app.settings.gains.at(c.family), 17);
      EXPECT_EQ(read_back(cfg).gains.at(c.family), 17);
      EXPECT_EQ(app.settings.gains.size(), 1u);
    } else {
      EXPECT_TRUE(app.settings.gains.empty());
    }
  }
}

TEST_F(AppTest, LanguageClickStoresEvenWhenUnchanged) {
  cfg.write(HAMBURG);
  App app(host, Options{});
  for (uint8_t lang : {LANG_DE, LANG_DE, LANG_FR, LANG_EN}) {
    cfg.forget();
    app.choose_lang(lang);
    ASSERT_TRUE(cfg.stored());
    EXPECT_EQ(read_back(cfg).lang, lang);
    // The texts switch with the next frame.
    app.take_updates();
    EXPECT_EQ(current_lang(), lang);
  }
}

TEST_F(AppTest, SwitchesAndReceiverChoiceAreStored) {
  cfg.write(HAMBURG);
  App app(host, Options{});
  app.set_tone(false);
  EXPECT_FALSE(read_back(cfg).tone);
  app.set_bias(true);
  EXPECT_TRUE(read_back(cfg).bias);
  app.choose_device("rtl:3");
  EXPECT_EQ(read_back(cfg).device, "rtl:3");
}

TEST_F(AppTest, NetworkReceiversAreAddedStoredAfterTheFoundOnesAndRemoved) {
  cfg.write(HAMBURG);
  host.devices = {{"rtl:0", "Generic RTL2832U", DeviceKind::RtlSdr}};
  Options o;
  o.servers = {"10.9.9.9:5"};
  App app(host, o);
  ASSERT_TRUE(wait_for([&] { return host.repaints->load() > 0; }));
  app.take_updates();
  const DeviceInfo found = host.devices[0];
  const DeviceInfo from_run{"10.9.9.9:5", "rtl_tcp · 10.9.9.9:5", DeviceKind::RtlTcp};
  EXPECT_EQ(app.devices, (std::vector<DeviceInfo>{found, from_run}));

  EXPECT_FALSE(app.add_server("no such:address"));
  EXPECT_TRUE(read_back(cfg).servers.empty());
  ASSERT_TRUE(app.add_server("127.0.0.1"));
  ASSERT_TRUE(app.add_server("127.0.0.1:1234"));  // the same server again
  const DeviceInfo added{"127.0.0.1:1234", "rtl_tcp · 127.0.0.1:1234", DeviceKind::RtlTcp};
  EXPECT_EQ(app.devices, (std::vector<DeviceInfo>{found, added, from_run}));
  EXPECT_EQ(read_back(cfg).servers, (std::vector<std::string>{"127.0.0.1:1234"}));
  EXPECT_EQ(read_back(cfg).device, "127.0.0.1:1234");
  EXPECT_TRUE(app.stored_server("127.0.0.1:1234"));
  EXPECT_FALSE(app.stored_server("10.9.9.9:5"));  // for this run only

  app.remove_server("127.0.0.1:1234");
  EXPECT_EQ(app.devices, (std::vector<DeviceInfo>{found, from_run}));
  EXPECT_TRUE(read_back(cfg).servers.empty());
  EXPECT_EQ(read_back(cfg).device, "");
}

TEST_F(AppTest, MeasurementsRaiseMaxHoldUntilReset) {
  cfg.write(HAMBURG);
  App app(host, Options{});
  Shared& shared = *app.engine.shared();
  publish(shared, Measurement{{1, 2, 3}, 12.5f, -250}, {});
  app.take_updates();
  EXPECT_EQ(app.max_hold, 12.5f);
  EXPECT_EQ(app.shown_spectrum, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(app.shown_offset, -250);
  // Not running: the needle rests at 0.
  EXPECT_EQ(app.shown_level, 0);

  shared.set_state(State::running("Demo", {}, 0));
  publish(shared, Measurement{{4, 5}, 7, 10}, {});
  app.take_updates();
  EXPECT_EQ(app.max_hold, 12.5f);
  EXPECT_EQ(app.shown_level, 7);
  // Nothing new: the shown values stay.
  app.take_updates();
  EXPECT_EQ(app.shown_level, 7);
  EXPECT_EQ(app.shown_spectrum, (std::vector<float>{4, 5}));

  app.reset_max_hold();
  EXPECT_EQ(app.max_hold, 0);
  shared.set_state(State::idle());
}

TEST_F(AppTest, ReverseLookupNamesOnlyTheLocationStillSet) {
  const struct {
    const char* name;
    Lookup result;
    const char* place;
    bool stores;
  } cases[] = {
      {"same point", Place{"Altona", {53.55, 9.99}}, "Altona", true},
      {"moved since", Place{"Altona", {53.55, 9.98}}, "Hamburg", false},
      {"almost the same", Place{"Altona", {53.55 + 1e-10, 9.99 - 1e-10}}, "Altona", true},
      {"failed", std::string("timeout"), "Hamburg", false},
  };
  for (const auto& c : cases) {
    cfg.write(HAMBURG);
    App app(host, Options{});
    cfg.forget();
    app.reverse_slot->put(c.result);
    app.take_updates();
    EXPECT_EQ(app.settings.place, c.place) << c.name;
    EXPECT_EQ(cfg.stored(), c.stores) << c.name;
  }
}

TEST_F(AppTest, NoReceiverSearchWhileTheEngineRuns) {
  cfg.write(HAMBURG);
  host.devices = {{"rtl:0", "RTL2832U", DeviceKind::RtlSdr}};
  App app(host, Options{});
  ASSERT_TRUE(wait_for([&] { return host.repaints->load() > 0; }));
  app.take_updates();
  ASSERT_FALSE(app.searching);
  for (auto kind : {State::Kind::Starting, State::Kind::Running}) {
    State s;
    s.kind = kind;
    app.engine.shared()->set_state(s);
    app.refresh_devices();
    EXPECT_FALSE(app.searching);
  }
  app.engine.shared()->set_state(State::error("gone"));
  app.refresh_devices();
  EXPECT_TRUE(app.searching);
  // One search at a time.
  app.refresh_devices();
  ASSERT_TRUE(wait_for([&] { return host.repaints->load() > 1; }));
  app.take_updates();
  EXPECT_FALSE(app.searching);
}

// A host whose receiver search runs the given lister.
class ListerHost : public FakeHost {
 public:
  explicit ListerHost(std::function<std::vector<DeviceInfo>()> lister)
      : lister_(std::move(lister)) {}
  std::function<std::vector<DeviceInfo>()> lister() override { return lister_; }

 private:
  std::function<std::vector<DeviceInfo>()> lister_;
};

TEST(AppSearch, FailingListerEndsTheSearchWithNothingFound) {
  TempConfig cfg;
  ListerHost host([]() -> std::vector<DeviceInfo> { throw std::runtime_error("USB gone"); });
  App app(host, Options{});
  ASSERT_TRUE(app.searching);
  ASSERT_TRUE(wait_for([&] { return host.repaints->load() > 0; }));
  app.take_updates();
  EXPECT_FALSE(app.searching);
  EXPECT_TRUE(app.devices.empty());
}

TEST(AppSearch, RefusedThreadEndsTheSearch) {
  if (!testing_support::can_refuse_threads()) GTEST_SKIP() << "address space too large to limit";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempConfig cfg;
        // The first search never ends, so no ended thread leaves a stack
        // behind for the next one to reuse.
        std::promise<void> never;
        ListerHost host([wait = never.get_future().share()] {
          wait.wait();
          return std::vector<DeviceInfo>{};
        });
        App app(host, Options{});
        app.searching = false;
        testing_support::refuse_threads();
        app.refresh_devices();
        _exit(app.searching ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(AppTest, StartWithoutReceiverDoesNothing) {
  cfg.write(HAMBURG);
  App app(host, Options{});
  app.devices.clear();
  app.max_hold = 4;
  app.start();
  EXPECT_EQ(app.engine.state().kind, State::Kind::Idle);
  EXPECT_FALSE(app.engine.has_sender());
  EXPECT_EQ(app.max_hold, 4);
}

TEST_F(AppTest, StartTwiceAndStopInDemoMode) {
  cfg.write(HAMBURG);
  Options o;
  o.demo = true;
  App app(host, o);
  app.max_hold = 3;
  app.start();
  app.start();
  EXPECT_EQ(app.max_hold, 0);
  EXPECT_TRUE(app.engine.has_sender());
  app.stop();
  EXPECT_FALSE(app.engine.has_sender());
  EXPECT_TRUE(wait_for([&] { return app.engine.state().kind == State::Kind::Idle; }));
}

TEST_F(AppTest, ScreenshotIsTakenOnceAfterSixSecondsAndClosesTheWindow) {
  cfg.write(HAMBURG);
  std::string path = (cfg.dir() / "shot.png").string();
  Options o;
  o.screenshot = path;
  App app(host, o);
  app.screenshot_step();
  EXPECT_FALSE(host.capture.has_value());
  ASSERT_FALSE(host.requested.empty());
  EXPECT_EQ(host.requested.back(), 0);  // frames keep coming without input

  app.started -= std::chrono::milliseconds(6001);
  app.screenshot_step();
  ASSERT_TRUE(host.capture.has_value());
  Host::Capture capture = std::move(*host.capture);
  host.capture.reset();
  app.screenshot_step();
  EXPECT_FALSE(host.capture.has_value());

  // Half-transparent pixels are saved opaque.
  std::vector<uint8_t> rgba(4 * 3 * 4, 100);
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
  for (std::string path : {(cfg.dir() / "missing" / "shot.png").string(), std::string(),
                           (cfg.dir() / "shot.xyz").string()}) {
    FakeHost h;
    Options o;
    o.screenshot = path;
    App app(h, o);
    app.started -= std::chrono::seconds(7);
    app.screenshot_step();
    ASSERT_TRUE(h.capture.has_value());
    (*h.capture)(2, 2, std::vector<uint8_t>(16, 255));
    EXPECT_TRUE(h.closed);
    EXPECT_FALSE(!path.empty() && std::filesystem::exists(path)) << path;
  }
}

}  // namespace
}  // namespace orbivane
