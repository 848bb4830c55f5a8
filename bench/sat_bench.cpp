// The magnetic model runs once per location change, not per frame; this
// measures one evaluation (declination and H) at places across the globe.
#include <benchmark/benchmark.h>

#include "sat/wmm.h"

namespace {

void BM_Declination(benchmark::State& state) {
  constexpr double PLACES[][2] = {{52.5, 13.4}, {-33.9, 151.2}, {64.8, -147.7}, {-0.2, -78.5}};
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = PLACES[i++ % 4];
    benchmark::DoNotOptimize(orbivane::declination(p[0], p[1], 0, 2026.9));
  }
}
BENCHMARK(BM_Declination);

}  // namespace
