// A sink for receiver drivers in tests: it counts, keeps and checks what a
// driver hands over, and lets the test wait for it.
//
// Threads: the sink runs on the driver's reading thread (or the vendor
// library's callback thread); every other member runs on the test's thread.
// One lock guards it all; the waits sleep on a condition the sink signals.
#pragma once

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "devices/device.h"

namespace orbivane::test {

class SampleCollector {
 public:
  // At most this many samples (and hand-over lengths) are kept: a stream
  // that runs for long stays within bounds.
  static constexpr size_t KEEP = size_t{1} << 20;

  // A sink that holds the collector: the test's own pointer's use_count()
  // shows whether the driver still holds the sink.
  static Sink sink(const std::shared_ptr<SampleCollector>& c) {
    return [c](const Sample* samples, size_t n) {
      std::lock_guard<std::mutex> lock(c->mutex_);
      for (size_t k = 0; k < n; ++k) {
        if (!std::isfinite(samples[k].real()) || !std::isfinite(samples[k].imag())) ++c->bad_;
      }
      if (c->kept_.size() < KEEP) c->kept_.insert(c->kept_.end(), samples, samples + n);
      if (c->runs_.size() < KEEP) c->runs_.push_back(n);
      ++c->calls_;
      c->received_ += n;
      c->changed_.notify_all();
    };
  }

  // Samples in all, hand-overs, and samples that were not finite.
  size_t received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  size_t calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  size_t bad() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bad_;
  }
  // The length of each hand-over, in order.
  std::vector<size_t> runs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
  }
  // The samples kept since the last take(), in order.
  std::vector<Sample> kept() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
  }
  std::vector<Sample> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(kept_, {});
  }

  // Whether at least `total` samples have come in all within `limit`.
  bool wait_received(size_t total, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return received_ >= total; });
  }
  // Whether `n` more samples than now come within `limit`.
  bool wait_more(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t target = received_ + n;
    return changed_.wait_for(lock, limit, [&] { return received_ >= target; });
  }
  // Whether `n` samples are kept since the last take() within `limit`.
  bool wait_kept(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return kept_.size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Sample> kept_;
  std::vector<size_t> runs_;
  size_t received_ = 0;
  size_t calls_ = 0;
  size_t bad_ = 0;
};

}  // namespace orbivane::test
