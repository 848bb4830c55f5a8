#include "engine/demo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace orbivane {
namespace {

float ratio(float db) { return std::pow(10.0f, db / 10.0f); }

TEST(DemoSource, TwoRunsGiveTheSameMeasurements) {
  DemoSource a;
  DemoSource b;
  for (int i = 0; i < 20; ++i) {
    Measurement ma = a.next();
    Measurement mb = b.next();
    ASSERT_EQ(a.block(), b.block()) << "block " << i;
    ASSERT_EQ(ma.spectrum, mb.spectrum) << "block " << i;
    ASSERT_EQ(ma.snr_db, mb.snr_db);
    ASSERT_EQ(ma.offset_hz, mb.offset_hz);
    // No converter: the window shows no warning about the input.
    ASSERT_EQ(ma.input.verdict, InputVerdict::Fine);
  }
}

TEST(DemoSource, BlockIsCarrierInNoise) {
  DemoSource demo;
  const std::vector<Sample>& block = demo.synthesise();
  ASSERT_EQ(block.size(), 8u * 4096u);
  double power = 0;
  std::complex<double> mean = 0;
  for (Sample s : block) {
    power += std::norm(s);
    mean += std::complex<double>(s);
  }
  power /= static_cast<double>(block.size());
  mean /= static_cast<double>(block.size());
  // 0.7 of Gaussian noise per component plus a carrier of amplitude 0.11.
  EXPECT_NEAR(power, 2 * 0.49 + 0.11 * 0.11, 0.03);
  EXPECT_LT(std::abs(mean), 0.02);
}

// Over 14 s of signal time the offset stays near +600 Hz and the level goes
// through one slow swing: highest near 3.5 s, lowest near 10.5 s.
TEST(DemoSource, OffsetNear600HzAndLevelSwingsOver14Seconds) {
  DemoSource demo;
  const int blocks = 440;  // 32 ms each
  std::vector<float> level(blocks);
  std::vector<float> offset(blocks);
  for (int i = 0; i < blocks; ++i) {
    Measurement m = demo.next();
    level[i] = m.snr_db;
    offset[i] = m.offset_hz;
  }
  // Near the level's low point the carrier is barely above the noise, and
  // single readings stray.
  std::nth_element(offset.begin(), offset.begin() + blocks / 2, offset.end());
  EXPECT_NEAR(offset[blocks / 2], 600.0f, 50.0f);
  int near_600 = static_cast<int>(std::count_if(
      offset.begin(), offset.end(), [](float hz) { return std::abs(hz - 600.0f) < 250.0f; }));
  EXPECT_GT(near_600, blocks * 3 / 4);
  auto hi = std::max_element(level.begin() + 20, level.end()) - level.begin();
  auto lo = std::min_element(level.begin() + 20, level.end()) - level.begin();
  EXPECT_NEAR(hi * 0.032, 3.5, 1.5);
  EXPECT_NEAR(lo * 0.032, 10.5, 1.5);
  EXPECT_GT(level[hi] - level[lo], 6.0f);
}

TEST(DemoSource, RetuneRestartsSmoothingButNotTheSignal) {
  DemoSource plain;
  DemoSource tuned;
  for (int i = 0; i < 30; ++i) {
    plain.next();
    tuned.next();
  }
  tuned.retune();
  Measurement p = plain.next();
  Measurement t = tuned.next();
  EXPECT_EQ(plain.block(), tuned.block());
  // After the restart the level climbs again from 0 dB, as a fresh analyser's.
  Analyser fresh(DemoSource::RATE);
  Measurement f = fresh.measure(tuned.block().data(), tuned.block().size());
  EXPECT_EQ(t.snr_db, f.snr_db);
  EXPECT_EQ(t.spectrum, f.spectrum);
  EXPECT_LT(ratio(t.snr_db), ratio(p.snr_db));
}

}  // namespace
}  // namespace orbivane
