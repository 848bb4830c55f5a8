// A hand-over point between one worker thread and the user-interface thread:
// the worker puts a value, the next frame takes it out. A value put before the
// previous one was taken replaces it. The mutex is held only to move one value.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace orbivane {

template <class T>
class Slot {
 public:
  void put(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(value);
  }
  // The waiting value, leaving the slot empty.
  std::optional<T> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace orbivane
