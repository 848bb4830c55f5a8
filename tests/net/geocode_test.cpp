/*
 * Tests the geocoder from the outside: percent-encoding, the short name built from a result, the
 * search and reverse request addresses, and the base taken from the environment. It then runs
 * whole lookups against the shared fake server, and finally parses answer bodies without any
 * server. Each lookup gets a PlaceSlot and a repaint callback; Pending owns both through shared
 * pointers, waits for the repaint, then takes the outcome, a Place or an error text, from the
 * slot. The service tests start every case before waiting for any, so lookups run side by side.
 */
#include "net/geocode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "net/http.h"
#include "support/fixture_server.h"
#include "support/scoped_env.h"
#include "support/wait.h"

namespace orbivane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string FFFD = "\xEF\xBF\xBD";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// In these cases only ASCII letters and digits pass through. Every other byte becomes % and two
// upper-case hex digits, including '.', '-', '_', '~' and each byte of a multi-byte character.
TEST(Geocode, Encode) {
  struct Case {
    const char* text;
    const char* encoded;
  } cases[] = {
      {"Bad Oldesloe", "Bad%20Oldesloe"},
      {"K\xC3\xB6ln", "K%C3%B6ln"},
      {"St.-Peter", "St%2E%2DPeter"},
      {"a_b~c", "a%5Fb%7Ec"},
      {"1+1=2&x", "1%2B1%3D2%26x"},
      {"AZaz09", "AZaz09"},
      {"", ""},
      {"\xFF", "%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(c.text), c.encoded) << c.text;
}

// The cases show the name joining up to two string members of the address, with road preferred to
// hamlet and city to town, and non-string members passed over. A road alone, or an address that is
// not an object, falls back to display_name cut to 60 characters. Seventy repeats of one
// multi-byte character keep 60, and a four-byte character at position 60 is kept whole after 59
// 'a's. An error object or a result that is not an object gives an empty name.
TEST(Geocode, ShortName) {
  const std::string long_display =
      "Jungfernstieg, Neustadt, Hamburg-Mitte, Hamburg, 20354, Deutschland, Europa";
  struct Case {
    const char* what;
    json result;
    std::string name;
  } cases[] = {
      {"road and village",
       {{"address", {{"road", "Dorfstra\xC3\x9F" "e"}, {"village", "Kirchwerder"}}}},
       "Dorfstra\xC3\x9F" "e, Kirchwerder"},
      {"suburb, city and country",
       {{"address", {{"suburb", "Altona"}, {"city", "Hamburg"}, {"country", "Deutschland"}}}},
       "Altona, Hamburg"},
      {"county and country", {{"address", {{"county", "Stormarn"}, {"country", "Deutschland"}}}},
       "Stormarn, Deutschland"},
      {"town alone", {{"address", {{"town", "Husum"}}}}, "Husum"},
      {"road wins over hamlet, city over town",
       {{"address", {{"hamlet", "H"}, {"road", "R"}, {"town", "T"}, {"city", "C"}}}}, "R, C"},
      {"members that are not strings are passed over",
       {{"address", {{"road", 5}, {"pedestrian", "P"}, {"city", json::array()}, {"town", "T"}}}},
       "P, T"},
      {"only a road: the display name cut to 60 characters",
       {{"address", {{"road", "Jungfernstieg"}}}, {"display_name", long_display}},
       long_display.substr(0, 60)},
      {"address not an object", {{"address", "Hamburg"}, {"display_name", "Hamburg, DE"}},
       "Hamburg, DE"},
      {"the service's error object", {{"error", "Unable to geocode"}}, ""},
      {"not an object at all", json(42), ""},
      {"multi-byte characters count once",
       {{"display_name", repeat("\xC3\xB6", 70)}}, repeat("\xC3\xB6", 60)},
      {"a four-byte character at the cut stays whole",
       {{"display_name", std::string(59, 'a') + "\xF0\x9F\x93\x8D" + "bc"}},
       std::string(59, 'a') + "\xF0\x9F\x93\x8D"},
      {"invalid UTF-8 in a name is repaired",
       {{"address", {{"road", "K\xC3"}, {"city", "Paris"}}}}, "K" + FFFD + ", Paris"},
  };
  for (const Case& c : cases) EXPECT_EQ(short_name(c.result), c.name) << c.what;
}

// Coordinates are written with five decimals, which rounds -33.868812 to -33.86881 and pads
// 151.2093 to 151.20930.
TEST(Geocode, RequestAddresses) {
  EXPECT_EQ(search_url("http://h", "Bad Oldesloe", "de"),
            "http://h/search?q=Bad%20Oldesloe&format=jsonv2&limit=1&addressdetails=1"
            "&accept-language=de");
  EXPECT_EQ(reverse_url("http://h", 53.55, 9.99, "en"),
            "http://h/reverse?lat=53.55000&lon=9.99000&format=jsonv2&zoom=17&addressdetails=1"
            "&accept-language=en");
  EXPECT_EQ(reverse_url("http://h", -33.868812, 151.2093, "fr"),
            "http://h/reverse?lat=-33.86881&lon=151.20930&format=jsonv2&zoom=17"
            "&addressdetails=1&accept-language=fr");
}

// A trailing slash is dropped from the variable, and the time-out defaults to 12000 ms. With the
// variable unset, the public Nominatim service is used.
TEST(Geocode, ServiceAddress) {
  {
    test::ScopedEnv env("ORBIVANE_GEOCODER_URL", "http://127.0.0.1:8123/");
    EXPECT_EQ(Geocoder::from_env().base, "http://127.0.0.1:8123");
    EXPECT_EQ(Geocoder::from_env().timeout_ms, 12000);
  }
  test::ScopedEnv unset("ORBIVANE_GEOCODER_URL", std::nullopt);
  EXPECT_EQ(Geocoder::from_env().base, "https://nominatim.openstreetmap.org");
}

// One lookup against the fixture: where its outcome lands and how often the
// window was asked to repaint.
struct Pending {
  // Both are shared so the lookup's thread can keep them after the Pending is gone.
  std::shared_ptr<PlaceSlot> slot = std::make_shared<PlaceSlot>();
  std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
  Repaint repaint() const {
    return [r = repaints] { ++*r; };
  }
  // Waits for the repaint that follows the outcome.
  bool repainted(std::chrono::milliseconds limit) const {
    return test::wait_for([&] { return *repaints > 0; }, limit);
  }
  std::optional<Lookup> wait(std::chrono::milliseconds limit) const {
    repainted(limit);
    // The outcome is taken only after the repaint, and take empties the slot, as the Search test
    // checks.
    return slot->take();
  }
};

class GeocodeService : public test::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // If the base check failed, the rest of SetUp is skipped.
    if (HasFatalFailure()) return;
    service.base = server->base();
    // Answers are waited for however slowly a loaded machine gets them;
    // only a server that stalls (10 s) is meant to run into the time-out,
    // and it does so at any speed.
    service.timeout_ms = 60000;
    service.max_bytes = 100000;
    // stalled is a copy of the service with a 1 s time-out, for the cases meant to time out.
    stalled = service;
    stalled.timeout_ms = 1000;
  }
  void expect_requested(const std::string& target) {
    // Matches one log line exactly: the request line, a tab, then the client's user agent.
    std::string line = "GET " + target + " HTTP/1.1\t" + user_agent();
    auto seen = server->requests();
    EXPECT_NE(std::find(seen.begin(), seen.end(), line), seen.end()) << line;
  }
  Geocoder service;
  Geocoder stalled;  // for the cases the server never finishes
};

// What a case must end in: a place, or an error text containing `error`.
struct Expect {
  std::optional<Place> place;
  std::string error;
};

// Lookup holds either a Place or an error string. An empty want.error accepts any non-empty error
// text, because every string contains the empty one.
void expect_outcome(const std::optional<Lookup>& got, const Expect& want) {
  ASSERT_TRUE(got.has_value()) << "no outcome within the time-out";
  if (want.place) {
    const Place* place = std::get_if<Place>(&*got);
    ASSERT_NE(place, nullptr) << std::get<std::string>(*got);
    EXPECT_EQ(place->name, want.place->name);
    EXPECT_DOUBLE_EQ(place->at.lat, want.place->at.lat);
    EXPECT_DOUBLE_EQ(place->at.lon, want.place->at.lon);
  } else {
    const std::string* error = std::get_if<std::string>(&*got);
    ASSERT_NE(error, nullptr) << "unexpected place " << std::get<Place>(*got).name;
    EXPECT_NE(*error, "");
    EXPECT_NE(error->find(want.error), std::string::npos) << *error;
  }
}

// The queries are keys the fixture answers in different ways. The expected errors carry a 404 or
// 500 status, the 100000-byte max_bytes for an over-long answer, or a parser position for garbage.
// Only "Slow" uses the 1 s service.
TEST_F(GeocodeService, Search) {
  struct Case {
    const char* query;
    Expect expect;
  } cases[] = {
      {"Hamburg", {Place{"Hamburg, Deutschland", {53.550341, 10.000654}}, ""}},
      {"Nowhere", {std::nullopt, "not found"}},
      {"Number", {std::nullopt, "not found"}},
      {"Error", {std::nullopt, "not found"}},
      {"Missing", {std::nullopt, "404"}},
      {"Broken", {std::nullopt, "500"}},
      {"Slow", {std::nullopt, ""}},
      {"Huge", {std::nullopt, "100000 bytes"}},
      {"Mangled", {Place{"Rue K" + FFFD + ", Paris", {48.8566, 2.3522}}, ""}},
      {"Garbage", {std::nullopt, "line 1, column 1"}},
      {"K\xC3\xB6ln am Rhein", {std::nullopt, "not found"}},
  };
  // All at once, as several lookups may run together.
  std::vector<Pending> pending(std::size(cases));
  for (size_t i = 0; i < pending.size(); ++i) {
    const bool stalls = std::string(cases[i].query) == "Slow";
    search(cases[i].query, "de", pending[i].slot, pending[i].repaint(), stalls ? stalled : service);
  }
  for (size_t i = 0; i < pending.size(); ++i) {
    SCOPED_TRACE(cases[i].query);
    expect_outcome(pending[i].wait(120s), cases[i].expect);
    // Each lookup repaints exactly once, and its outcome can be taken only once.
    EXPECT_EQ(*pending[i].repaints, 1);
    EXPECT_FALSE(pending[i].slot->take().has_value());
  }
  expect_requested("/search?q=Hamburg&format=jsonv2&limit=1&addressdetails=1&accept-language=de");
  expect_requested(
      "/search?q=K%C3%B6ln%20am%20Rhein&format=jsonv2&limit=1&addressdetails=1&accept-language=de");
}

// A reverse lookup keeps the requested coordinates in the Place. An error object or any other JSON
// value gives an empty name rather than an error, while a 500 or an unparseable body gives an
// error text.
TEST_F(GeocodeService, Reverse) {
  struct Case {
    double lat, lon;
    Expect expect;
  } cases[] = {
      {53.55, 9.99, {Place{"Jungfernstieg, Hamburg", {53.55, 9.99}}, ""}},
      {1.0, -1.0, {Place{"", {1.0, -1.0}}, ""}},        // the service's error object
      {2.0, 0.0, {std::nullopt, "500"}},
      {3.0, 0.0, {std::nullopt, "parse error"}},
      {4.0, 0.5, {Place{"", {4.0, 0.5}}, ""}},          // any JSON value will do
      {5.0, 0.0, {std::nullopt, ""}},                 // stalls: the time-out ends it
  };
  std::vector<Pending> pending(std::size(cases));
  for (size_t i = 0; i < pending.size(); ++i) {
    // Latitude 5.0 picks the short time-out.
    const Geocoder& used = cases[i].lat == 5.0 ? stalled : service;
    reverse(cases[i].lat, cases[i].lon, "en", pending[i].slot, pending[i].repaint(), used);
  }
  for (size_t i = 0; i < pending.size(); ++i) {
    SCOPED_TRACE(cases[i].lat);
    expect_outcome(pending[i].wait(120s), cases[i].expect);
    EXPECT_EQ(*pending[i].repaints, 1);
  }
  expect_requested(
      "/reverse?lat=53.55000&lon=9.99000&format=jsonv2&zoom=17&addressdetails=1&accept-language=en");
  expect_requested(
      "/reverse?lat=1.00000&lon=-1.00000&format=jsonv2&zoom=17&addressdetails=1&accept-language=en");
}

TEST_F(GeocodeService, OutlivesTheCallersSlot) {
  // The window closes while the lookup runs: the thread keeps its own share.
  Pending p;
  search("Hamburg", "en", p.slot, p.repaint(), service);
  // The caller's slot is dropped while the lookup runs, and the repaint must still arrive.
  p.slot.reset();
  EXPECT_TRUE(p.repainted(120s));
}

TEST(Geocode, AnswerShapes) {
  // Bodies that never need a server: nested deeply, or the right shape with
  // coordinates that are not decimal numbers.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // With 100000 nested brackets, search returns an error text while reverse still returns a Place.
  EXPECT_TRUE(std::holds_alternative<std::string>(search_answer(deep)));
  EXPECT_TRUE(std::holds_alternative<Place>(reverse_answer(deep, 1, 2)));
  // Coordinates that are not plain decimal numbers, a missing lon, an element that is not an
  // object, a nested array and a top-level object all end as "not found".
  for (const char* body : {R"([{"lat":"nan","lon":"1"}])", R"([{"lat":"1e999","lon":"1"}])",
                           R"([{"lat":" 1","lon":"1"}])", R"([{"lat":"1"}])", R"(["x"])",
                           R"([[{"lat":"1","lon":"2"}]])", R"({"lat":"1","lon":"2"})"}) {
    EXPECT_EQ(std::get<std::string>(search_answer(body)), "not found") << body;
  }
  // The first element is used, and a later element that is not an object does not spoil the
  // answer.
  Lookup found = search_answer(R"([{"lat":"-33.8688","lon":"151.2093","display_name":"Sydney"},1])");
  ASSERT_TRUE(std::holds_alternative<Place>(found));
  EXPECT_EQ(std::get<Place>(found).name, "Sydney");
  EXPECT_DOUBLE_EQ(std::get<Place>(found).at.lat, -33.8688);
}

}  // namespace
}  // namespace orbivane
