// The receiver's hot path: the RTL-SDR reading thread's conversion of one
// 65,536-byte read and its hand-over to the ring, against a plain memcpy of
// the same output bytes; and the run loop's take of one block.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "devices/ring.h"
#include "devices/rtlsdr.h"

namespace orbivane {
namespace {

constexpr size_t READ_BYTES = 65536;
constexpr size_t SAMPLES = READ_BYTES / 2;
constexpr size_t RING = 1024000;  // one second at the RTL-SDR's rate

std::vector<uint8_t> random_bytes() {
  std::mt19937 rng(1);
  std::vector<uint8_t> bytes(READ_BYTES);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

void BM_ConvertAndPush(benchmark::State& state) {
  const auto bytes = random_bytes();
  const U8Table table = u8_table();
  std::vector<Sample> samples(SAMPLES);
  SampleRing ring(RING);
  for (auto _ : state) {
    convert_u8(table, bytes.data(), bytes.size(), samples.data());
    ring.push(samples.data(), samples.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * SAMPLES));
}
BENCHMARK(BM_ConvertAndPush);

void BM_ConvertOnly(benchmark::State& state) {
  const auto bytes = random_bytes();
  const U8Table table = u8_table();
  std::vector<Sample> samples(SAMPLES);
  for (auto _ : state) {
    convert_u8(table, bytes.data(), bytes.size(), samples.data());
    benchmark::DoNotOptimize(samples.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * SAMPLES));
}
BENCHMARK(BM_ConvertOnly);

// The yardstick: copying the converted block's bytes once.
void BM_MemcpyOfTheOutput(benchmark::State& state) {
  std::vector<Sample> from(SAMPLES, Sample(0.5f, -0.5f));
  std::vector<Sample> to(SAMPLES);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), SAMPLES * sizeof(Sample));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * SAMPLES));
}
BENCHMARK(BM_MemcpyOfTheOutput);

// One block as the run loop takes it at 1.024 MS/s (8 FFTs of 4096).
void BM_TakeOneBlock(benchmark::State& state) {
  constexpr size_t BLOCK = 32768;
  SampleRing ring(RING);
  std::vector<Sample> in(BLOCK, Sample(0.25f, 0.75f));
  std::vector<Sample> out(BLOCK);
  for (auto _ : state) {
    state.PauseTiming();
    ring.push(in.data(), in.size());
    state.ResumeTiming();
    const bool ok =
        ring.take(out.data(), out.size(), SampleRing::Clock::now() + std::chrono::seconds(1));
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * BLOCK));
}
BENCHMARK(BM_TakeOneBlock);

}  // namespace
}  // namespace orbivane
