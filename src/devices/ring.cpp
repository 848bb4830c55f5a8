/*
 * A fixed-capacity circular buffer of samples between a driver's thread and one consumer. push
 * writes under the mutex and wakes the waiter, while take blocks until count samples lie between
 * consumed and written or the deadline passes. Positions are absolute 64-bit counts, and each
 * one's slot is its position modulo the capacity. Statistics pushed with the samples add up until
 * take_input_stats hands them over and resets them.
 */
#include "devices/ring.h"

#include <algorithm>
#include <utility>

namespace orbivane {

SampleRing::SampleRing(size_t capacity) : buf_(std::max<size_t>(capacity, 1)) {}

void SampleRing::copy_in(uint64_t from, const Sample* src, size_t count) {
  const size_t cap = buf_.size();
  while (count > 0) {
    const size_t pos = static_cast<size_t>(from % cap);
    const size_t piece = std::min(cap - pos, count);
    std::copy_n(src, piece, buf_.begin() + static_cast<std::ptrdiff_t>(pos));
    src += piece;
    from += piece;
    count -= piece;
  }
}

void SampleRing::copy_out(uint64_t from, Sample* dst, size_t count) const {
  const size_t cap = buf_.size();
  while (count > 0) {
    const size_t pos = static_cast<size_t>(from % cap);
    const size_t piece = std::min(cap - pos, count);
    std::copy_n(buf_.begin() + static_cast<std::ptrdiff_t>(pos), piece, dst);
    dst += piece;
    from += piece;
    count -= piece;
  }
}

void SampleRing::push(const Sample* samples, size_t count, const InputStats* stats) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stats != nullptr) stats_ += *stats;
    const size_t cap = buf_.size();
    // Only the last capacity samples of an over-long run can survive; the
    // positions still advance by the whole run.
    if (count > cap) {
      written_ += count - cap;
      samples += count - cap;
      count = cap;
    }
    copy_in(written_, samples, count);
    written_ += count;
    // consumed may lie ahead of written after a skip_to into the future.
    if (written_ > consumed_ && written_ - consumed_ > cap) consumed_ = written_ - cap / 2;
  }
  signal_.notify_one();
}

bool SampleRing::take(Sample* out, size_t count, Clock::time_point deadline) {
  const size_t cap = buf_.size();
  // A request larger than the ring can never be met, so the call waits out the deadline and then
  // fails.
  if (count > cap) {
    std::unique_lock<std::mutex> lock(mutex_);
    signal_.wait_until(lock, deadline, [] { return false; });
    return false;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (!signal_.wait_until(lock, deadline, [&] { return written_ >= consumed_ + count; })) {
    return false;
  }
  if (consumed_ + cap < written_) consumed_ = written_ - cap;
  copy_out(consumed_, out, count);
  consumed_ += count;
  return true;
}

InputStats SampleRing::take_input_stats() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(stats_, InputStats{});
}

void SampleRing::skip_to(uint64_t position) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Never moves the position backwards. It may point past written, and take then waits until
  // writing catches up.
  consumed_ = std::max(consumed_, position);
}

uint64_t SampleRing::written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

uint64_t SampleRing::consumed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return consumed_;
}

Sink ring_sink(std::shared_ptr<SampleRing> ring) {
  return [ring = std::move(ring)](const Sample* samples, size_t count, const InputStats* stats) {
    ring->push(samples, count, stats);
  };
}

}  // namespace orbivane
