/*
 * Tests SampleRing, whose samples each carry their stream position so that a taken block shows
 * where it came from. A table of push, skip and take steps checks the exact positions each take
 * returns, plus the ring's written and consumed counters at the end. Two threaded tests check that
 * a take waits for another thread's push, and that blocks stay unbroken while a producer and a
 * consumer race. A last test checks that a sink made by ring_sink keeps the ring alive.
 */
#include "devices/ring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <variant>
#include <vector>

namespace orbivane {
namespace {

using namespace std::chrono_literals;

// Sample k of a test stream carries k in its real part, so a taken block
// shows exactly which stream positions it came from.
std::vector<Sample> stream(uint64_t first, size_t count) {
  std::vector<Sample> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = Sample(static_cast<float>(first + i), 0.0f);
  return out;
}

// Reads the positions back from the real parts; this is exact only below 2^24, so the table's
// streams stay short.
std::vector<uint64_t> positions(const std::vector<Sample>& samples) {
  std::vector<uint64_t> out;
  for (const Sample& s : samples) out.push_back(static_cast<uint64_t>(s.real()));
  return out;
}

std::vector<uint64_t> range(uint64_t first, size_t count) {
  std::vector<uint64_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = first + i;
  return out;
}

// Push sends count samples starting at stream position first; Skip calls skip_to with position.
struct Push { uint64_t first; size_t count; };
struct Skip { uint64_t position; };
// expect empty: the take must time out.
struct Take { size_t count; std::vector<uint64_t> expect; };
using Step = std::variant<Push, Skip, Take>;

// written and consumed are the ring's counters expected after the last step.
struct RingCase {
  const char* what;
  size_t capacity;
  std::vector<Step> steps;
  uint64_t written;
  uint64_t consumed;
};

class RingScenario : public testing::TestWithParam<RingCase> {};

TEST_P(RingScenario, DeliversExactlyTheExpectedPositions) {
  const RingCase& c = GetParam();
  SampleRing ring(c.capacity);
  size_t step_no = 0;
  for (const Step& step : c.steps) {
    SCOPED_TRACE(testing::Message() << "step " << step_no++);
    if (auto* p = std::get_if<Push>(&step)) {
      auto run = stream(p->first, p->count);
      ring.push(run.data(), run.size());
    } else if (auto* s = std::get_if<Skip>(&step)) {
      ring.skip_to(s->position);
    } else {
      const Take& t = std::get<Take>(step);
      const uint64_t before = ring.consumed();
      std::vector<Sample> out(t.count);
      // Nothing else pushes during a scenario, so the 20 ms deadline only bounds how long a take
      // that must time out waits.
      const bool ok = ring.take(out.data(), t.count, SampleRing::Clock::now() + 20ms);
      if (t.expect.empty()) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(ring.consumed(), before) << "a timed-out take must not consume";
      } else {
        ASSERT_TRUE(ok);
        EXPECT_EQ(positions(out), t.expect);
      }
    }
  }
  EXPECT_EQ(ring.written(), c.written);
  EXPECT_EQ(ring.consumed(), c.consumed);
}

// Example: in case 4, three samples are consumed and positions 3 to 10 fill the 8-slot ring
// exactly. Pushing 11 puts the reader one more than a ring behind, so it drops to half a ring and
// the take returns 8 to 11.
INSTANTIATE_TEST_SUITE_P(
    Table, RingScenario,
    testing::Values(
        RingCase{"plain", 8, {Push{0, 5}, Take{3, range(0, 3)}}, 5, 3},
        RingCase{"wraps at the end of the buffer",
                 8,
                 {Push{0, 6}, Take{6, range(0, 6)}, Push{6, 5}, Take{5, range(6, 5)}},
                 11,
                 11},
        RingCase{"a run longer than the ring keeps its last samples, half a ring unread",
                 8,
                 {Push{0, 20}, Take{4, range(16, 4)}, Take{1, {}}},
                 20,
                 20},
        RingCase{"a whole ring behind loses nothing",
                 8,
                 {Push{0, 3}, Take{3, range(0, 3)}, Push{3, 8}, Take{8, range(3, 8)}},
                 11,
                 11},
        RingCase{"one more than a ring behind drops to half a ring",
                 8,
                 {Push{0, 3}, Take{3, range(0, 3)}, Push{3, 8}, Push{11, 1}, Take{4, range(8, 4)}},
                 12,
                 12},
        RingCase{"too few samples at the deadline",
                 8,
                 {Push{0, 3}, Take{5, {}}, Take{3, range(0, 3)}},
                 3,
                 3},
        RingCase{"more than the ring can never be taken", 4, {Push{0, 4}, Take{5, {}}}, 4, 0},
        RingCase{"skip forward, never back",
                 8,
                 {Push{0, 5}, Skip{2}, Skip{1}, Take{3, range(2, 3)}},
                 5,
                 5},
        RingCase{"skip into the future discards what is still to come",
                 8,
                 {Push{0, 5}, Skip{10}, Take{1, {}}, Push{5, 7}, Take{2, range(10, 2)}},
                 12,
                 12},
        RingCase{"a far future skip survives pushes",
                 4,
                 {Skip{20}, Push{0, 3}, Push{3, 3}, Take{1, {}}},
                 6,
                 20},
        RingCase{"a zero capacity is one sample",
                 0,
                 {Push{0, 1}, Take{1, range(0, 1)}, Push{1, 1}, Take{1, range(1, 1)}},
                 2,
                 2}),
    [](const testing::TestParamInfo<RingCase>& info) {
      // Cases are named by index because gtest parameter names allow only letters, digits and
      // underscores, and the descriptions have spaces.
      return "case" + std::to_string(info.index);
    });

TEST(SampleRing, TakeWaitsForAPushFromAnotherThread) {
  SampleRing ring(16);
  std::thread producer([&] {
    // The delay makes the take below already be waiting when the push arrives; its 5 s deadline
    // only limits a failing run.
    std::this_thread::sleep_for(30ms);
    auto run = stream(0, 4);
    ring.push(run.data(), run.size());
  });
  std::vector<Sample> out(4);
  EXPECT_TRUE(ring.take(out.data(), 4, SampleRing::Clock::now() + 5s));
  EXPECT_EQ(positions(out), range(0, 4));
  producer.join();
}

// A producer pushing runs of uneven length against a consumer taking blocks:
// every block must be one unbroken stretch of the stream, later blocks never
// go back, and positions beyond 2^24 stay exact (real + imaginary parts).
TEST(SampleRing, ConcurrentProducerAndConsumerKeepBlocksContiguous) {
  const size_t capacity = 4096;
  const size_t block = 512;
  const uint64_t total = 600000;
  SampleRing ring(capacity);
  auto encode = [](uint64_t k) {
    // The low 16 bits go in the real part and the rest in the imaginary part, so each part stays
    // far below 2^24 and converts exactly.
    return Sample(static_cast<float>(k & 0xFFFF), static_cast<float>(k >> 16));
  };
  auto decode = [](Sample s) {
    return (static_cast<uint64_t>(s.imag()) << 16) | static_cast<uint64_t>(s.real());
  };
  std::thread producer([&] {
    std::vector<Sample> run;
    uint64_t k = 0;
    size_t len = 1;
    while (k < total) {
      // The run lengths step pseudo-randomly through 1 to 1021, so runs fall on both sides of
      // block and wrap boundaries.
      len = len * 7 % 1021 + 1;
      run.clear();
      for (size_t i = 0; i < len; ++i) run.push_back(encode(k + i));
      ring.push(run.data(), run.size());
      k += len;
    }
  });
  std::vector<Sample> out(block);
  uint64_t next_min = 0;
  uint64_t blocks = 0;
  while (ring.take(out.data(), block, SampleRing::Clock::now() + 2s)) {
    const uint64_t first = decode(out[0]);
    // When the consumer falls behind, the ring may drop samples, so a block may start later than
    // the last one ended but never earlier.
    ASSERT_GE(first, next_min);
    for (size_t i = 1; i < block; ++i) ASSERT_EQ(decode(out[i]), first + i);
    next_min = first + block;
    ++blocks;
    // Once no further whole block can come from the stream, this stops instead of waiting 2 s for
    // a take that will fail.
    if (next_min + block > total) break;
  }
  producer.join();
  EXPECT_GT(blocks, 0u);
  // The unread samples never exceed the capacity, whatever was dropped.
  EXPECT_LE(ring.written() - ring.consumed(), capacity);
}

TEST(SampleRing, SinkKeepsTheRingAlive) {
  auto ring = std::make_shared<SampleRing>(8);
  std::weak_ptr<SampleRing> watch = ring;
  Sink sink = ring_sink(ring);
  // After this reset the sink holds the only reference: the push below must still reach the ring,
  // and clearing the sink must free it.
  ring.reset();
  auto run = stream(0, 3);
  sink(run.data(), run.size());
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(watch.lock()->written(), 3u);
  sink = nullptr;
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace orbivane
