#include "app/window.h"

namespace orbivane {

int run_window(Options, float, float) { return 0; }

}  // namespace orbivane
