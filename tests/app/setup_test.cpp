// The setup window: the search hand-over, Apply and Cancel as application
// effects, and one search typed into the window headless against
// the fixture service.
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/setup_window.h"
#include "app/ui_fixture.h"
#include "sat/sat.h"
#include "settings/settings.h"
#include "support/fixture_server.h"
#include "support/scoped_env.h"
#include "support/wait.h"
#include "text/lang.h"

namespace orbivane {
namespace {

using test::FakeHost;
using test::TempConfig;
using test::wait_for;
using test::HAMBURG;
using test::hamburg_on;


// Counts how often the settings file was replaced: every store renames a
// finished temporary file onto it. The temporary file's creation is watched
// too, as the kernel merges two equal events in a row into one.
class StoreCounter {
 public:
  // The directory is created before the watch is added, because inotify_add_watch needs an
  // existing path. Only renames made after construction are seen. If inotify_init1 fails, fd_
  // stays negative, every read in count() fails at once, and count() keeps returning 0.
  explicit StoreCounter(const std::filesystem::path& settings) : name_(settings.filename()) {
    std::filesystem::create_directories(settings.parent_path());
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, settings.parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~StoreCounter() {
    if (fd_ >= 0) close(fd_);
  }
  // Drains the non-blocking queue until read returns 0 or -1 (EAGAIN when empty). Only IN_MOVED_TO
  // events carrying the settings file's name are counted. IN_CREATE events are read and passed
  // over. count_ accumulates, so each call adds the stores since the previous call.
  int count() {
    // The buffer is aligned for inotify_event so the cast below reads a properly aligned header. A
    // queue longer than 4096 bytes is taken over several turns of the outer loop.
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        if ((ev->mask & IN_MOVED_TO) && ev->len > 0 && name_ == ev->name) ++count_;
        // Each record is the fixed header plus len bytes of NUL-padded name, so this steps exactly
        // to the next event.
        p += sizeof(inotify_event) + ev->len;
      }
    }
    return count_;
  }

 private:
  std::string name_;
  int fd_ = -1;
  int count_ = 0;
};

// take_search moves a finished outcome from the slot into the fields. A Place writes the
// coordinates at four decimals (53.55034 gives "53.5503", 9.93568 gives "9.9357"), the name and a
// "found" message in the current language. An empty name still replaces the typed place. A string
// outcome keeps the typed fields and shows the same not-found text whatever the error says.
TEST(Setup, SearchOutcomeFillsTheFields) {
  const struct {
    uint8_t lang;
    Lookup outcome;
    const char* lat;
    const char* lon;
    const char* place;
    const char* message;
  } cases[] = {
      {LANG_EN, Place{"Altona, Hamburg", {53.55034, 9.93568}}, "53.5503", "9.9357", "Altona, Hamburg",
       "Found: Altona, Hamburg"},
      {LANG_DE, Place{"", {-33.86882, 151.20929}}, "-33.8688", "151.2093", "", "Gefunden: "},
      {LANG_FR, Place{"Paris", {48.85661, 2.35222}}, "48.8566", "2.3522", "Paris", "Trouvé: Paris"},
      {LANG_EN, std::string("not found"), "1", "2", "typed", "Place not found – please enter coordinates."},
      {LANG_DE, std::string("HTTP status 500"), "1", "2", "typed",
       "Ort nicht gefunden – bitte Koordinaten eingeben."},
  };
  for (const auto& c : cases) {
    set_current_lang(c.lang);
    orbivane::Setup s;
    s.lat_text = "1";
    s.lon_text = "2";
    s.place = "typed";
    s.message = "Searching …";
    s.searching = true;
    // Puts the outcome into the slot the way a finished search would, before take_search reads it.
    s.result->put(c.outcome);
    take_search(s);
    EXPECT_FALSE(s.searching) << c.message;
    EXPECT_EQ(s.lat_text, c.lat);
    EXPECT_EQ(s.lon_text, c.lon);
    EXPECT_EQ(s.place, c.place);
    EXPECT_EQ(s.message, c.message);
    // Nothing more waiting: the fields stay.
    s.searching = true;
    // With the slot emptied by the first take, this call must change nothing: searching stays true
    // and the message stays.
    take_search(s);
    EXPECT_TRUE(s.searching);
    EXPECT_EQ(s.message, c.message);
  }
  // The language is process-wide, so it is set back for the tests that follow.
  set_current_lang(LANG_EN);
}

class SetupApp : public ::testing::Test {
 protected:
  ~SetupApp() override { set_current_lang(LANG_EN); }
  TempConfig cfg;
  FakeHost host;
};

// With no settings, the controller opens the window by itself, with empty fields and the query
// focused. With a stored location it waits for open_setup. The fields are then filled at four
// decimals, so 151.2 shows as "151.2000".
TEST_F(SetupApp, OpensFreshFromTheSettings) {
  Controller first(host, Options{});
  ASSERT_NE(first.setup(), nullptr);
  EXPECT_EQ(first.setup()->lat_text, "");
  EXPECT_EQ(first.setup()->lon_text, "");
  EXPECT_TRUE(first.setup()->focus_query);

  cfg.write(R"({"has_loc": true, "lat": -33.86882, "lon": 151.2, "place": "Sydney"})");
  Controller app(host, Options{});
  EXPECT_FALSE((app.setup() != nullptr));
  app.open_setup();
  ASSERT_TRUE((app.setup() != nullptr));
  EXPECT_EQ(app.setup()->lat_text, "-33.8688");
  EXPECT_EQ(app.setup()->lon_text, "151.2000");
  EXPECT_EQ(app.setup()->place, "Sydney");
  EXPECT_EQ(app.setup()->query, "");
  EXPECT_EQ(app.setup()->message, "");
  EXPECT_FALSE(app.setup()->searching);
  // Opening again starts over, with a slot of its own.
  std::shared_ptr<PlaceSlot> old = app.setup()->result;
  app.setup()->query = "Bondi";
  app.setup()->message = "Searching …";
  app.open_setup();
  EXPECT_EQ(app.setup()->query, "");
  EXPECT_EQ(app.setup()->message, "");
  EXPECT_NE(app.setup()->result, old);
}

TEST_F(SetupApp, ApplyStoresAndTunesToTheHighestSatellite) {
  // At 76° W the two American satellites of channels 1 and 2 are equally far
  // east and west, so they stand equally high: the higher channel wins.
  ASSERT_EQ(best(1, 40, -76).elevation, best(2, 40, -76).elevation);
  const struct {
    const char* what;
    size_t channel_before;
    LatLon loc;
    size_t channel_after;
  } cases[] = {
      {"Hamburg: the Indian Ocean satellite", 2, {53.55, 9.99}, 0},
      {"Newfoundland: the Atlantic east satellite", 0, {52.5, -54.0}, 1},
      {"a tie between channels 1 and 2", 0, {40, -76}, 2},
      {"the same channel again", 0, {53.6, 10.0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cfg.write(hamburg_on(c.channel_before));
    Controller app(host, Options{});
    ASSERT_EQ(app.settings().channel, c.channel_before);
    // Gives the max hold a value of 9 (asserted below), so a retune that clears it is visible.
    publish(*app.engine().shared(), Measurement{{}, 9, 0}, {});
    app.take_updates();
    ASSERT_EQ(app.max_hold(), 9);
    app.open_setup();
    // Created after open_setup and before Apply, so only stores caused by Apply are counted: one
    // when the channel stays, two when it changes.
    StoreCounter stores(cfg.settings());
    // "{}" prints the shortest form that reads back as the same double, so the exact EXPECT_EQ on
    // lat and lon below can hold.
    app.setup()->lat_text = fmt::format("{}", c.loc.lat);
    app.setup()->lon_text = fmt::format("{}", c.loc.lon);
    app.setup()->place = "Somewhere";
    // run_setup hands the callback the window state and the parsed coordinates (empty when
    // invalid). The returned click stands in for a drawn button.
    run_setup(app, [](orbivane::Setup&, const std::optional<LatLon>& valid) {
      EXPECT_TRUE(valid.has_value());
      return SetupClick::Apply;
    });
    EXPECT_FALSE((app.setup() != nullptr));
    EXPECT_EQ(app.settings().channel, c.channel_after);
    EXPECT_EQ(app.settings().channel, best_channel(c.loc.lat, c.loc.lon));
    EXPECT_TRUE(app.settings().has_loc);
    EXPECT_EQ(app.settings().lat, c.loc.lat);
    EXPECT_EQ(app.settings().lon, c.loc.lon);
    EXPECT_EQ(app.settings().place, "Somewhere");
    EXPECT_EQ(app.map().centre.lat, c.loc.lat);
    EXPECT_EQ(app.map().centre.lon, c.loc.lon);
    bool retuned = c.channel_after != c.channel_before;
    EXPECT_EQ(app.max_hold(), retuned ? 0 : 9);
    EXPECT_EQ(stores.count(), retuned ? 2 : 1);
    // Parsing the written file and comparing it with the in-memory settings shows that what was
    // stored is what the app uses.
    std::optional<Settings> saved = parse_settings(cfg.text(), Settings::defaults());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, app.settings());
  }
}

// A latitude of 91 is off the globe, so valid is empty and Apply is ignored. A frame with no click
// keeps the typed "10". Cancel then closes the window without touching the settings or the file.
TEST_F(SetupApp, ApplyNeedsValidCoordinatesAndCancelChangesNothing) {
  cfg.write(HAMBURG);
  Controller app(host, Options{});
  const std::string before = cfg.text();
  app.open_setup();
  app.setup()->lat_text = "91";
  // Apply cannot happen while invalid: the window stays open.
  run_setup(app, [](orbivane::Setup&, const std::optional<LatLon>& valid) {
    EXPECT_FALSE(valid.has_value());
    return SetupClick::Apply;
  });
  ASSERT_TRUE((app.setup() != nullptr));
  app.setup()->lat_text = "10";
  run_setup(app, [](orbivane::Setup&, const std::optional<LatLon>&) { return SetupClick::None; });
  ASSERT_TRUE((app.setup() != nullptr));
  EXPECT_EQ(app.setup()->lat_text, "10");
  run_setup(app, [](orbivane::Setup&, const std::optional<LatLon>&) { return SetupClick::Cancel; });
  EXPECT_FALSE((app.setup() != nullptr));
  EXPECT_EQ(app.settings().lat, 53.55);
  EXPECT_EQ(cfg.text(), before);
}

class SetupService : public test::ServiceTest {
 protected:
  ~SetupService() override { set_current_lang(LANG_EN); }
  TempConfig cfg;
  FakeHost host;
};

TEST_F(SetupService, SearchAfterCancelIsNeverShown) {
  test::ScopedEnv service("ORBIVANE_GEOCODER_URL", server->base());
  cfg.write(HAMBURG);
  Controller app(host, Options{});
  app.open_setup();
  app.setup()->query = " \u00A0Hamburg\u2003 ";
  // The counter is shared with the callback, so it stays alive however late the search thread
  // finishes. It rises once the search has ended.
  auto searched = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(start_search(*app.setup(), [searched] { ++*searched; }));
  EXPECT_TRUE(app.setup()->searching);
  EXPECT_EQ(app.setup()->message, "Searching …");
  run_setup(app, [](orbivane::Setup&, const std::optional<LatLon>&) { return SetupClick::Cancel; });
  app.open_setup();
  // Waiting for the callback makes sure the old search's result has arrived, so the frames below
  // would show it if it reached the new window.
  ASSERT_TRUE(wait_for([&] { return searched->load() > 0; }));
  for (int frame = 0; frame < 3; ++frame) {
    run_setup(app, [](orbivane::Setup&, const std::optional<LatLon>&) { return SetupClick::None; });
  }
  ASSERT_TRUE((app.setup() != nullptr));
  EXPECT_EQ(app.setup()->message, "");
  EXPECT_EQ(app.setup()->lat_text, "53.5500");
  EXPECT_EQ(app.setup()->place, "Hamburg");
  // The trimmed query went out in the language of the moment.
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  // Only the text before the first tab is compared. The query is sent trimmed of the ordinary,
  // no-break and em spaces around it.
  EXPECT_EQ(seen[0].substr(0, seen[0].find('\t')),
            "GET /search?q=Hamburg&format=jsonv2&limit=1&addressdetails=1&accept-language=en HTTP/1.1");
}

// Drives the real UI in a headless ImGui context. Typing plus Enter starts a German search. Its
// repaint lets one frame take the result. Two Tabs reach the latitude field, and typing replaces
// its selected text. Apply then stores whatever the fields show.
TEST_F(SetupService, TypedSearchWithEnterThenApply) {
  test::ScopedEnv service("ORBIVANE_GEOCODER_URL", server->base());
  test::Headless imgui;
  ImGuiIO& io = ImGui::GetIO();
  // KeyMap links ImGui's keys to indices in KeysDown. press() below uses the same indices, 13 and
  // 9.
  io.KeyMap[ImGuiKey_Enter] = 13;
  io.KeyMap[ImGuiKey_Tab] = 9;
  App app(host, Options{});  // no settings: the window opens by itself
  ASSERT_TRUE((app.control().setup() != nullptr));
  app.control().choose_lang(LANG_DE);
  // The receiver search asks for one repaint of its own; the search's comes after.
  ASSERT_TRUE(wait_for([&] { return host.repaints->load() > 0; }));
  // Counted after the receiver search's repaint, so the wait further down only ends on the
  // search's own repaint.
  const int before = host.repaints->load();
  auto frame = [&] {
    ImGui::NewFrame();
    app.ui();
    ImGui::Render();
  };
  // The key is held for one frame and released on the next, because ImGui sees a press as a change
  // of down state between frames.
  auto press = [&](int key) {
    io.KeysDown[key] = true;
    frame();
    io.KeysDown[key] = false;
    frame();
  };
  // The place field has the focus from the start: typing needs no click.
  frame();
  frame();
  io.AddInputCharactersUTF8("Sankt Peter-Ording");
  frame();
  press(13);
  ASSERT_TRUE((app.control().setup() != nullptr));
  EXPECT_EQ(app.control().setup()->query, "Sankt Peter-Ording");
  EXPECT_TRUE(app.control().setup()->searching);
  EXPECT_EQ(app.control().setup()->message, "Suche …");
  // The search signals through a repaint when it is done. The next frame takes the result into the
  // fields.
  ASSERT_TRUE(wait_for([&] { return host.repaints->load() > before; }));
  frame();
  ASSERT_TRUE((app.control().setup() != nullptr));
  EXPECT_EQ(app.control().setup()->message, "Gefunden: Sankt Peter-Ording, Deutschland");
  EXPECT_EQ(app.control().setup()->place, "Sankt Peter-Ording, Deutschland");
  EXPECT_EQ(app.control().setup()->lat_text, "54.3040");
  EXPECT_EQ(app.control().setup()->lon_text, "8.6420");
  EXPECT_FALSE(app.control().setup()->searching);
  // The query is percent-encoded, with space as %20 and hyphen as %2D. The language tag follows
  // choose_lang(LANG_DE).
  EXPECT_NE(server->requests().back().find("GET /search?q=Sankt%20Peter%2DOrding&format=jsonv2&limit=1"
                                           "&addressdetails=1&accept-language=de HTTP/1.1"),
            std::string::npos);

  // Typed coordinates have no name; the message stays until the next search.
  // Tab reaches the latitude field past the place field, selecting its text.
  press(9);
  press(9);
  io.AddInputCharactersUTF8("1");
  frame();
  // Editing the latitude clears the place name, while the message from the search stays.
  EXPECT_EQ(app.control().setup()->lat_text, "1");
  EXPECT_EQ(app.control().setup()->place, "");
  EXPECT_EQ(app.control().setup()->message, "Gefunden: Sankt Peter-Ording, Deutschland");

  run_setup(app.control(), [](orbivane::Setup&, const std::optional<LatLon>&) { return SetupClick::Apply; });
  EXPECT_FALSE((app.control().setup() != nullptr));
  std::optional<Settings> saved = parse_settings(cfg.text(), Settings::defaults());
  ASSERT_TRUE(saved.has_value()) << cfg.text();
  EXPECT_TRUE(saved->has_loc);
  // What applies is what the fields show.
  EXPECT_EQ(saved->lat, 1.0);
  // The longitude still holds the search result, "8.6420", which is stored as 8.642.
  EXPECT_EQ(saved->lon, 8.642);
  EXPECT_EQ(saved->place, "");
}

}  // namespace
}  // namespace orbivane
