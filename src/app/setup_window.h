// The setup window: where the antenna stands, by place search or typed
// coordinates. Its state and what its buttons do are control/setup.h; this
// draws it.
//
// Threads: the user-interface thread, inside a frame.
#pragma once

#include "app/host.h"
#include "control/controller.h"
#include "control/setup.h"

namespace orbivane {

// run_setup with the ImGui window.
void setup_window(Controller& control, Host& host);

}  // namespace orbivane
