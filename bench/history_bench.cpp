// The level history's strip chart, per frame: its shapes from a full minute
// of measurements at the engine's rate (30 a second) and at the ring's
// limit, without the rest of the window.
#include <chrono>

#include <benchmark/benchmark.h>

#include "app/history_plot.h"

namespace orbivane {
namespace {

void BM_HistoryShapes(benchmark::State& state) {
  const auto now = LevelHistory::Clock::time_point{} + std::chrono::hours(1);
  const auto points = static_cast<size_t>(state.range(0));
  LevelHistory history;
  for (size_t i = 0; i < points; ++i) {
    history.add(now - LevelHistory::WINDOW + LevelHistory::WINDOW * i / points, float(i % 97) / 5);
  }
  HistoryShapes shapes;
  for (auto _ : state) {
    history_shapes({10, 400}, {480, 452}, history, now, 12, shapes);
    benchmark::DoNotOptimize(shapes.trace.points.data());
  }
}
BENCHMARK(BM_HistoryShapes)->Arg(1800)->Arg(LevelHistory::CAPACITY)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orbivane
