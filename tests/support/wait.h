// Waiting in tests for something another thread or process does.
//
// Threads: wait_for runs on the test's thread and calls the condition there;
// the condition reads whatever the other side publishes (atomics, a locked
// value, a file).
#pragma once

#include <chrono>
#include <thread>

namespace orbivane::test {

// Polls `condition` until it holds or `limit` has passed; whether it held.
// The default is generous on purpose: a busy machine under the sanitizers is
// slow, and a wait that holds ends as soon as the condition does.
template <class Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace orbivane::test
