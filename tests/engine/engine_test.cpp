/*
 * Checks the engine from the outside: Shared holds a level and at most one unread measurement,
 * publish replaces that measurement and asks for a repaint, run_demo reads queued commands until
 * Stop, and Engine starts a run on a thread named "meter" that ends in Idle or Error. Threads are
 * counted through /proc/self/task, so these tests need Linux. Runs publish from their own thread,
 * so the tests poll with wait_for instead of checking right away.
 */
#include "engine/engine.h"

#include "engine/demo.h"
#include "engine/thread_refusal.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace orbivane {
namespace {

using namespace std::chrono_literals;
using test::wait_for;

// Engine threads still alive in this process, found by their name.
int meter_threads() {
  int n = 0;
  // Each entry under /proc/self/task is one thread of this process, and its comm file holds the
  // thread's name followed by a newline, which getline strips.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "meter") ++n;
  }
  return n;
}

// A run that fails ends in Error rather than Idle, so waits that accept either still finish when
// the receiver can't be opened.
bool ended(State::Kind k) { return k == State::Kind::Idle || k == State::Kind::Error; }

TEST(Shared, LevelRoundTripsThroughItsBits) {
  Shared shared;
  EXPECT_EQ(shared.level(), 0.0f);
  // EXPECT_EQ compares floats exactly, so any rounding on the way through storage would fail;
  // -0.0f compares equal to 0.0f, so its sign is not checked.
  for (float db : {-60.0f, 12.5f, -0.0f, 1e30f}) {
    shared.set_level(db);
    EXPECT_EQ(shared.level(), db);
  }
}

TEST(Publish, NewerMeasurementReplacesAnUnreadOne) {
  Shared shared;
  int repaints = 0;
  Repaint repaint = [&] { ++repaints; };
  publish(shared, Measurement{{1.0f}, 3.0f, 100.0f, {}, 0, 0, 0}, repaint);
  // Both publishes land before anything is taken, so the first measurement is lost, yet each
  // publish still counts one repaint and the level follows the newest snr_db.
  publish(shared, Measurement{{2.0f, 2.5f}, 7.5f, -50.0f, {}, 0, 0, 0}, repaint);
  EXPECT_EQ(repaints, 2);
  EXPECT_EQ(shared.level(), 7.5f);

  auto peeked = shared.peek_latest();
  ASSERT_TRUE(peeked);
  EXPECT_EQ(peeked->spectrum, (std::vector<float>{2.0f, 2.5f}));

  // Peeking leaves the measurement in place; taking removes it, so a second take finds nothing.
  auto taken = shared.take_latest();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->snr_db, 7.5f);
  EXPECT_EQ(taken->offset_hz, -50.0f);
  EXPECT_FALSE(shared.take_latest());
}

TEST(Publish, EmptyRepaintIsAllowed) {
  Shared shared;
  publish(shared, Measurement{{}, 1.0f, 0.0f, {}, 0, 0, 0}, Repaint());
  EXPECT_TRUE(shared.peek_latest());
}

TEST(RunDemo, StopEndsTheRunAndLeavesLaterCommandsUnread) {
  auto shared = std::make_shared<Shared>();
  auto commands = std::make_shared<CmdQueue>();
  // All four commands are queued before the run starts, and they are read in order, so Stop ends
  // it before any block is published and the Tune behind it stays in the queue.
  commands->send(cmd::Gain{3});
  commands->send(cmd::Bias{true});
  commands->send(cmd::Stop{});
  commands->send(cmd::Tune{1541.45e6});
  int repaints = 0;
  EXPECT_EQ(run_demo(shared, commands, [&] { ++repaints; }), std::nullopt);
  State s = shared->read_state();
  // run_demo returns with the state still Running.
  EXPECT_EQ(s.kind, State::Kind::Running);
  EXPECT_EQ(s.name, "Demo");
  EXPECT_EQ(repaints, 0);
  EXPECT_FALSE(shared->peek_latest());
  EXPECT_TRUE(commands->try_recv());
}

TEST(RunDemo, GainAndBiasChangeNothingWhileRunning) {
  auto shared = std::make_shared<Shared>();
  auto commands = std::make_shared<CmdQueue>();
  std::atomic<int> published{0};
  // The sentinel keeps a thread that never assigned the result from passing as a run that returned
  // nothing.
  std::optional<std::string> result = std::string("not returned");
  std::thread demo([&] { result = run_demo(shared, commands, [&] { ++published; }); });
  ASSERT_TRUE(wait_for([&] { return published >= 1; }));
  commands->send(cmd::Gain{5});
  commands->send(cmd::Bias{true});
  commands->send(cmd::Tune{1537.7e6});
  int seen = published;
  // Two further publishes give the run time to read the three commands sent just before.
  ASSERT_TRUE(wait_for([&] { return published >= seen + 2; }));
  State s = shared->read_state();
  EXPECT_EQ(s.kind, State::Kind::Running);
  EXPECT_EQ(s.name, "Demo");
  EXPECT_TRUE(s.gains.empty());
  EXPECT_EQ(s.gain, 0);
  EXPECT_NE(shared->level(), 0.0f);
  commands->send(cmd::Stop{});
  demo.join();
  EXPECT_EQ(result, std::nullopt);
}

TEST(Engine, StopWithoutStartChangesNothing) {
  Engine engine;
  engine.stop();
  engine.send(cmd::Gain{2});
  EXPECT_FALSE(engine.has_sender());
  EXPECT_EQ(engine.state().kind, State::Kind::Idle);
  EXPECT_EQ(engine.shared()->level(), 0.0f);
}

TEST(Engine, DemoRunsOneThreadUntilStopped) {
  Engine engine;
  std::atomic<int> repaints{0};
  Repaint repaint = [&] { ++repaints; };
  engine.start(std::nullopt, std::nullopt, 1537.1e6, false, repaint);
  // Pressing Start again while the first run starts or runs changes nothing.
  engine.start(std::nullopt, std::nullopt, 1541.45e6, false, repaint);
  EXPECT_TRUE(engine.has_sender());

  ASSERT_TRUE(wait_for([&] { return engine.shared()->peek_latest().has_value(); }));
  State running = engine.state();
  EXPECT_EQ(running.kind, State::Kind::Running);
  EXPECT_EQ(running.name, "Demo");
  // A repeated start while running adds no second thread, so the count stays at one.
  EXPECT_EQ(meter_threads(), 1);
  engine.start(std::nullopt, std::nullopt, 1541.45e6, false, repaint);
  EXPECT_EQ(meter_threads(), 1);

  engine.stop();
  EXPECT_FALSE(engine.has_sender());
  ASSERT_TRUE(wait_for([&] { return engine.state().kind == State::Kind::Idle; }));
  EXPECT_EQ(engine.shared()->level(), 0.0f);
  EXPECT_TRUE(wait_for([] { return meter_threads() == 0; }));
  int after = repaints;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(repaints, after) << "the thread keeps asking for repaints after it ended";
}

TEST(Engine, StopRightAfterStartEndsIdleAndAllowsANewRun) {
  Engine engine;
  for (int run = 0; run < 2; ++run) {
    // Stop issued this early may reach the run before it reports Running; it must still end in
    // Idle, and the second pass shows the engine accepts a new start.
    engine.start(std::nullopt, std::nullopt, 1537.1e6, false, Repaint());
    engine.stop();
    ASSERT_TRUE(wait_for([&] { return ended(engine.state().kind); }));
    EXPECT_EQ(engine.state().kind, State::Kind::Idle);
    EXPECT_EQ(engine.shared()->level(), 0.0f);
  }
}

TEST(Engine, ReceiverThatCannotRunEndsInErrorWithLevelZero) {
  Engine engine;
  std::atomic<int> repaints{0};
  // Left over from an earlier run: a start clears it, and this run publishes
  // nothing.
  publish(*engine.shared(), Measurement{{}, 20.0f, 0.0f, {}, 0, 0, 0}, Repaint());
  engine.start(DeviceChoice{DeviceKind::RtlSdr, "no-such-receiver"}, std::nullopt, 1537.1e6,
               false, [&] { ++repaints; });
  ASSERT_TRUE(wait_for([&] { return ended(engine.state().kind); }));
  State s = engine.state();
  EXPECT_EQ(s.kind, State::Kind::Error);
  EXPECT_FALSE(s.message.empty());
  EXPECT_EQ(engine.shared()->level(), 0.0f);
  EXPECT_FALSE(engine.shared()->peek_latest());
  EXPECT_TRUE(wait_for([&] { return repaints >= 1; }));
  // A command to the ended thread is lost quietly; a new start is allowed.
  engine.send(cmd::Tune{1541.45e6});
  engine.start(std::nullopt, std::nullopt, 1537.1e6, false, Repaint());
  EXPECT_NE(engine.state().kind, State::Kind::Error);
  engine.stop();
  ASSERT_TRUE(wait_for([&] { return ended(engine.state().kind); }));
}

TEST(Engine, RefusedThreadEndsInError) {
  // Refusing threads needs an address space small enough to limit; otherwise the test is skipped.
  if (!testing_support::can_refuse_threads()) GTEST_SKIP() << "address space too large to limit";
  // A fresh process: a forked one could reuse a cached stack of an ended thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 1 means the state was not Error and 2 means the message, sender or single repaint
  // was wrong, so only 0 passes.
  EXPECT_EXIT(
      {
        Engine engine;
        testing_support::refuse_threads();
        int repaints = 0;
        engine.start(std::nullopt, std::nullopt, 1537.1e6, false, [&] { ++repaints; });
        State s = engine.state();
        if (s.kind != State::Kind::Error) _exit(1);
        _exit(!s.message.empty() && !engine.has_sender() && repaints == 1 ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orbivane
