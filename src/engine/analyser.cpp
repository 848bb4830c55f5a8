#include "engine/analyser.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "util/numbers.h"

namespace orbivane {

namespace {

// FFTW's planner and plan destruction share global state; only executing a
// plan is thread-safe. Every analyser plans under this one lock.
//
// Plans are estimated, not measured. A measured plan runs the transforms
// 1.3 (N 4096) to 2 (N 32768) times faster but costs 0.15 s to 1.3 s of
// processor time at every engine start, and may pick a different algorithm
// in the next process (different rounding, so the demo would no longer
// repeat bit for bit). Estimated plans leave the analysis hundreds of times
// faster than real time at the 1 to 3 MS/s the receivers run at, and still
// about 20 times at 10 MS/s.
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}


// Rates outside this range mean nothing for a receiver; clamping them keeps
// every size below finite and every conversion to an integer defined.
constexpr double MIN_RATE = 1.0;
constexpr double MAX_RATE = 1e12;

}  // namespace

std::optional<float> cn0_dbhz(float level_db, double window_hz) {
  // Noise alone reads about +1 dB, not 0: the level is the largest window
  // sum of the peak search, which lies above the average of the noise.
  // Below the threshold the number would describe the noise, not a carrier.
  if (!(level_db >= CN0_MIN_LEVEL_DB) || !(window_hz > 0)) return std::nullopt;
  // The level is the mean power per bin of the signal window over the noise
  // per bin, (C + N0 W) / (N0 W) for a carrier C whose power lies within
  // the window of width W; so C/N0 = (level − 1) W. The FFT window's power
  // scales the carrier's and the noise's bins alike and drops out.
  const double snr_lin = std::pow(10.0, static_cast<double>(level_db) / 10);
  return static_cast<float>(10 * std::log10((snr_lin - 1) * window_hz));
}

// Four windows' sums side by side: each lane adds its window's bins in the
// same order as a plain loop would, so the sums are the same to the bit.
using Lanes = float __attribute__((vector_size(16)));
constexpr size_t LANES = 4;

struct Analyser::Impl {
  int64_t n = 0;
  double bin_hz = 0;
  int64_t centre_bin = 0;
  int64_t sig_half = 0;
  int64_t search_half = 0;
  int64_t view_half = 0;
  int64_t noise_half = 0;
  float snr_lin = 1.0f;
  float wide_snr_lin = 1.0f;

  std::vector<float> window;
  fftwf_complex* scratch = nullptr;  // windowed chunk, FFTW-aligned
  fftwf_complex* bins = nullptr;     // its transform (out of place: faster)
  std::vector<float> power;
  std::vector<uint32_t> sorted;      // noise band as total-order keys
  // The bins every output reads, in frequency order: centre_bin - widest
  // up to centre_bin + widest, gathered once per block so that the loops
  // over them run on contiguous memory.
  int64_t widest = 0;
  std::vector<float> band;
  std::vector<float> sums;  // window sums of a peak search
  std::vector<float> avg;  // the whole noise band; the view is its middle
  fftwf_plan plan = nullptr;

  // Only the bins the measurement reads (the widest of the noise band, the
  // view and the peak search, all centred on centre_bin) are accumulated:
  // one or two contiguous runs of FFT output.
  struct Run {
    size_t start, len;
  };
  Run runs[2] = {};
  int run_count = 0;

  // Euclidean remainder: N is a power of two, so it divides 2^64 and the
  // (well-defined) unsigned wrap-around keeps the remainder intact.
  size_t bin(int64_t k) const {
    return static_cast<size_t>(static_cast<uint64_t>(k) & static_cast<uint64_t>(n - 1));
  }

  int64_t half_width(double hz) const {
    double h = std::round(hz / bin_hz);
    // Beyond N/2 a band would cover the spectrum more than once; that only
    // happens below 200 kS/s, which no receiver runs at.
    return static_cast<int64_t>(std::clamp(h, 0.0, static_cast<double>(n / 2)));
  }

  void plan_runs() {
    widest = std::max({noise_half, view_half, search_half + sig_half});
    if (2 * widest + 1 >= n) {
      runs[0] = {0, static_cast<size_t>(n)};
      run_count = 1;
      return;
    }
    size_t first = bin(centre_bin - widest);
    size_t len = static_cast<size_t>(2 * widest + 1);
    size_t tail = static_cast<size_t>(n) - first;
    if (len <= tail) {
      runs[0] = {first, len};
      run_count = 1;
    } else {
      runs[0] = {first, tail};
      runs[1] = {0, len - tail};
      run_count = 2;
    }
  }

  void accumulate(const Sample* chunk, bool first) {
    for (int64_t i = 0; i < n; ++i) {
      scratch[i][0] = chunk[i].real() * window[i];
      scratch[i][1] = chunk[i].imag() * window[i];
    }
    fftwf_execute(plan);
    for (int r = 0; r < run_count; ++r) {
      float* p = power.data() + runs[r].start;
      const fftwf_complex* x = bins + runs[r].start;
      size_t len = runs[r].len;
      if (first) {
        for (size_t i = 0; i < len; ++i) p[i] = x[i][0] * x[i][0] + x[i][1] * x[i][1];
      } else {
        for (size_t i = 0; i < len; ++i) p[i] += x[i][0] * x[i][0] + x[i][1] * x[i][1];
      }
    }
  }

  void gather_band() {
    for (size_t k = 0; k < band.size(); ++k)
      band[k] = power[bin(centre_bin - widest + static_cast<int64_t>(k))];
  }

  // The strongest window of 2 * sig_half + 1 bins centred within +-half of
  // centre_bin (the first of equals): its power sum and centre. Needs
  // half + sig_half <= widest. Each window's sum adds its bins from the
  // lowest up; the windows side by side, so the additions run in vector
  // lanes instead of one long chain.
  std::pair<float, int64_t> strongest(int64_t half) {
    const size_t count = static_cast<size_t>(2 * half + 1);
    float* window_sums = sums.data();
    const float* first = band.data() + (widest - half - sig_half);
    const int64_t width = 2 * sig_half + 1;
    size_t j = 0;
    for (; j + LANES <= count; j += LANES) {
      Lanes sum = {};
      for (int64_t i = 0; i < width; ++i) {
        Lanes v;
        std::memcpy(&v, first + j + static_cast<size_t>(i), sizeof v);
        sum += v;
      }
      std::memcpy(window_sums + j, &sum, sizeof sum);
    }
    for (; j < count; ++j) {
      float sum = 0.0f;
      for (int64_t i = 0; i < width; ++i) sum += first[j + static_cast<size_t>(i)];
      window_sums[j] = sum;
    }
    float peak = 0.0f;
    size_t peak_at = static_cast<size_t>(half);  // the centre when nothing is above zero
    for (size_t j = 0; j < count; ++j) {
      if (window_sums[j] > peak) {
        peak = window_sums[j];
        peak_at = j;
      }
    }
    return {peak, static_cast<int64_t>(peak_at) - half};
  }

  // The window's power-weighted centre over the noise, in bins.
  float centre_of(int64_t peak_j, float noise) const {
    float weight = 0.0f;
    float moment = 0.0f;
    for (int64_t i = -sig_half; i <= sig_half; ++i) {
      float v = std::max(power[bin(centre_bin + peak_j + i)] - noise, 0.0f);
      weight += v;
      moment += v * static_cast<float>(i);
    }
    float offset_bins = static_cast<float>(peak_j);
    if (weight > 0.0f) offset_bins += moment / weight;
    return offset_bins;
  }

  // One step of the spectrum's smoothing, relative to the noise, with the
  // floor that keeps a NaN from staying. The noise band is four times the
  // view, and this is most of what the wide view costs, so it runs in
  // vector lanes; same operations in the same order as the plain loop for
  // the last bins, so the view's values are those of a plain loop.
  void smooth_band(float noise) {
    constexpr float FLOOR = 1e-6f;
    const float* noise_band = band.data() + (widest - noise_half);
    float* smoothed = avg.data();
    const size_t count = avg.size();
    size_t k = 0;
    for (; k + LANES <= count; k += LANES) {
      Lanes power_now, before;
      std::memcpy(&power_now, noise_band + k, sizeof power_now);
      std::memcpy(&before, smoothed + k, sizeof before);
      const Lanes p = power_now / noise;
      const Lanes next = before + (p - before) * 0.3f;
      // fmax(next, FLOOR) lane by lane: the floor where next is not above
      // it, NaN included.
      const Lanes floor = {FLOOR, FLOOR, FLOOR, FLOOR};
      const Lanes kept = next > floor ? next : floor;
      std::memcpy(smoothed + k, &kept, sizeof kept);
    }
    for (; k < count; ++k) {
      const float p = noise_band[k] / noise;
      smoothed[k] = std::fmax(smoothed[k] + (p - smoothed[k]) * 0.3f, FLOOR);
    }
  }

  float noise_floor() {
    const float* noise_band = band.data() + (widest - noise_half);
    for (size_t k = 0; k < sorted.size(); ++k) sorted[k] = total_order_key(noise_band[k]);
    auto mid = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), mid, sorted.end());
    // fmax, not std::max: a NaN median (one NaN sample spoils every bin of
    // its transform) must give the floor, not pass it.
    return std::fmax(from_total_order_key(*mid) / 0.958f, 1e-12f);
  }
};

Analyser::Analyser(double sample_rate) : impl_(new Impl) {
  Impl& a = *impl_;
  double rate = std::isnan(sample_rate) ? MIN_RATE : std::clamp(sample_rate, MIN_RATE, MAX_RATE);
  double e = std::round(std::log2(rate / 250.0));
  a.n = int64_t{1} << static_cast<int>(std::clamp(e, 10.0, 16.0));
  a.bin_hz = rate / static_cast<double>(a.n);
  a.centre_bin = -(a.n / 4);
  a.sig_half = std::max<int64_t>(a.half_width(1125.0), 1);
  a.search_half = a.half_width(8000.0);
  a.view_half = a.half_width(25000.0);
  a.noise_half = a.half_width(100000.0);
  a.plan_runs();

  size_t n = static_cast<size_t>(a.n);
  a.window.resize(n);
  for (size_t i = 0; i < n; ++i) {
    a.window[i] =
        0.5f - 0.5f * std::cos(TWO_PI_F * static_cast<float>(i) / static_cast<float>(n));
  }
  a.power.assign(n, 0.0f);
  a.sorted.assign(static_cast<size_t>(2 * a.noise_half + 1), 0);
  a.avg.assign(static_cast<size_t>(2 * a.noise_half + 1), 1.0f);
  a.band.assign(static_cast<size_t>(2 * a.widest + 1), 0.0f);
  a.sums.assign(a.band.size(), 0.0f);

  {
    std::lock_guard<std::mutex> lock(planner_mutex());
    a.scratch = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n));
    a.bins = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n));
    if (a.scratch && a.bins) {
      a.plan = fftwf_plan_dft_1d(static_cast<int>(n), a.scratch, a.bins, FFTW_FORWARD,
                                 FFTW_ESTIMATE);
    }
  }
  if (!a.scratch || !a.bins || !a.plan) {
    release();
    throw std::bad_alloc();
  }
  std::memset(a.scratch, 0, sizeof(fftwf_complex) * n);
  std::memset(a.bins, 0, sizeof(fftwf_complex) * n);
}

Analyser::~Analyser() { release(); }

void Analyser::release() {
  if (!impl_) return;
  {
    std::lock_guard<std::mutex> lock(planner_mutex());
    if (impl_->plan) fftwf_destroy_plan(impl_->plan);
    if (impl_->scratch) fftwf_free(impl_->scratch);
    if (impl_->bins) fftwf_free(impl_->bins);
  }
  delete impl_;
  impl_ = nullptr;
}

size_t Analyser::fft_size() const { return static_cast<size_t>(impl_->n); }

double Analyser::window_hz() const {
  return static_cast<double>(2 * impl_->sig_half + 1) * impl_->bin_hz;
}

void Analyser::reset() {
  impl_->snr_lin = 1.0f;
  impl_->wide_snr_lin = 1.0f;
  std::fill(impl_->avg.begin(), impl_->avg.end(), 1.0f);
}

Measurement Analyser::measure(const Sample* samples, size_t count) {
  Impl& a = *impl_;
  size_t n = static_cast<size_t>(a.n);
  size_t chunks = samples ? count / n : 0;
  if (chunks == 0) {
    for (int r = 0; r < a.run_count; ++r)
      std::fill_n(a.power.begin() + static_cast<std::ptrdiff_t>(a.runs[r].start), a.runs[r].len,
                  0.0f);
  }
  for (size_t c = 0; c < chunks; ++c) a.accumulate(samples + c * n, c == 0);
  a.gather_band();

  float noise = a.noise_floor();
  const float window_bins = static_cast<float>(2 * a.sig_half + 1);

  const auto [peak, peak_j] = a.strongest(a.search_half);
  float offset_bins = a.centre_of(peak_j, noise);
  // The smoothed values keep their floors: a block of non-finite samples
  // reads as the floor once, and the blocks after it bring the values back.
  float snr_now = (peak / window_bins) / noise;
  a.snr_lin = std::fmax(a.snr_lin + (snr_now - a.snr_lin) * 0.4f, 1e-6f);

  // The same search over the whole noise band, windows kept inside it.
  const auto [wide_peak, wide_j] = a.strongest(std::max<int64_t>(a.noise_half - a.sig_half, 0));
  float wide_offset_bins = a.centre_of(wide_j, noise);
  float wide_now = (wide_peak / window_bins) / noise;
  a.wide_snr_lin = std::fmax(a.wide_snr_lin + (wide_now - a.wide_snr_lin) * 0.4f, 1e-6f);

  Measurement m;
  m.wide.resize(a.avg.size());
  a.smooth_band(noise);
  for (size_t k = 0; k < a.avg.size(); ++k) m.wide[k] = 10.0f * std::log10(a.avg[k]);
  const auto view_first = m.wide.begin() + static_cast<std::ptrdiff_t>(a.noise_half - a.view_half);
  m.spectrum.assign(view_first, view_first + static_cast<std::ptrdiff_t>(2 * a.view_half + 1));
  m.snr_db = 10.0f * std::log10(a.snr_lin);
  m.offset_hz = static_cast<float>(static_cast<double>(offset_bins) * a.bin_hz);
  m.wide_snr_db = 10.0f * std::log10(a.wide_snr_lin);
  m.wide_offset_hz = static_cast<float>(static_cast<double>(wide_offset_bins) * a.bin_hz);
  m.bin_hz = static_cast<float>(a.bin_hz);
  m.cn0_dbhz = cn0_dbhz(m.snr_db, window_hz());
  return m;
}

}  // namespace orbivane
