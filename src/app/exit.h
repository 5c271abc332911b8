// How the run ends: an exit request with a code ends it (after the exit work); one
// without a code is refused so the program keeps running in the tray. Main thread.
#pragma once

#include <functional>
#include <optional>

namespace norv {

void request_exit(std::optional<int> code);
// The code the process ends with, once an exit was let through.
int exit_code();
// Work done once when the run ends (stop the recording, the agent, the local server).
void set_exit_work(std::function<void()> work);

}  // namespace norv
