// The merging rule over time lines of requests, input and visibility: the
// loop of the window is played with a simulated clock, and the turns it
// takes are compared with the expected ones.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/frame_pacing.h"

namespace orbivane {
namespace {

using std::chrono::milliseconds;
using Turn = FramePacing::Turn;

struct Event {
  enum class Kind { Request, Input, Hide, Show } kind;
  long at;       // ms
  long due = 0;  // ms, for a request that wants its frame later (0: when it arrives)
};

struct Taken {
  long at;
  Turn turn;
  bool operator==(const Taken& o) const { return at == o.at && turn == o.turn; }
};

std::ostream& operator<<(std::ostream& os, const Taken& t) {
  return os << (t.turn == Turn::Draw ? "draw@" : "update@") << t.at;
}

// Plays `events` (in time order) until `end` ms, as the window's loop does:
// it sleeps until the next event or the next due turn, whichever is first.
// `ask_again`: a view that asks, in every frame, for another one that many
// ms later (0: none).
std::vector<Taken> play(const std::vector<Event>& events, long end, long ask_again = 0) {
  FramePacing pacing;
  std::vector<Taken> taken;
  size_t next_event = 0;
  long now = 0;
  while (now <= end) {
    while (next_event < events.size() && events[next_event].at <= now) {
      const Event& e = events[next_event++];
      switch (e.kind) {
        case Event::Kind::Request: pacing.request(milliseconds(std::max(e.due, e.at))); break;
        case Event::Kind::Input: pacing.input(); break;
        case Event::Kind::Hide: pacing.set_shown(false); break;
        case Event::Kind::Show: pacing.set_shown(true); break;
      }
    }
    const Turn turn = pacing.turn(milliseconds(now));
    if (turn != Turn::Wait) {
      pacing.started(turn, milliseconds(now));
      taken.push_back({now, turn});
      if (turn == Turn::Draw && ask_again > 0) pacing.request(milliseconds(now + ask_again));
    }
    long wake = end + 1;
    if (next_event < events.size()) wake = std::min(wake, events[next_event].at);
    if (const auto due = pacing.next(milliseconds(now))) {
      wake = std::min(wake, long(std::chrono::duration_cast<milliseconds>(*due).count()));
    }
    now = wake;
  }
  return taken;
}

Event req(long at, long due = 0) { return {Event::Kind::Request, at, due}; }
Event input(long at) { return {Event::Kind::Input, at}; }
Event hide(long at) { return {Event::Kind::Hide, at}; }
Event show(long at) { return {Event::Kind::Show, at}; }
Taken draw(long at) { return {at, Turn::Draw}; }
Taken update(long at) { return {at, Turn::Update}; }

TEST(FramePacing, MergesRequestsAndAnswersInputAtOnce) {
  const struct {
    const char* what;
    std::vector<Event> events;
    std::vector<Taken> expected;
  } cases[] = {
      {"nothing asked, nothing drawn", {}, {}},
      {"a first request draws at once", {req(10)}, {draw(10)}},
      {"requests within one period share the next frame",
       {req(0), req(5), req(20), req(30), req(40)},
       {draw(0), draw(33), draw(66)}},
      {"a request after a quiet period draws at once", {req(0), req(100)}, {draw(0), draw(100)}},
      {"a timed request waits for its time", {req(0, 48)}, {draw(48)}},
      {"the earliest of several requests counts", {req(0, 90), req(10, 50)}, {draw(50)}},
      {"input draws at once, then once more a period later",
       {req(0), input(10)},
       {draw(0), draw(10), draw(43)}},
      {"requests after input join its second frame",
       {input(0), req(5), req(20)},
       {draw(0), draw(33)}},
      {"a stream of input is answered event by event",
       {input(0), input(8), input(16), input(24)},
       {draw(0), draw(8), draw(16), draw(24), draw(57)}},
      {"hidden: requests update at the same pace and draw nothing",
       {hide(0), req(10), req(20), req(50), input(60)},
       {update(10), update(43), update(76)}},
      {"showing draws at once what the updates gathered",
       {hide(0), req(10), req(20), show(100)},
       {update(10), update(43), draw(100), draw(133)}},
      {"hiding right after a request keeps it for an update",
       {req(0), req(5), hide(6)},
       {draw(0), update(33)}},
      {"showing a shown window changes nothing", {req(0), show(5)}, {draw(0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(play(c.events, 1000), c.expected);
  }
}

// The demo measures about 30 times a second, at a phase of its own, while the
// ticker asks for its next step every 47.6 ms: together they may not draw
// more than once per period.
TEST(FramePacing, MeasurementsAndTickerDrawAtMostOncePerPeriod) {
  std::vector<Event> events;
  for (long t = 7; t < 10000; t += 33) events.push_back(req(t + (t / 33) % 3));
  const std::vector<Taken> taken = play(events, 9999, 48);
  EXPECT_LE(taken.size(), 10000u / 33 + 1);
  EXPECT_GE(taken.size(), 290u);
  for (size_t i = 1; i < taken.size(); ++i) EXPECT_GE(taken[i].at - taken[i - 1].at, 33) << taken[i];

  // Without measurements the ticker alone sets the pace.
  EXPECT_EQ(play({req(0)}, 9999, 48).size(), 9999u / 48 + 1);
}

}  // namespace
}  // namespace orbivane
