// The windowed mode: opens the main window and runs its event loop until it
// closes. Returns the process exit status (0, also when the toolkit fails:
// its error text then goes to standard error).
#pragma once

#include "cli.h"

namespace orbivane {

int run_window(Options options, float width, float height);

}  // namespace orbivane
