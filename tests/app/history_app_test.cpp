// The controller's level history: every measurement the window takes,
// stamped with the frame's time, and cleared whenever the maximum hold
// restarts.
#include <chrono>

#include <gtest/gtest.h>

#include "control/controller.h"
#include "control/controller_fixture.h"
#include "text/lang.h"

namespace orbivane {
namespace {

using namespace std::chrono_literals;
using test::FakeControlHost;
using test::HAMBURG;
using test::TempConfig;

class History : public ::testing::Test {
 protected:
  // Puts the language back to English after every test, since set_current_lang is not tied to this
  // fixture's lifetime.
  ~History() override { set_current_lang(LANG_EN); }
  TempConfig cfg;
  FakeControlHost host;
  // Every stamp passed to take_updates is an offset from this one start, taken from the history's
  // own clock type so it compares directly with the stamps stored in the history.
  const LevelHistory::Clock::time_point t0 = LevelHistory::Clock::now();
};

TEST_F(History, FilledByEachMeasurementTakenAndExpiredAfterAMinute) {
  cfg.write(HAMBURG);
  Controller app(host, Options{});
  Shared& shared = *app.engine().shared();
  // Each publish is picked up by the next take_updates only, which is why the call at t0 + 2s adds
  // no point; the 12 is what the history records as its db.
  publish(shared, Measurement{{1, 2}, 12, 0}, {});
  app.take_updates(t0);
  publish(shared, Measurement{{1, 2}, 7, 0}, {});
  app.take_updates(t0 + 1s);
  app.take_updates(t0 + 2s);  // nothing new: no point
  ASSERT_EQ(app.history().size(), 2u);
  EXPECT_EQ(app.history()[0].at, t0);
  EXPECT_EQ(app.history()[0].db, 12);
  EXPECT_EQ(app.history()[1].at, t0 + 1s);
  EXPECT_EQ(app.history()[1].db, 7);
  // At 60.5 s the first point is 60.5 s old and drops out, while the second is 59.5 s old and
  // stays; by 70 s both are older than a minute.
  app.take_updates(t0 + 60s + 500ms);
  ASSERT_EQ(app.history().size(), 1u);
  EXPECT_EQ(app.history()[0].db, 7);
  app.take_updates(t0 + 70s);
  EXPECT_TRUE(app.history().empty());
}

TEST_F(History, ClearedOnResetAndOnAChannelChange) {
  cfg.write(HAMBURG);
  Controller app(host, Options{});
  Shared& shared = *app.engine().shared();
  // ASSERT_FALSE inside this lambda returns from the lambda only, so a failure there does not stop
  // the rest of the test.
  const auto fill = [&] {
    publish(shared, Measurement{{1, 2}, 9, 0}, {});
    app.take_updates(t0);
    ASSERT_FALSE(app.history().empty());
  };
  fill();
  app.reset_max_hold();
  EXPECT_TRUE(app.history().empty());
  fill();
  app.choose_channel(0);  // the channel already tuned: nothing restarts
  EXPECT_FALSE(app.history().empty());
  // A different channel restarts the maximum hold: the history empties and the hold drops to 0.
  app.choose_channel(1);
  EXPECT_TRUE(app.history().empty());
  EXPECT_EQ(app.max_hold(), 0);
}

TEST_F(History, ClearedOnStart) {
  cfg.write(HAMBURG);
  Options o;
  o.demo = true;
  Controller app(host, o);
  app.stop();
  publish(*app.engine().shared(), Measurement{{1, 2}, 5, 0}, {});
  app.take_updates(t0);
  ASSERT_FALSE(app.history().empty());
  // Only a lower bound is checked here, because the held maximum may already be higher than this
  // one measurement.
  ASSERT_GE(app.max_hold(), 5);
  app.start();
  EXPECT_TRUE(app.history().empty());
  EXPECT_EQ(app.max_hold(), 0);
  app.stop();
}

}  // namespace
}  // namespace orbivane
