// What the controls do, called as controller methods without a window: the
// state they change, the settings they store and the engine they start.
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <future>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "control/controller.h"
#include "control/controller_fixture.h"
#include "engine/correction.h"
#include "engine/thread_refusal.h"
#include "sat/sat.h"
#include "settings/settings.h"
#include "text/lang.h"

namespace orbivane {
namespace {

using test::FakeControlHost;
using test::TempConfig;
using test::HAMBURG;
using test::hamburg_on;
using test::wait_for;


// Parses the stored file on top of the defaults. If parsing fails, the test fails and shows the
// raw text, but the defaults are still returned, so the caller's checks keep running instead of
// reading an empty optional.
Settings read_back(const TempConfig& cfg) {
  std::optional<Settings> s = parse_settings(cfg.text(), Settings::defaults());
  EXPECT_TRUE(s.has_value()) << cfg.text();
  return s.value_or(Settings::defaults());
}

class ControllerTest : public ::testing::Test {
 protected:
  // Puts the language back to English after each test, because language clicks followed by
  // take_updates change the current language for the whole process, and the next test would
  // otherwise start in another one.
  ~ControllerTest() override { set_current_lang(LANG_EN); }
  // A controller whose receiver search has ended and been taken in.
  // Other controllers' engines may ask for repaints on the same host, so a
  // repaint alone does not mean the search is over.
  void searched(Controller& control) {
    // take_updates runs inside every poll because searching() only turns false once the finished
    // search has been taken in; the poll ends as soon as that happens.
    ASSERT_TRUE(wait_for([&] {
      control.take_updates();
      return !control.searching();
    }));
  }
  // Raises the maximum hold to `db` as a measurement does.
  static void hold(Controller& control, float db) {
    // Publishes a measurement with an empty spectrum, level `db` and offset 0, then takes it in.
    // The assertion holds only when `db` is above the current hold, as with a fresh controller at
    // 0 raised to 9.
    publish(*control.engine().shared(), Measurement{{}, db, 0}, {});
    control.take_updates();
    ASSERT_EQ(control.max_hold(), db);
  }
  // Through XDG_CONFIG_HOME, each test gets its own empty settings folder before any controller in
  // its body reads or writes settings.
  TempConfig cfg;
  FakeControlHost host;
};

// No settings file exists, so construction opens the setup and starts a receiver search while the
// engine stays idle. The last take_updates checks that a result already taken in is kept, not
// cleared.
TEST_F(ControllerTest, FirstStartOpensTheSetupAndSearchesReceivers) {
  host.devices = {{"rtl:0", "Generic RTL2832U", DeviceKind::RtlSdr}};
  Controller app(host, Options{});
  EXPECT_NE(app.setup(), nullptr);
  EXPECT_TRUE(app.searching());
  EXPECT_EQ(app.engine().state().kind, State::Kind::Idle);
  ASSERT_TRUE(wait_for([&] {
    app.take_updates();
    return !app.searching();
  }));
  EXPECT_FALSE(app.searching());
  EXPECT_EQ(app.devices(), host.devices);
  // Taking again finds nothing new and keeps the list.
  app.take_updates();
  EXPECT_EQ(app.devices(), host.devices);
}

// A stored location skips the setup, and demo mode starts no receiver search, so searching() is
// false at once; the map centre comes from the stored latitude and longitude.
TEST_F(ControllerTest, StoredLocationNeedsNoSetupAndTheDemoStartsAtOnce) {
  cfg.write(HAMBURG);
  Options o;
  o.demo = true;
  Controller app(host, o);
  EXPECT_FALSE((app.setup() != nullptr));
  EXPECT_FALSE(app.searching());
  EXPECT_EQ(app.map().centre.lat, 53.55);
  EXPECT_EQ(app.map().centre.lon, 9.99);
}

// A location, a language or a screenshot path (even an empty one) each make the run no_store, so
// the file stays byte-identical after a language click, a channel click and on_exit. Only the run
// without overrides rewrites it. The file is reset to HAMBURG before every case so each compares
// against the same text.
TEST_F(ControllerTest, CommandLineOverridesKeepTheFileUntouched) {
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
    Controller app(host, c.options);
    EXPECT_EQ(app.no_store(), !c.stores) << c.name;
    app.choose_lang(LANG_DE);
    app.choose_channel(2);
    app.on_exit();
    EXPECT_EQ(cfg.text() != before, c.stores) << c.name;
  }
}

// A command-line location sets has_loc, takes its channel from best_channel for that point and
// skips the setup. An explicit channel 7 is limited to 2, the highest index these tests accept.
TEST_F(ControllerTest, LocationFromTheCommandLinePicksTheBestChannel) {
  Options o;
  o.loc = Place{"", {52.5, -54.0}};  // Newfoundland: the Atlantic satellite stands highest
  Controller app(host, o);
  EXPECT_EQ(app.settings().channel, best_channel(52.5, -54.0));
  EXPECT_TRUE(app.settings().has_loc);
  EXPECT_FALSE((app.setup() != nullptr));
  Options over;
  over.loc = o.loc;
  over.channel = 7;  // also over the chosen one, then limited
  Controller limited(host, over);
  EXPECT_EQ(limited.settings().channel, 2u);
}

// Each case starts on channel `current`, raises the hold to 9, then deletes the file, so
// cfg.stored() shows whether the click wrote it. A click on another valid channel retunes, resets
// the hold to 0 and stores. Clicking the current channel, or index 3 beyond the highest channel 2,
// changes nothing.
TEST_F(ControllerTest, ChannelClickRetunesResetsAndStoresExceptOnTheCurrentChannel) {
  const struct {
    size_t current, click;
    bool changes;
  } cases[] = {{0, 1, true}, {0, 2, true}, {2, 0, true}, {1, 1, false}, {0, 3, false}};
  for (const auto& c : cases) {
    cfg.write(hamburg_on(c.current));
    Controller app(host, Options{});
    ASSERT_EQ(app.settings().channel, c.current);
    hold(app, 9);
    cfg.forget();
    app.choose_channel(c.click);
    EXPECT_EQ(app.settings().channel, c.changes ? c.click : c.current) << c.click;
    EXPECT_EQ(app.max_hold(), c.changes ? 0 : 9) << c.click;
    EXPECT_EQ(cfg.stored(), c.changes) << c.click;
    if (c.changes) {
      EXPECT_EQ(read_back(cfg).channel, c.click);
    }
  }
}

// searched() makes sure the found list is taken in before a receiver is chosen. The gain is stored
// per family only for a listed id: airspy:1 under "Airspy R2/Mini", rtl:0 under "RTL-SDR". An
// empty choice or an unlisted id writes nothing and leaves the map empty.
TEST_F(ControllerTest, GainIsStoredForTheFamilyOnlyWhenTheChosenReceiverIsListed) {
  const DeviceInfo airspy{"airspy:1", "Airspy Mini", DeviceKind::Airspy};
  const DeviceInfo rtl{"rtl:0", "RTL2832U", DeviceKind::RtlSdr};
  const struct {
    const char* chosen;
    bool stored;
    const char* family;
  } cases[] = {{"airspy:1", true, "Airspy R2/Mini"}, {"rtl:0", true, "RTL-SDR"}, {"", false, ""},
               {"gone:9", false, ""}};
  host.devices = {rtl, airspy};
  for (const auto& c : cases) {
    cfg.write(HAMBURG);
    host.repaints->store(0);
    Controller app(host, Options{});
    searched(app);
    app.choose_device(c.chosen);
    cfg.forget();
    app.set_gain(17);
    EXPECT_EQ(cfg.stored(), c.stored) << c.chosen;
    if (c.stored) {
      EXPECT_EQ(app.settings().gains.at(c.family), 17);
      EXPECT_EQ(read_back(cfg).gains.at(c.family), 17);
      EXPECT_EQ(app.settings().gains.size(), 1u);
    } else {
      EXPECT_TRUE(app.settings().gains.empty());
    }
  }
}

TEST_F(ControllerTest, CorrectionPerReceiverStoredUnlessGivenOnTheCommandLine) {
  const DeviceInfo first{"rtl:0", "RTL2832U", DeviceKind::RtlSdr};
  const DeviceInfo second{"rtl:1", "RTL2832U", DeviceKind::RtlSdr};
  host.devices = {first, second};
  cfg.write(R"({"has_loc": true, "lat": 53.55, "lon": 9.99, "ppm": {"rtl:1": 12.3}})");
  Controller app(host, Options{});
  searched(app);
  // The file corrects only rtl:1, so the first receiver, rtl:0, starts at 0.
  EXPECT_EQ(app.correction(), 0.0);  // nothing chosen: the first receiver, none stored
  hold(app, 9);
  cfg.forget();
  // -26.04 comes back as -26.0. The change resets the hold and adds rtl:0 next to rtl:1's existing
  // entry in the file.
  app.set_correction(-26.04);
  EXPECT_EQ(app.correction(), -26.0);
  EXPECT_EQ(app.max_hold(), 0);
  EXPECT_EQ(read_back(cfg).ppm, (std::map<std::string, double>{{"rtl:0", -26.0}, {"rtl:1", 12.3}}));
  // The same value again changes nothing.
  hold(app, 9);
  cfg.forget();
  app.set_correction(-26.0);
  EXPECT_FALSE(cfg.stored());
  EXPECT_EQ(app.max_hold(), 9);
  // 1e6 ppm is limited to 300.0, and that limited value is what rtl:0 keeps in the file, as the
  // checks after the run-only block show.
  app.set_correction(1e6);
  EXPECT_EQ(app.correction(), 300.0);
  app.choose_device("rtl:1");
  EXPECT_EQ(app.correction(), 12.3);

  // --ppm: this run only, and what the controls change stays in the run.
  Options given;
  // --ppm puts 5.0 in effect for the chosen rtl:0 instead of its stored value. Changing it to 7.0
  // acts only in this run: store() leaves the file's 300.0 and 12.3 untouched.
  given.ppm = 5.0;
  host.repaints->store(0);
  Controller run_only(host, given);
  searched(run_only);
  run_only.choose_device("rtl:0");
  EXPECT_EQ(run_only.correction(), 5.0);
  run_only.set_correction(7.0);
  EXPECT_EQ(run_only.correction(), 7.0);
  run_only.store();
  EXPECT_EQ(read_back(cfg).ppm.at("rtl:1"), 12.3);
  EXPECT_EQ(read_back(cfg).ppm.at("rtl:0"), 300.0);

  // The demo and an empty list have nothing to correct.
  Options demo;
  // In demo mode, and with an empty receiver list, set_correction leaves the correction at 0.
  demo.demo = true;
  Controller shown(host, demo);
  shown.set_correction(3.0);
  EXPECT_EQ(shown.correction(), 0.0);
  // Stops the demo engine before the next controller is built on the same host.
  shown.stop();
  host.devices.clear();
  host.repaints->store(0);
  Controller none(host, Options{});
  searched(none);
  none.set_correction(3.0);
  EXPECT_EQ(none.correction(), 0.0);
}

TEST_F(ControllerTest, CentreButtonMovesTheCarrierToTheNominalPosition) {
  cfg.write(HAMBURG);
  host.devices = {{"rtl:0", "RTL2832U", DeviceKind::RtlSdr}};
  Controller app(host, Options{});
  searched(app);
  // Channel 0's nominal carrier in Hz, which turns a Hz offset into ppm: an offset of 4000 Hz is
  // expected to give a correction of -4000 / carrier_hz * 1e6 ppm.
  const double carrier_hz = CHANNELS[0].mhz * 1e6;
  Shared& shared = *app.engine().shared();
  shared.set_state(State::running("RTL2832U", {}, 0));
  const auto shown = [&](float level, float offset) {
    publish(shared, Measurement{{}, level, offset}, {});
    app.take_updates();
  };
  // Too weak to trust: no measured value, the button does nothing.
  shown(5.9f, 4000);
  EXPECT_FALSE(app.measured_correction());
  app.centre_carrier();
  EXPECT_EQ(app.correction(), 0.0);

  shown(12, 4000);
  ASSERT_TRUE(app.measured_correction());
  app.centre_carrier();
  EXPECT_EQ(app.correction(), limited_ppm(-4000 / carrier_hz * 1e6));
  // Once centred the next press keeps it.
  shown(12, 10);
  app.centre_carrier();
  EXPECT_EQ(app.correction(), limited_ppm(-4000 / carrier_hz * 1e6));

  // The wide view's menu and the strongest-carrier button: from the value in effect.
  app.centre_offset(40000);
  EXPECT_EQ(app.correction(), limited_ppm(-2.6 - 26.0));
  EXPECT_EQ(read_back(cfg).ppm.at("rtl:0"), -28.6);
  shared.set_state(State::idle());
}

// Every click writes the file, even a repeat of the same language (DE twice); the language in use
// switches only on the next take_updates.
TEST_F(ControllerTest, LanguageClickStoresEvenWhenUnchanged) {
  cfg.write(HAMBURG);
  Controller app(host, Options{});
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

// Tone, bias and the receiver choice are each written at once; rtl:3 is stored even though no
// search listed it.
TEST_F(ControllerTest, SwitchesAndReceiverChoiceAreStored) {
  cfg.write(HAMBURG);
  Controller app(host, Options{});
  app.set_tone(false);
  EXPECT_FALSE(read_back(cfg).tone);
  app.set_bias(true);
  EXPECT_TRUE(read_back(cfg).bias);
  app.choose_device("rtl:3");
  EXPECT_EQ(read_back(cfg).device, "rtl:3");
}

TEST_F(ControllerTest, MeasurementsRaiseMaxHoldUntilReset) {
  cfg.write(HAMBURG);
  Controller app(host, Options{});
  Shared& shared = *app.engine().shared();
  // While not running, a measurement still sets the hold, the spectrum and the offset, but the
  // shown level stays 0.
  publish(shared, Measurement{{1, 2, 3}, 12.5f, -250}, {});
  app.take_updates();
  EXPECT_EQ(app.max_hold(), 12.5f);
  EXPECT_EQ(app.shown_spectrum(), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(app.shown_offset(), -250);
  // Not running: the needle rests at 0.
  EXPECT_EQ(app.shown_level(), 0);

  shared.set_state(State::running("Demo", {}, 0));
  publish(shared, Measurement{{4, 5}, 7, 10}, {});
  app.take_updates();
  // The lower level 7 shown while running does not lower the hold of 12.5.
  EXPECT_EQ(app.max_hold(), 12.5f);
  EXPECT_EQ(app.shown_level(), 7);
  // Nothing new: the shown values stay.
  app.take_updates();
  EXPECT_EQ(app.shown_level(), 7);
  EXPECT_EQ(app.shown_spectrum(), (std::vector<float>{4, 5}));

  app.reset_max_hold();
  EXPECT_EQ(app.max_hold(), 0);
  shared.set_state(State::idle());
}

// A finished reverse lookup renames the place and stores it only if its point still matches the
// location. A difference of 1e-10 counts as the same point; 9.98 against 9.99 does not. A moved
// point or an error string keeps "Hamburg" and writes nothing.
TEST_F(ControllerTest, ReverseLookupNamesOnlyTheLocationStillSet) {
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
    Controller app(host, Options{});
    cfg.forget();
    app.reverse_slot()->put(c.result);
    app.take_updates();
    EXPECT_EQ(app.settings().place, c.place) << c.name;
    EXPECT_EQ(cfg.stored(), c.stores) << c.name;
  }
}

TEST_F(ControllerTest, NoReceiverSearchWhileTheEngineRuns) {
  cfg.write(HAMBURG);
  host.devices = {{"rtl:0", "RTL2832U", DeviceKind::RtlSdr}};
  Controller app(host, Options{});
  ASSERT_TRUE(wait_for([&] {
    app.take_updates();
    return !app.searching();
  }));
  ASSERT_FALSE(app.searching());
  // While the engine is Starting or Running, refresh_devices starts no search; after an error it
  // does.
  for (auto kind : {State::Kind::Starting, State::Kind::Running}) {
    State s;
    s.kind = kind;
    app.engine().shared()->set_state(s);
    app.refresh_devices();
    EXPECT_FALSE(app.searching());
  }
  app.engine().shared()->set_state(State::error("gone"));
  app.refresh_devices();
  EXPECT_TRUE(app.searching());
  // One search at a time.
  app.refresh_devices();
  // The repaint counter must rise past the first search's repaint before the second search can be
  // taken in, after which searching() is false again.
  ASSERT_TRUE(wait_for([&] { return host.repaints->load() > 1; }));
  app.take_updates();
  EXPECT_FALSE(app.searching());
}

// A host whose receiver search runs the given lister.
class ListerHost : public FakeControlHost {
 public:
  // Replaces the fixed list with any function, so a test can make the search throw.
  explicit ListerHost(std::function<std::vector<DeviceInfo>()> lister)
      : lister_(std::move(lister)) {}
  std::function<std::vector<DeviceInfo>()> lister() override { return lister_; }

 private:
  std::function<std::vector<DeviceInfo>()> lister_;
};

// A lister that throws ends the search with an empty list instead of leaving searching() stuck at
// true.
TEST(ControllerSearch, FailingListerEndsTheSearchWithNothingFound) {
  TempConfig cfg;
  ListerHost host([]() -> std::vector<DeviceInfo> { throw std::runtime_error("USB gone"); });
  Controller app(host, Options{});
  ASSERT_TRUE(app.searching());
  ASSERT_TRUE(wait_for([&] {
    app.take_updates();
    return !app.searching();
  }));
  EXPECT_FALSE(app.searching());
  EXPECT_TRUE(app.devices().empty());
}

// The "threadsafe" death-test style re-runs the binary in a child that refuses new threads. The
// controller's search thread cannot start, so searching() must already be false right after
// construction and the child exits with 0.
TEST(ControllerSearch, RefusedThreadEndsTheSearch) {
  if (!testing_support::can_refuse_threads()) GTEST_SKIP() << "address space too large to limit";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempConfig cfg;
        FakeControlHost host;
        // The search the controller starts at once is the process's first
        // thread.
        testing_support::refuse_threads();
        Controller app(host, Options{});
        _exit(app.searching() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(ControllerTest, NetworkReceiversAreAddedStoredAfterTheFoundOnesAndRemoved) {
  cfg.write(HAMBURG);
  host.devices = {{"rtl:0", "Generic RTL2832U", DeviceKind::RtlSdr}};
  Options o;
  o.servers = {"10.9.9.9:5"};
  Controller app(host, o);
  ASSERT_TRUE(wait_for([&] {
    app.take_updates();
    return !app.searching();
  }));
  const DeviceInfo found = host.devices[0];
  const DeviceInfo from_run{"10.9.9.9:5", "rtl_tcp · 10.9.9.9:5", DeviceKind::RtlTcp};
  EXPECT_EQ(app.devices(), (std::vector<DeviceInfo>{found, from_run}));

  EXPECT_FALSE(app.add_server("no such:address"));
  EXPECT_TRUE(read_back(cfg).servers.empty());
  ASSERT_TRUE(app.add_server("127.0.0.1"));
  ASSERT_TRUE(app.add_server("127.0.0.1:1234"));  // the same server again
  const DeviceInfo added{"127.0.0.1:1234", "rtl_tcp · 127.0.0.1:1234", DeviceKind::RtlTcp};
  EXPECT_EQ(app.devices(), (std::vector<DeviceInfo>{found, added, from_run}));
  EXPECT_EQ(read_back(cfg).servers, (std::vector<std::string>{"127.0.0.1:1234"}));
  EXPECT_EQ(read_back(cfg).device, "127.0.0.1:1234");
  EXPECT_TRUE(app.stored_server("127.0.0.1:1234"));
  EXPECT_FALSE(app.stored_server("10.9.9.9:5"));  // for this run only

  app.remove_server("127.0.0.1:1234");
  EXPECT_EQ(app.devices(), (std::vector<DeviceInfo>{found, from_run}));
  EXPECT_TRUE(read_back(cfg).servers.empty());
  EXPECT_EQ(read_back(cfg).device, "");
}

// With no receivers listed, start leaves the engine idle with no sender and keeps the hold at 4.
TEST_F(ControllerTest, StartWithoutReceiverDoesNothing) {
  cfg.write(HAMBURG);
  Controller app(host, Options{});
  searched(app);
  ASSERT_TRUE(app.devices().empty());
  hold(app, 4);
  app.start();
  EXPECT_EQ(app.engine().state().kind, State::Kind::Idle);
  EXPECT_FALSE(app.engine().has_sender());
  EXPECT_EQ(app.max_hold(), 4);
}

TEST_F(ControllerTest, StartTwiceAndStopInDemoMode) {
  cfg.write(HAMBURG);
  Options o;
  o.demo = true;
  Controller app(host, o);
  publish(*app.engine().shared(), Measurement{{}, 3, 0}, {});
  app.take_updates();
  ASSERT_GE(app.max_hold(), 3);
  // The first start resets the hold, and a second start is harmless. stop removes the sender at
  // once, but the state reaches Idle only later, hence the wait.
  app.start();
  app.start();
  EXPECT_EQ(app.max_hold(), 0);
  EXPECT_TRUE(app.engine().has_sender());
  app.stop();
  EXPECT_FALSE(app.engine().has_sender());
  EXPECT_TRUE(wait_for([&] { return app.engine().state().kind == State::Kind::Idle; }));
}

}  // namespace
}  // namespace orbivane
