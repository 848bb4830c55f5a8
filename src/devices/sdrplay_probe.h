// Guards the SDRplay device search against a vendor service that hangs or
// crashes: the search is tried first in a child process (the running
// executable started again with --sdrplay-probe), watched for at most 10 s.
#pragma once

#include <chrono>
#include <string>

#include "devices/device.h"

namespace orbivane {

// The gate every SDRplay enumeration and open passes first. Nothing on
// success (the probe passed, was skipped, or cannot be run); otherwise the
// text for the user, also printed to standard error. Once passed it stays
// passed; after a failure the next call probes again. Blocks up to 10 s.
MaybeError sdrplay_checked();

// One probe: starts `exe --sdrplay-probe` with null standard streams and
// judges its exit status, killing and reaping it once it outlives `limit`.
// Nothing when it passed or could not be started.
MaybeError run_sdrplay_probe(const std::string& exe, std::chrono::milliseconds limit);

// Body of the child process: loads the API and runs one device search.
// Returns the exit status: 0 after the search, 3 when the API did not load.
int probe_child();

}  // namespace orbivane
