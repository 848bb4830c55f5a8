// Ending a driver's own reading thread, which may be stuck in a vendor call
// that never returns.
//
// Threads: called on the engine thread that owns the driver; the reading
// thread raises `finished` as it leaves its loop.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace orbivane {

// Clears `running` and waits up to 1.5 s for `finished`, then joins the
// thread and returns true. A thread that does not finish is detached instead
// (it keeps its own share of what it reads with), "ERROR {who}: reading
// thread did not end within 1.5 s" goes to standard error, DEVICE_GONE is
// raised and the result is false: the caller must never release the device.
bool end_reader(std::thread& thread, std::atomic<bool>& running,
                const std::atomic<bool>& finished, const std::string& who);

}  // namespace orbivane
