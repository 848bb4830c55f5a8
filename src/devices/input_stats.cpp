#include "devices/input_stats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orbivane {
namespace {

// More than this share of components at the limits means the converter
// clips often enough to distort what the meter measures.
constexpr double OVERLOAD_PERCENT = 0.1;
// Below this spread the converter's steps are coarser than the noise, and
// the level reads low.
constexpr double WEAK_RMS_LSB = 2.0;

// Bytes counted at a time: the clipped count fits 8 bits, the squares
// (at most 255² each) 31 bits.
constexpr size_t U8_STRETCH = 128;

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

InputStats count_u8(const uint8_t* bytes, size_t count_bytes) {
  const size_t n = count_bytes / 2 * 2;
  uint64_t clipped = 0, squares = 0;
  // Integer lanes over stretches of a fixed length, every byte alike: the
  // compiler turns this into vector code (a multiply-add of 16-bit lanes),
  // which keeps the counting cheap beside the table conversion. The bytes
  // that fill no stretch are counted one by one.
  const auto add = [&](const uint8_t* p, size_t len) {
    uint8_t c = 0;
    int32_t s2 = 0;
    for (size_t j = 0; j < len; ++j) {
      // Twice the distance from the midpoint 127.5: an odd integer.
      const int16_t d = static_cast<int16_t>(2 * p[j] - 255);
      c = static_cast<uint8_t>(c + (static_cast<uint8_t>(p[j] + 1) <= 1));
      s2 += d * d;
    }
    clipped += c;
    squares += static_cast<uint64_t>(s2);
  };
  size_t k = 0;
  for (; k + U8_STRETCH <= n; k += U8_STRETCH) add(bytes + k, U8_STRETCH);
  add(bytes + k, n - k);
  InputStats s;
  s.components = n;
  s.clipped = clipped;
  s.sum_squares = static_cast<double>(squares) / 4;
  return s;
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
