// What the demo costs per published block: synthesis alone and with its
// analysis. The demo publishes one block every 30 ms of pause plus this.
#include <benchmark/benchmark.h>

#include "engine/demo.h"

namespace orbivane {
namespace {

void BM_DemoSynthesise(benchmark::State& state) {
  DemoSource demo;
  for (auto _ : state) benchmark::DoNotOptimize(demo.synthesise().data());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(demo.block().size()));
}
BENCHMARK(BM_DemoSynthesise)->Unit(benchmark::kMillisecond);

void BM_DemoBlock(benchmark::State& state) {
  DemoSource demo;
  for (auto _ : state) benchmark::DoNotOptimize(demo.next());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(demo.block().size()));
}
BENCHMARK(BM_DemoBlock)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orbivane
