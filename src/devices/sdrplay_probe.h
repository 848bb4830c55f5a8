// Guards the SDRplay enumeration against a hanging vendor service by trying
// it first in a child process (the running executable with --sdrplay-probe).
#pragma once

namespace orbivane {

// True when the SDRplay search may run in this process. The first call
// starts the child and waits for its verdict (up to 10 s); later calls
// answer from the remembered result.
bool sdrplay_checked();

// Body of the child: tries the SDRplay enumeration and returns the exit
// status that tells the parent how it went.
int probe_child();

}  // namespace orbivane
