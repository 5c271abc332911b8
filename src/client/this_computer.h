// This computer's server and moving, wired into the client: the setups the two areas get,
// and the entry points of the command, start-up, the router's routes and the exit.
#pragma once

#include <string>

#include "local/start_this_computer.h"
#include "moving/moving.h"

namespace norv {

LocalSetup client_local_setup();
MovingSetup client_moving_setup();

// Switches the client to a place ("this-computer" or a server address). Blocking: tasks.
Status switch_to_place(const std::string& place);

// The start-up task when the saved server is "this-computer": on failure the log line
// "[norv] this computer: ..." and the connect window.
void launch_this_computer();

// The switch route's task: on failure the log line "[norv] switch: ..." and the page
// event `norv-desktop-error` with the text.
void switch_place(const std::string& to);

}  // namespace norv
