#include "devices/input_stats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orbivane {
namespace {

// More than this share of components at the limits means the converter
// clips often enough to distort what the meter measures.
constexpr double OVERLOAD_PERCENT = 0.1;
// Below this spread the converter's steps are coarser than the noise, and
// the level reads low.
constexpr double WEAK_RMS_LSB = 2.0;

}  // namespace

InputStats& InputStats::operator+=(const InputStats& o) {
  components += o.components;
  clipped += o.clipped;
  sum_squares += o.sum_squares;
  return *this;
}

double InputStats::clipped_percent() const {
  if (components == 0) return 0;
  return 100.0 * static_cast<double>(clipped) / static_cast<double>(components);
}

double InputStats::rms_lsb() const {
  if (components == 0) return 0;
  return std::sqrt(sum_squares / static_cast<double>(components));
}

namespace {

// Counting interleaved u8 I/Q works on p(255 - p), which is zero exactly at
// the limits and gives the square about the midpoint:
// (2p - 255)^2 = 65025 - 4p(255 - p). Of p and 255 - p one is at most 127,
// so their product fits the signed-by-unsigned byte multiply of the vector
// units without saturating (2 * 127 * 128 < 32768 for a pair).
InputStats u8_result(size_t n, uint64_t products, uint64_t clipped) {
  InputStats s;
  s.components = n;
  s.clipped = clipped;
  s.sum_squares = static_cast<double>(65025 * static_cast<uint64_t>(n) - 4 * products) / 4;
  return s;
}

void u8_plain(const float* table, const uint8_t* bytes, size_t begin, size_t end, float* out,
              uint64_t& products, uint64_t& clipped) {
  for (size_t k = begin; k < end; ++k) {
    const uint64_t p = bytes[k];
    products += p * (255 - p);
    clipped += static_cast<uint64_t>(p == 0 || p == 255);
    out[k] = table[p];
  }
}

#if defined(__x86_64__)
// 32 bytes counted in vector registers while the conversion of the same
// bytes keeps the load ports busy: the two overlap, so counting costs the
// conversion almost nothing (a second pass would cost a tenth of it).
__attribute__((target("avx2"))) InputStats u8_avx2(const float* table, const uint8_t* bytes,
                                                   size_t n, float* out) {
  uint64_t products = 0, clipped = 0;
  size_t k = 0;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones8 = _mm256_set1_epi8(-1);
  const __m256i ones16 = _mm256_set1_epi16(1);
  // Chunks between widenings: an 8-bit clip lane gains at most one per
  // chunk, a 32-bit product lane at most 4 * 127 * 128.
  constexpr size_t RUN = 255;
  while (n - k >= 32) {
    const size_t chunks = std::min((n - k) / 32, RUN);
    __m256i sums = zero, clips = zero;
    for (size_t c = 0; c < chunks; ++c, k += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + k));
      const __m256i mirrored = _mm256_xor_si256(v, ones8);  // 255 - p
      const __m256i low = _mm256_min_epu8(v, mirrored);
      const __m256i high = _mm256_max_epu8(v, mirrored);
      sums = _mm256_add_epi32(sums, _mm256_madd_epi16(_mm256_maddubs_epi16(high, low), ones16));
      // A lane at a limit compares as all ones, that is -1.
      clips = _mm256_sub_epi8(clips, _mm256_cmpeq_epi8(low, zero));
      // Unrolled: a loop's own counting and branch per sample would cost
      // as much as the counting above.
      float* o = out + k;
      const uint8_t* b = bytes + k;
#pragma GCC unroll 32
      for (int j = 0; j < 32; ++j) o[j] = table[b[j]];
    }
    alignas(32) uint64_t wide[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(wide), _mm256_sad_epu8(clips, zero));
    clipped += wide[0] + wide[1] + wide[2] + wide[3];
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
    for (uint32_t lane : lanes) products += lane;
  }
  u8_plain(table, bytes, k, n, out, products, clipped);
  return u8_result(n, products, clipped);
}
#endif

InputStats u8_portable(const float* table, const uint8_t* bytes, size_t n, float* out) {
  uint64_t products = 0, clipped = 0;
  u8_plain(table, bytes, 0, n, out, products, clipped);
  return u8_result(n, products, clipped);
}

bool vector_u8() {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}

}  // namespace

InputStats convert_count_u8(const float* table, const uint8_t* bytes, size_t count_bytes,
                            float* interleaved) {
  const size_t n = count_bytes / 2 * 2;
#if defined(__x86_64__)
  if (vector_u8()) return u8_avx2(table, bytes, n, interleaved);
#endif
  return u8_portable(table, bytes, n, interleaved);
}

InputStats convert_count_u8_portable(const float* table, const uint8_t* bytes, size_t count_bytes,
                                     float* interleaved) {
  return u8_portable(table, bytes, count_bytes / 2 * 2, interleaved);
}

InputStats count_s16(const int16_t* i, const int16_t* q, size_t count) {
  uint64_t clipped = 0;
  double sum_squares = 0;
  for (size_t k = 0; k < count; ++k) {
    const int32_t a = i[k], b = q[k];
    clipped += static_cast<uint64_t>(a == -32768 || a == 32767) +
               static_cast<uint64_t>(b == -32768 || b == 32767);
    // In doubles: two squares of −32768 overflow 32 bits.
    sum_squares += static_cast<double>(a) * a + static_cast<double>(b) * b;
  }
  InputStats s;
  s.components = 2 * static_cast<uint64_t>(count);
  s.clipped = clipped;
  s.sum_squares = sum_squares;
  return s;
}

InputStats count_f32(const float* interleaved, size_t count_samples, float full_scale, float lsb) {
  const float limit = 0.999f * full_scale;
  uint64_t clipped = 0;
  double sum_squares = 0;
  for (size_t k = 0; k < 2 * count_samples; ++k) {
    const float v = interleaved[k];
    clipped += static_cast<uint64_t>(std::fabs(v) >= limit);
    sum_squares += static_cast<double>(v) * v;
  }
  const double per_lsb = 1.0 / static_cast<double>(lsb);
  InputStats s;
  s.components = 2 * static_cast<uint64_t>(count_samples);
  s.clipped = clipped;
  s.sum_squares = sum_squares * per_lsb * per_lsb;
  return s;
}

InputHealth judge_input(const InputStats& stats) {
  InputHealth h;
  if (stats.components == 0) return h;
  const double clipped = stats.clipped_percent();
  const double rms = stats.rms_lsb();
  h.clipped_percent = static_cast<float>(clipped);
  h.rms_lsb = static_cast<float>(rms);
  if (clipped > OVERLOAD_PERCENT) {
    h.verdict = InputVerdict::Overloaded;
  } else if (rms < WEAK_RMS_LSB) {
    h.verdict = InputVerdict::Weak;
  } else {
    h.verdict = InputVerdict::Fine;
  }
  return h;
}

InputWindow::InputWindow(double sample_rate) {
  const double rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, 1.0, 1e12) : 1.0;
  second_components_ = 2 * static_cast<uint64_t>(rate);
}

void InputWindow::add(const InputStats& stats) {
  if (stats.components == 0) return;
  runs_.push_back(stats);
  uint64_t newer = 0;  // components in the runs after the front one
  for (auto it = runs_.begin() + 1; it != runs_.end(); ++it) newer += it->components;
  while (runs_.size() > 1 && newer >= second_components_) {
    runs_.pop_front();
    newer -= runs_.front().components;
  }
  // Summed afresh each time: a running total would gather rounding over a
  // long run.
  total_ = InputStats{};
  for (const InputStats& r : runs_) total_ += r;
}

void InputWindow::clear() {
  runs_.clear();
  total_ = InputStats{};
}

}  // namespace orbivane
