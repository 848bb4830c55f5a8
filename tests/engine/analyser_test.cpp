#include "engine/analyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace orbivane {
namespace {

// A complex tone at `hz` of amplitude `amp` in white Gaussian noise of
// `noise` per component, from a fixed seed.
std::vector<Sample> tone_in_noise(double rate, double hz, float amp, float noise, size_t count,
                                  unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> gauss(0.0f, noise);
  std::vector<Sample> out(count);
  for (size_t i = 0; i < count; ++i) {
    double ph = 2.0 * M_PI * hz * static_cast<double>(i) / rate;
    out[i] = Sample(amp * static_cast<float>(std::cos(ph)) + gauss(gen),
                    amp * static_cast<float>(std::sin(ph)) + gauss(gen));
  }
  return out;
}

// The baseband of a carrier of unit power: BPSK at `symbol_rate` with
// root-raised-cosine pulses (roll-off 0.35, 12 symbols long, each symbol
// starting at the nearest sample), or an unmodulated tone when the symbol
// rate is 0. Scaled to its power over the whole run, so that the carrier's
// power is known exactly.
std::vector<float> unit_carrier(double rate, double symbol_rate, size_t count, unsigned seed) {
  if (symbol_rate <= 0) return std::vector<float>(count, 1.0f);
  const double sps = rate / symbol_rate, beta = 0.35;
  const auto rrc = [&](double t) {  // t in symbols
    if (std::fabs(t) < 1e-9) return 1 - beta + 4 * beta / M_PI;
    if (std::fabs(std::fabs(t) - 1 / (4 * beta)) < 1e-9) {
      return beta / std::sqrt(2.0) *
             ((1 + 2 / M_PI) * std::sin(M_PI / (4 * beta)) +
              (1 - 2 / M_PI) * std::cos(M_PI / (4 * beta)));
    }
    return (std::sin(M_PI * t * (1 - beta)) + 4 * beta * t * std::cos(M_PI * t * (1 + beta))) /
           (M_PI * t * (1 - 16 * beta * beta * t * t));
  };
  const auto half = static_cast<int64_t>(6 * sps);
  std::vector<double> pulse(static_cast<size_t>(2 * half + 1));
  for (int64_t n = -half; n <= half; ++n) {
    pulse[static_cast<size_t>(n + half)] = rrc(static_cast<double>(n) / sps);
  }
  std::mt19937 gen(seed);
  std::bernoulli_distribution bit;
  std::vector<double> wave(count + pulse.size());
  for (double start = 0; start + pulse.size() < wave.size(); start += sps) {
    const double sign = bit(gen) ? 1.0 : -1.0;
    const auto at = static_cast<size_t>(std::lround(start));
    for (size_t n = 0; n < pulse.size(); ++n) wave[at + n] += sign * pulse[n];
  }
  double energy = 0;
  for (size_t i = 0; i < count; ++i) energy += wave[i + pulse.size()] * wave[i + pulse.size()];
  const double scale = 1 / std::sqrt(energy / static_cast<double>(count));
  std::vector<float> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(wave[i + pulse.size()] * scale);
  return out;
}

// The baseband of unit_carrier at `hz` with power `power`, in complex white
// Gaussian noise of `noise` per component.
std::vector<Sample> carrier_in_noise(double rate, double hz, const std::vector<float>& base,
                                     double power, float noise, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> gauss(0.0f, noise);
  const double amp = std::sqrt(power);
  std::vector<Sample> out(base.size());
  for (size_t i = 0; i < base.size(); ++i) {
    const double ph = 2.0 * M_PI * hz * static_cast<double>(i) / rate;
    const double a = amp * base[i];
    out[i] = Sample(static_cast<float>(a * std::cos(ph)) + gauss(gen),
                    static_cast<float>(a * std::sin(ph)) + gauss(gen));
  }
  return out;
}

size_t argmax(const std::vector<float>& v) {
  size_t best = 0;
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] > v[best]) best = i;
  return best;
}

TEST(Analyser, FftSizeAndSpectrumWidthFollowTheRate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double rate;
    size_t n;
    size_t points;  // 2 * view_half + 1
  } cases[] = {
      {1'024'000, 4096, 201},
      {200'000, 1024, 257},  // the lowest rate a receiver runs at: the view still fits
      {362'038, 1024, 143},
      {362'039, 2048, 283},
      {2'000'000, 8192, 205},
      {10'000'000, 32768, 165},
      {11'585'237, 32768, 143},
      {11'585'238, 65536, 283},
      {61'440'000, 65536, 55},
      // Nonsense rates give some analyser, never undefined behaviour.
      {0, 1024, 1025},
      {-5e6, 1024, 1025},
      {1e-300, 1024, 1025},
      {nan, 1024, 1025},
      {inf, 65536, 1},
      {1e300, 65536, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Analyser a(c.rate);
    EXPECT_EQ(a.fft_size(), c.n);
    std::vector<Sample> block(2 * c.n, Sample(0.5f, -0.25f));
    Measurement m = a.measure(block.data(), block.size());
    EXPECT_EQ(m.spectrum.size(), c.points);
  }
}

TEST(Analyser, ToneOffsetFromTheNominalCarrier) {
  struct Case {
    double rate;
    size_t ffts;
    double offset_hz;
  } cases[] = {
      {1'024'000, 8, 600},    {1'024'000, 8, 0},    {1'024'000, 8, -3000},
      {1'024'000, 8, 7500},   {10'000'000, 9, 600}, {10'000'000, 9, -1250},
      {2'000'000, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " S/s, " << c.offset_hz << " Hz");
    Analyser a(c.rate);
    size_t n = a.fft_size();
    double bin_hz = c.rate / static_cast<double>(n);
    auto block = tone_in_noise(c.rate, -c.rate / 4 + c.offset_hz, 0.05f, 0.2f, c.ffts * n);
    Measurement m{};
    for (int i = 0; i < 12; ++i) m = a.measure(block.data(), block.size());
    EXPECT_NEAR(m.offset_hz, c.offset_hz, 0.2 * bin_hz);
    EXPECT_GT(m.snr_db, 10.0f);
    // The spectrum's middle point is the nominal carrier, higher frequencies
    // to the right.
    size_t mid = m.spectrum.size() / 2;
    double expected_point = static_cast<double>(mid) + c.offset_hz / bin_hz;
    EXPECT_NEAR(static_cast<double>(argmax(m.spectrum)), expected_point, 0.6);
  }
}

TEST(Analyser, NoiseAloneReadsNearZeroDecibels) {
  Analyser a(1'024'000);
  Measurement m{};
  for (unsigned seed = 1; seed <= 20; ++seed) {
    auto block = tone_in_noise(1'024'000, 0, 0.0f, 0.3f, 8 * 4096, seed);
    m = a.measure(block.data(), block.size());
  }
  EXPECT_NEAR(m.snr_db, 1.0f, 1.5f);
  EXPECT_NEAR(m.spectrum[100], 0.0f, 1.5f);
}

// The mean C/N0 a user reads once the smoothing has settled, against the
// generator's, for a tone and for an Inmarsat-C-like BPSK carrier.
TEST(Analyser, CarrierToNoiseDensityMatchesTheGenerator) {
  constexpr double RATE = 1'024'000;
  constexpr float NOISE = 0.1f;
  constexpr size_t BLOCK = 8 * 4096, SETTLE = 15, READ = 45;
  const double n0 = 2.0 * NOISE * NOISE / RATE;  // complex noise power per Hz
  for (double symbol_rate : {0.0, 1200.0}) {
    const auto base = unit_carrier(RATE, symbol_rate, (SETTLE + READ) * BLOCK, 3);
    for (double cn0 : {40.0, 45.0, 50.0, 60.0, 70.0}) {
      SCOPED_TRACE(testing::Message() << "symbols/s " << symbol_rate << ", " << cn0 << " dB-Hz");
      const double power = std::pow(10.0, cn0 / 10) * n0;
      const auto samples = carrier_in_noise(RATE, -RATE / 4 + 600, base, power, NOISE,
                                            static_cast<unsigned>(cn0));
      Analyser a(RATE);
      double sum = 0;
      for (size_t b = 0; b < SETTLE + READ; ++b) {
        const Measurement m = a.measure(samples.data() + b * BLOCK, BLOCK);
        if (b < SETTLE) continue;
        ASSERT_TRUE(m.cn0_dbhz) << "level " << m.snr_db;
        sum += *m.cn0_dbhz;
      }
      EXPECT_NEAR(sum / READ, cn0, 0.5);
    }
  }
}

TEST(Analyser, NoCarrierToNoiseDensityFromTheNoiseFloor) {
  Analyser a(1'024'000);
  for (unsigned seed = 1; seed <= 60; ++seed) {
    auto block = tone_in_noise(1'024'000, 0, 0.0f, 0.3f, 8 * 4096, seed);
    const Measurement m = a.measure(block.data(), block.size());
    EXPECT_FALSE(m.cn0_dbhz) << m.snr_db;
  }
  // The threshold itself gives a number: 1.5 dB over an 11-bin window.
  EXPECT_FALSE(cn0_dbhz(1.49f, 2750));
  ASSERT_TRUE(cn0_dbhz(1.5f, 2750));
  EXPECT_NEAR(*cn0_dbhz(1.5f, 2750), 10 * std::log10((std::pow(10, 0.15) - 1) * 2750), 1e-4);
  EXPECT_FALSE(cn0_dbhz(std::nanf(""), 2750));
  EXPECT_FALSE(cn0_dbhz(20, 0));
}

TEST(Analyser, EqualStrongestWindowsReportTheLowerOne) {
  // An impulse in the middle of the window has the same power in every bin:
  // every window sum is equal and the lowest position of the search wins.
  Analyser a(1'024'000);
  std::vector<Sample> block(4096);
  block[2048] = Sample(1.0f, 0.0f);
  Measurement m = a.measure(block.data(), block.size());
  EXPECT_FLOAT_EQ(m.offset_hz, -32 * 250.0f);
}

// A block shorter than one transform measures nothing: from 0 dB the level
// keeps 0.6 and the spectrum 0.7 of its power per measurement (the 0.4 and
// 0.3 smoothing), down to the floor of −60 dB. The decibels are worked out
// by hand: 10 · log10(0.6^k) and 10 · log10(0.7^k).
TEST(Analyser, ShortBlockMeasuresNothingAndTheLevelDecays) {
  const struct {
    int after;
    float level_db, spectrum_db;
  } steps[] = {{1, -2.218f, -1.549f},   {2, -4.437f, -3.098f},  {3, -6.655f, -4.647f},
               {4, -8.874f, -6.196f},   {5, -11.092f, -7.745f}, {27, -59.899f, -41.824f},
               {28, -60.0f, -43.373f},  {60, -60.0f, -60.0f}};
  for (size_t count : {size_t{0}, size_t{100}, size_t{4095}}) {
    SCOPED_TRACE(count);
    Analyser a(1'024'000);
    std::vector<Sample> block(count, Sample(1.0f, 1.0f));
    int done = 0;
    for (const auto& step : steps) {
      Measurement m;
      while (done < step.after) {
        m = a.measure(block.data(), block.size());
        ++done;
        EXPECT_EQ(m.offset_hz, 0.0f);
      }
      SCOPED_TRACE(step.after);
      EXPECT_NEAR(m.snr_db, step.level_db, 2e-3f);
      for (float db : m.spectrum) ASSERT_NEAR(db, step.spectrum_db, 2e-3f);
    }
  }
}

TEST(Analyser, RemainderShorterThanTheFftIsIgnored) {
  auto block = tone_in_noise(1'024'000, -255'400, 0.05f, 0.3f, 3 * 4096 + 4000);
  Analyser whole(1'024'000);
  Analyser cut(1'024'000);
  Measurement a = whole.measure(block.data(), block.size());
  Measurement b = cut.measure(block.data(), 3 * 4096);
  EXPECT_EQ(a.spectrum, b.spectrum);
  EXPECT_EQ(a.snr_db, b.snr_db);
  EXPECT_EQ(a.offset_hz, b.offset_hz);
}

TEST(Analyser, ResetRestartsTheSmoothing) {
  auto strong = tone_in_noise(1'024'000, -255'400, 0.3f, 0.1f, 8 * 4096, 7);
  auto other = tone_in_noise(1'024'000, -250'000, 0.01f, 0.5f, 8 * 4096, 8);
  Analyser fresh(1'024'000);
  Analyser used(1'024'000);
  for (int i = 0; i < 4; ++i) used.measure(other.data(), other.size());
  used.reset();
  Measurement a = fresh.measure(strong.data(), strong.size());
  Measurement b = used.measure(strong.data(), strong.size());
  EXPECT_EQ(a.spectrum, b.spectrum);
  EXPECT_EQ(a.snr_db, b.snr_db);
  EXPECT_EQ(a.wide, b.wide);
  EXPECT_EQ(a.wide_snr_db, b.wide_snr_db);
  // The first measurement moves only 0.4 of the way from 0 dB.
  Measurement later{};
  for (int i = 0; i < 15; ++i) later = fresh.measure(strong.data(), strong.size());
  float settled = std::pow(10.0f, later.snr_db / 10.0f);
  EXPECT_NEAR(std::pow(10.0f, a.snr_db / 10.0f), 1.0f + (settled - 1.0f) * 0.4f,
              0.05f * settled);
}

TEST(Analyser, WideBandAroundTheNarrowOutputs) {
  struct Case {
    double rate;
    size_t ffts;
    double offset_hz;
    size_t wide_points;  // 2 * noise_half + 1
  } cases[] = {
      {1'024'000, 8, 600, 801},      {1'024'000, 8, -7000, 801}, {1'024'000, 8, 40'000, 801},
      {1'024'000, 8, -97'000, 801},  {10'000'000, 9, 600, 657},  {10'000'000, 9, -60'000, 657},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " S/s, " << c.offset_hz << " Hz");
    Analyser a(c.rate);
    const double bin_hz = c.rate / static_cast<double>(a.fft_size());
    auto block = tone_in_noise(c.rate, -c.rate / 4 + c.offset_hz, 0.05f, 0.2f, c.ffts * a.fft_size());
    Measurement m{};
    for (int i = 0; i < 12; ++i) {
      m = a.measure(block.data(), block.size());
      ASSERT_EQ(m.wide.size(), c.wide_points);
      // The spectrum is the middle of the wide one, bit for bit.
      const size_t first = (m.wide.size() - m.spectrum.size()) / 2;
      ASSERT_TRUE(std::equal(m.spectrum.begin(), m.spectrum.end(), m.wide.begin() + first));
    }
    EXPECT_DOUBLE_EQ(m.bin_hz, bin_hz);
    EXPECT_NEAR(m.wide_offset_hz, c.offset_hz, 0.2 * bin_hz);
    EXPECT_GT(m.wide_snr_db, 10.0f);
    if (std::fabs(c.offset_hz) < 8000) {
      // Found by both searches: the same window, the same numbers.
      EXPECT_EQ(m.wide_offset_hz, m.offset_hz);
      EXPECT_EQ(m.wide_snr_db, m.snr_db);
    } else {
      EXPECT_LT(m.snr_db, 3.0f);
    }
  }
}

TEST(Analyser, NonFiniteSamplesStayDefined) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Analyser a(1'024'000);
  std::vector<Sample> block(2 * 4096, Sample(0.1f, 0.1f));
  block[100] = Sample(nan, 0.0f);
  block[5000] = Sample(inf, -inf);
  Measurement m = a.measure(block.data(), block.size());
  EXPECT_EQ(m.spectrum.size(), 201u);
}

// One bad sample spoils every bin of its transform. The block it is in reads
// as the floors; the clean blocks after it bring level and spectrum back to
// what an analyser that never saw it shows.
TEST(Analyser, BlockWithANonFiniteSampleIsForgotten) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto clean = tone_in_noise(1'024'000, -255'400, 0.05f, 0.3f, 8 * 4096, 3);
  for (Sample bad : {Sample(nan, 0.0f), Sample(0.0f, -nan), Sample(inf, -inf)}) {
    SCOPED_TRACE(testing::Message() << bad);
    auto poisoned = clean;
    poisoned[5000] = bad;
    Analyser hit(1'024'000);
    Analyser spared(1'024'000);
    Measurement a = hit.measure(poisoned.data(), poisoned.size());
    Measurement b = spared.measure(clean.data(), clean.size());
    for (int i = 0; i < 25; ++i) {
      ASSERT_TRUE(std::isfinite(a.snr_db)) << "measurement " << i;
      ASSERT_TRUE(std::isfinite(a.offset_hz)) << "measurement " << i;
      for (float db : a.spectrum) ASSERT_TRUE(std::isfinite(db)) << "measurement " << i;
      a = hit.measure(clean.data(), clean.size());
      b = spared.measure(clean.data(), clean.size());
    }
    EXPECT_NEAR(a.snr_db, b.snr_db, 0.1f);
    EXPECT_EQ(a.offset_hz, b.offset_hz);
    ASSERT_EQ(a.spectrum.size(), b.spectrum.size());
    for (size_t k = 0; k < a.spectrum.size(); ++k) {
      ASSERT_NEAR(a.spectrum[k], b.spectrum[k], 0.1f) << k;
    }
  }
}

}  // namespace
}  // namespace orbivane
