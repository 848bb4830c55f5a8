#include "devices/input_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "devices/ring.h"
#include "devices/rtlsdr.h"

namespace orbivane {
namespace {

// Pairs repeated to a block: the formats' values as a driver receives them.
std::vector<uint8_t> u8_block(std::vector<uint8_t> pairs, size_t times) {
  std::vector<uint8_t> out;
  for (size_t t = 0; t < times; ++t) out.insert(out.end(), pairs.begin(), pairs.end());
  return out;
}

// The 8-bit bytes are counted as the sticks' conversion counts them.
InputStats counted_u8(const std::vector<uint8_t>& bytes) {
  std::vector<Sample> out(bytes.size() / 2);
  return convert_u8(u8_table(), bytes.data(), bytes.size(), out.data());
}

InputStats u8(std::vector<uint8_t> pairs, size_t times) {
  return counted_u8(u8_block(std::move(pairs), times));
}

InputStats s16(std::vector<int16_t> i, std::vector<int16_t> q) {
  return count_s16(i.data(), q.data(), i.size());
}

InputStats f32(std::vector<float> interleaved) {
  return count_f32(interleaved.data(), interleaved.size() / 2, 1.0f, 1.0f / 2048);
}

TEST(InputStats, CountsTheLimitsAndTheSpreadOfEachFormat) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string name;
    InputStats stats;
    uint64_t components, clipped;
    double rms_lsb;
  } cases[] = {
      // 8-bit: the midpoint lies between 127 and 128.
      {"u8 silent", u8({127, 128}, 500), 1000, 0, 0.5},
      {"u8 ±10.5 square", u8({117, 138, 138, 117}, 250), 1000, 0, 10.5},
      // An offset from the midpoint counts: I stays 12.5 above it.
      {"u8 offset", u8({140, 120, 140, 130}, 300), 1200, 0, std::sqrt(93.75)},
      {"u8 both limits", u8({0, 255, 255, 0, 128, 127, 1, 254}, 100), 800, 400, std::sqrt(12128.75)},
      // Longer than the stretches the counting sums at a time, with a tail.
      {"u8 long with tail", u8({0, 128, 255, 128}, 16411), 65644, 32822, std::sqrt(8128.25)},
      {"u8 odd byte ignored", counted_u8({0, 0, 255}), 2, 2, 127.5},
      {"u8 empty", counted_u8({}), 0, 0, 0.0},
      {"s16 ±1000", s16({1000, -1000, 1000, -1000}, {-1000, 1000, -1000, 1000}), 8, 0, 1000.0},
      {"s16 limits", s16({-32768, 32767, -32767, 32766}, {0, 0, 0, 0}), 8, 2,
       std::sqrt((32768.0 * 32768 + 2 * 32767.0 * 32767 + 32766.0 * 32766) / 8)},
      // Squares of the lowest value, summed, would overflow 32 bits.
      {"s16 all at the lower limit", s16({-32768, -32768}, {-32768, -32768}), 4, 4, 32768.0},
      {"f32 ±0.5 of full scale", f32({0.5f, -0.5f, -0.5f, 0.5f}), 4, 0, 1024.0},
      {"f32 0.999 clips, below does not",
       f32({0.999f, -0.9989f, -1.2f, 0.0f, nan, 0.0f, 0.0f, 0.0f}), 8, 2, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.stats.components, c.components);
    EXPECT_EQ(c.stats.clipped, c.clipped);
    if (std::isnan(c.rms_lsb)) {
      EXPECT_TRUE(std::isnan(c.stats.rms_lsb())) << c.stats.rms_lsb();
    } else {
      EXPECT_NEAR(c.stats.rms_lsb(), c.rms_lsb, 1e-3 * std::max(c.rms_lsb, 1.0));
    }
  }
}

TEST(InputStats, TheRtlSdrConversionCountsWhatItConverts) {
  std::mt19937 rng(7);
  const auto random_bytes = [&](size_t n) {
    std::vector<uint8_t> b(n);
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    return b;
  };
  // The vector code goes 32 bytes at a time and widens its sums every 255
  // of those; the lengths run over those edges, with an odd byte or not.
  const struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"pairs and a stray byte", u8_block({0, 200, 60, 255, 3}, 3)},
      {"one vector and a tail", random_bytes(50)},
      {"one widening and a chunk", random_bytes(255 * 32 + 32)},
      {"a read of the stick, odd", random_bytes(65537)},
      {"all at the limits", u8_block({0, 255}, 9000)},
      {"all at the midpoint", u8_block({127, 128}, 9000)},
  };
  const U8Table table = u8_table();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = c.bytes.size() / 2;
    std::vector<Sample> out(n), plain(n);
    const InputStats converted = convert_u8(table, c.bytes.data(), c.bytes.size(), out.data());
    const InputStats portable = convert_count_u8_portable(
        table.data(), c.bytes.data(), c.bytes.size(), reinterpret_cast<float*>(plain.data()));
    // What the plain loop finds, byte by byte.
    uint64_t clipped = 0;
    double squares = 0;
    for (size_t k = 0; k < 2 * n; ++k) {
      clipped += c.bytes[k] == 0 || c.bytes[k] == 255;
      squares += (c.bytes[k] - 127.5) * (c.bytes[k] - 127.5);
    }
    for (const InputStats& s : {converted, portable}) {
      EXPECT_EQ(s.components, 2 * n);
      EXPECT_EQ(s.clipped, clipped);
      EXPECT_EQ(s.sum_squares, squares);
    }
    for (size_t j = 0; j < n; ++j) {
      const Sample want(table[c.bytes[2 * j]], table[c.bytes[2 * j + 1]]);
      ASSERT_EQ(out[j], want) << j;
      ASSERT_EQ(plain[j], want) << j;
    }
  }
}

// Stats of `components` values of which `clipped` sit at the limits, with an
// rms of `rms` LSB.
InputStats made(uint64_t components, uint64_t clipped, double rms) {
  InputStats s;
  s.components = components;
  s.clipped = clipped;
  s.sum_squares = rms * rms * static_cast<double>(components);
  return s;
}

TEST(InputVerdict, ThresholdsAtTheirEdges) {
  struct Case {
    const char* name;
    InputStats stats;
    InputVerdict verdict;
  } cases[] = {
      {"nothing counted", InputStats{}, InputVerdict::Unknown},
      {"0.1 % clipped is still fine", made(100000, 100, 30), InputVerdict::Fine},
      {"just over 0.1 % clipped", made(100000, 101, 30), InputVerdict::Overloaded},
      {"2 LSB is fine", made(100000, 0, 2.0), InputVerdict::Fine},
      {"just under 2 LSB", made(100000, 0, 1.999), InputVerdict::Weak},
      {"overload wins over weakness", made(1000, 500, 0.5), InputVerdict::Overloaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InputHealth h = judge_input(c.stats);
    EXPECT_EQ(h.verdict, c.verdict);
    EXPECT_FLOAT_EQ(h.clipped_percent, static_cast<float>(c.stats.clipped_percent()));
    EXPECT_FLOAT_EQ(h.rms_lsb, static_cast<float>(c.stats.rms_lsb()));
  }
}

TEST(InputWindow, KeepsTheRunsThatCoverTheLastSecond) {
  InputWindow window(1000);  // a second is 2000 components
  EXPECT_EQ(window.health().verdict, InputVerdict::Unknown);
  // Five runs of 600 components; run k has k clipped.
  for (uint64_t k = 1; k <= 5; ++k) window.add(made(600, k, 10));
  // Runs 2 to 5: the newest ones that reach a second.
  EXPECT_EQ(window.total().components, 2400u);
  EXPECT_EQ(window.total().clipped, 2u + 3 + 4 + 5);
  window.add(InputStats{});  // a run the driver counted nothing in
  EXPECT_EQ(window.total().components, 2400u);
  // An overload a second ago is forgotten once enough fine input followed.
  window.clear();
  window.add(made(1000, 900, 10));
  EXPECT_EQ(window.health().verdict, InputVerdict::Overloaded);
  window.add(made(2000, 0, 10));
  EXPECT_EQ(window.health().verdict, InputVerdict::Fine);
  EXPECT_EQ(window.total().components, 2000u);
}

TEST(InputStats, TravelWithTheSamplesThroughTheRing) {
  auto ring = std::make_shared<SampleRing>(4);
  Sink sink = ring_sink(ring);
  std::vector<Sample> run(6);
  sink(run.data(), run.size(), made(12, 3, 5));  // longer than the ring: still counted
  sink(run.data(), 2);                           // a run without statistics
  sink(run.data(), 2, made(4, 1, 5));
  const InputStats taken = ring->take_input_stats();
  EXPECT_EQ(taken.components, 16u);
  EXPECT_EQ(taken.clipped, 4u);
  EXPECT_EQ(ring->take_input_stats().components, 0u);
  EXPECT_EQ(ring->written(), 10u);
  // A sink made from a function of the samples alone never sees statistics.
  size_t seen = 0;
  Sink plain = [&seen](const Sample*, size_t count) { seen += count; };
  plain(run.data(), 3, made(6, 6, 0));
  EXPECT_EQ(seen, 3u);
}

}  // namespace
}  // namespace orbivane
