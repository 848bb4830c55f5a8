// How hard a receiver's converter is driven: counted where a driver turns the
// vendor's samples into complex floats, and judged over the last second.
//
// A driver counts each block it converts (count_* and convert_count_u8
// below; the 8-bit sticks through convert_u8 in rtlsdr.h) and hands the
// result to its sink with the samples. Only drivers that know their
// converter's scale count: a receiver whose full scale or step is unknown
// hands samples alone, and its input is never judged.
//
// Threads: the counting functions are plain and run on a driver's reading or
// callback thread; an InputWindow belongs to the one engine thread that feeds
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace orbivane {

// Sums over a run of converted samples. Components are I and Q values, two
// per sample; the squares are in steps of the converter (LSB) from its
// midpoint.
struct InputStats {
  uint64_t components = 0;
  uint64_t clipped = 0;  // components at the converter's limits
  double sum_squares = 0;

  InputStats& operator+=(const InputStats& o);
  // Clipped components in percent of all; 0 when nothing was counted.
  double clipped_percent() const;
  // Root mean square of the components; 0 when nothing was counted.
  double rms_lsb() const;
};

// Interleaved unsigned 8-bit I/Q (RTL-SDR, rtl_tcp), counted as it is
// converted: each byte b written as table[b] to interleaved (room for
// count_bytes / 2 * 2 floats). 0 and 255 are the limits, 127.5 the
// midpoint; an odd last byte is neither converted nor counted. Vector code
// where the processor has it (AVX2).
InputStats convert_count_u8(const float* table, const uint8_t* bytes, size_t count_bytes,
                            float* interleaved);
// The same without vector code, as processors without AVX2 run it.
InputStats convert_count_u8_portable(const float* table, const uint8_t* bytes, size_t count_bytes,
                                     float* interleaved);
// Signed 16-bit I and Q in separate arrays (SDRplay): −32768 and 32767 are
// the limits.
InputStats count_s16(const int16_t* i, const int16_t* q, size_t count);
// Interleaved float I/Q with a documented full scale (Airspy, SoapySDR
// CF32): a component whose magnitude reaches 0.999 of full_scale counts as
// clipped; lsb is the converter's step in the same units. NaN is never
// clipped.
InputStats count_f32(const float* interleaved, size_t count_samples, float full_scale, float lsb);

enum class InputVerdict : uint8_t {
  Unknown,     // the receiver reports no statistics
  Fine,
  Overloaded,  // more than 0.1 % of the components at the limits
  Weak,        // less than 2 LSB rms
};

struct InputHealth {
  InputVerdict verdict = InputVerdict::Unknown;
  float clipped_percent = 0;
  float rms_lsb = 0;
};

// The verdict on the statistics of some stretch of input; Unknown when
// nothing was counted. Overload wins over weakness.
InputHealth judge_input(const InputStats& stats);

// The statistics of the last second of input: fed what the driver counted
// since the previous feed, it keeps the newest runs that together cover at
// least one second (all of them until a second has come).
class InputWindow {
 public:
  // sample_rate in samples per second; not finite or below 1 counts as 1.
  explicit InputWindow(double sample_rate);
  void add(const InputStats& stats);
  InputHealth health() const { return judge_input(total_); }
  const InputStats& total() const { return total_; }
  void clear();

 private:
  uint64_t second_components_;
  std::deque<InputStats> runs_;
  InputStats total_;
};

}  // namespace orbivane
