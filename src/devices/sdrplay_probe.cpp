#include "devices/sdrplay_probe.h"

namespace orbivane {

bool sdrplay_checked() { return false; }
int probe_child() { return 0; }

}  // namespace orbivane
