// Cost of one measurement beside the bare FFTs it is built on, the price of
// planning, and what a faster (measured) plan would buy.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <time.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "engine/analyser.h"

namespace orbivane {
namespace {

std::vector<Sample> noise_block(size_t count) {
  std::mt19937 gen(3);
  std::normal_distribution<float> g(0.0f, 0.5f);
  std::vector<Sample> v(count);
  for (auto& s : v) s = Sample(g(gen), g(gen));
  return v;
}

// The transforms alone: each chunk copied into an aligned buffer and
// transformed out of place, as the analyser does.
struct BareFft {
  size_t n;
  fftwf_complex* in;
  fftwf_complex* out;
  fftwf_plan plan;
  BareFft(size_t n, unsigned flags) : n(n) {
    in = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n));
    out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n));
    plan = fftwf_plan_dft_1d(static_cast<int>(n), in, out, FFTW_FORWARD, flags);
  }
  ~BareFft() {
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
  }
  void run(const std::vector<Sample>& block) {
    for (size_t c = 0; c + n <= block.size(); c += n) {
      std::memcpy(in, block.data() + c, sizeof(fftwf_complex) * n);
      fftwf_execute(plan);
    }
    benchmark::DoNotOptimize(out[1][0]);
  }
};

// CPU seconds of this thread: the machine may be shared, and real-time
// headroom is about the work, not about waiting for a core.
double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds_of(const std::function<void()>& f, int reps) {
  double t0 = cpu_now();
  for (int i = 0; i < reps; ++i) f();
  return cpu_now() - t0;
}

// args: sample rate, FFTs per block
void BM_Measure(benchmark::State& state) {
  double rate = static_cast<double>(state.range(0));
  Analyser analyser(rate);
  size_t n = analyser.fft_size();
  auto block = noise_block(n * static_cast<size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(analyser.measure(block.data(), block.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block.size()));

  // Same work both ways, timed back to back, for the ratio.
  BareFft fft(n, FFTW_ESTIMATE);
  const int reps = 300;
  double t_measure = seconds_of([&] { analyser.measure(block.data(), block.size()); }, reps);
  double t_fft = seconds_of([&] { fft.run(block); }, reps);
  state.counters["measure_per_fft"] = t_measure / t_fft;
  state.counters["x_realtime"] = static_cast<double>(block.size()) / rate / (t_measure / reps);
}
BENCHMARK(BM_Measure)->Args({1'024'000, 8})->Args({10'000'000, 9})->Unit(benchmark::kMicrosecond);

// args: sample rate, FFTs per block, 0 estimated plan / 1 measured plan
void BM_FftOnly(benchmark::State& state) {
  Analyser sizing(static_cast<double>(state.range(0)));
  size_t n = sizing.fft_size();
  auto block = noise_block(n * static_cast<size_t>(state.range(1)));
  BareFft fft(n, state.range(2) ? FFTW_MEASURE : FFTW_ESTIMATE);
  for (auto _ : state) fft.run(block);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_FftOnly)
    ->Args({1'024'000, 8, 0})
    ->Args({1'024'000, 8, 1})
    ->Args({10'000'000, 9, 0})
    ->Args({10'000'000, 9, 1})
    ->Unit(benchmark::kMicrosecond);

// args: FFT size, 0 estimated plan / 1 measured plan; planned from scratch.
void BM_Plan(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  unsigned flags = state.range(1) ? FFTW_MEASURE : FFTW_ESTIMATE;
  for (auto _ : state) {
    fftwf_forget_wisdom();
    BareFft fft(n, flags);
    benchmark::DoNotOptimize(fft.plan);
  }
}
BENCHMARK(BM_Plan)
    ->Args({4096, 0})
    ->Args({4096, 1})
    ->Args({32768, 0})
    ->Args({32768, 1})
    ->Args({65536, 0})
    ->Args({65536, 1})
    ->Unit(benchmark::kMillisecond);

// What every engine start pays: one analyser for the rate.
void BM_AnalyserCreate(benchmark::State& state) {
  for (auto _ : state) {
    fftwf_forget_wisdom();
    Analyser a(static_cast<double>(state.range(0)));
    benchmark::DoNotOptimize(a.fft_size());
  }
}
BENCHMARK(BM_AnalyserCreate)->Arg(1'024'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orbivane
