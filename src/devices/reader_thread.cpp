/*
 * Stops a driver's reading thread by clearing its running flag and polling every 5 ms for its
 * finished flag. It joins the thread when it ends in time, and otherwise detaches it and marks the
 * device gone.
 */
#include "devices/reader_thread.h"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "devices/device.h"

namespace orbivane {

using namespace std::chrono_literals;

bool end_reader(std::thread& thread, std::atomic<bool>& running,
                const std::atomic<bool>& finished, const std::string& who) {
  constexpr auto LIMIT = 1500ms;
  running.store(false);
  const auto until = std::chrono::steady_clock::now() + LIMIT;
  while (!finished.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  if (!finished.load()) {
    fmt::print(stderr, "ERROR {}: reading thread did not end within {:.1f} s\n", who,
               std::chrono::duration<double>(LIMIT).count());
    // Detached, because destroying a joinable std::thread terminates the process.
    thread.detach();
    DEVICE_GONE.store(true);
    return false;
  }
  thread.join();
  return true;
}

}  // namespace orbivane
