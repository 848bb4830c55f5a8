// The hand-over buffer between a driver's thread and the run loop.
//
// One producer (the driver's reading thread or vendor callback, through the
// sink) and one consumer (the engine thread). Positions are absolute sample
// counts over the whole run: sample k lives at k mod capacity. Samples from
// consumed() to written() are unread. The producer never blocks on the
// consumer: when the reader falls a whole ring behind, push drops the oldest
// unread samples so that half a ring stays unread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "devices/device.h"

namespace orbivane {

class SampleRing {
 public:
  using Clock = std::chrono::steady_clock;

  // capacity is at least 1; a 0 is taken as 1.
  explicit SampleRing(size_t capacity);

  // Producer side. Copies the run in (a run longer than the ring keeps only
  // its last capacity() samples) and wakes the reader, even for an empty run.
  // The run's input statistics, when given, are added to those not yet
  // taken, whether or not its samples survive.
  void push(const Sample* samples, size_t count, const InputStats* stats = nullptr);

  // Consumer side. Blocks until count unread samples exist or the deadline
  // passes. On success copies them to out and returns true; on a timeout
  // returns false and consumed() is unchanged. A reader more than a ring
  // behind first skips to exactly one ring behind. count must not exceed
  // capacity(); a larger count never succeeds.
  bool take(Sample* out, size_t count, Clock::time_point deadline);

  // Consumer side. The input statistics pushed since the last call, and
  // none from then on.
  InputStats take_input_stats();

  // consumed := max(consumed, position): discards everything before position,
  // including samples not yet written.
  void skip_to(uint64_t position);

  uint64_t written() const;
  uint64_t consumed() const;
  size_t capacity() const { return buf_.size(); }

 private:
  // Copies between the ring starting at absolute position `from` and a flat
  // run, in at most two pieces split at the ring's end.
  void copy_in(uint64_t from, const Sample* src, size_t count);
  void copy_out(uint64_t from, Sample* dst, size_t count) const;

  mutable std::mutex mutex_;
  std::condition_variable signal_;
  std::vector<Sample> buf_;
  uint64_t written_ = 0;
  uint64_t consumed_ = 0;
  InputStats stats_;
};

// The sink handed to a driver's start: pushes into the ring and keeps it
// alive for as long as the driver holds the sink.
Sink ring_sink(std::shared_ptr<SampleRing> ring);

}  // namespace orbivane
