// The SDRplay driver under the real engine thread and run loop: the carrier
// of the simulated API is measured through each RSPduo way of use.
#include <chrono>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "sdrplay/fake_sdrplay.h"
#include "support/wait.h"

namespace orbivane {
namespace {

TEST(SdrplayEngine, MeasuresTheCarrierOnEachWayOfUse) {
  for (const char* id : {"D00002:T2", "D00002:D2", "1A0001"}) {
    SCOPED_TRACE(id);
    fake_sdrplay_reset("RSP1A:1A0001,RSPduo:D00002");
    Engine engine;
    engine.start(DeviceChoice{DeviceKind::SdrPlay, id}, std::nullopt, 1537.1e6, false, [] {});
    std::optional<Measurement> m;
    State state;
    test::wait_for([&] {
      state = engine.state();
      if (state.kind == State::Kind::Error) return true;
      m = engine.shared()->peek_latest();
      return m && m->snr_db > 20;
    });
    EXPECT_NE(state.kind, State::Kind::Error) << state.message;
    ASSERT_TRUE(m);
    EXPECT_GT(m->snr_db, 20);
    EXPECT_NEAR(m->offset_hz, 500, 60);
    engine.stop();
    // The run loop stops and releases the unit on its own thread.
    test::wait_for([] { return fake_sdrplay_counts().releases != 0; });
    const FakeSdrplayCounts counts = fake_sdrplay_counts();
    EXPECT_EQ(counts.releases, 1);
    EXPECT_EQ(counts.streaming, 0);
    EXPECT_EQ(counts.unbracketed, 0);
    EXPECT_EQ(counts.locks, counts.unlocks);
  }
}

}  // namespace
}  // namespace orbivane
