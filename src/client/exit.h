// How the run ends: an exit request with a code ends it; one
// without a code is refused so the program keeps running in the tray. Main thread.
#pragma once

#include <optional>

namespace norv {

void request_exit(std::optional<int> code);
// The code the process ends with, once an exit was let through.
int exit_code();

// The exit event, once the loop has ended: what the client started ends with it.
void on_exit_event();

}  // namespace norv
