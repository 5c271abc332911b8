// This computer's server and moving, wired into the client: the entry points of the
// command, start-up, the router's routes and the exit.
#pragma once

#include <string>

#include "local/start_this_computer.h"
#include "moving/moving.h"

namespace norv {

// Sets the gate of the client's connections to this computer (see net/loopback_gate.h).
void guard_this_computer_connections();

// No web view loads anything from a port a server of ours was started on while our server
// does not serve it (`unserved_guarded_ports`). Main thread; asked again whenever that
// changes. Keeps the web views to their own ports too (below).
void keep_web_views_off_stopped_servers();

// A page loads sub-resources from this computer only when it is a page of this computer at
// a port whose pages the client shows (`own_page_ports`), and only from that port. Main
// thread; asked again whenever those ports change, and before the main window opens.
void keep_web_views_to_own_ports();

// This computer's server ended by itself: the current server is let go when it was that
// one, its port is blocked in the web views, and every window showing its pages or opened
// from them goes; the connect window says why. Any thread.
void on_this_computer_stopped(uint16_t port);

// Switches the client to a place ("this-computer" or a server address). Blocking: tasks.
Status switch_to_place(const std::string& place);

// The `use_this_computer` command: while the start-up launch runs (and no other place was
// chosen since it began), its outcome; otherwise a start of this computer. Blocking: tasks.
Status use_this_computer();

// The start-up launch: `begin_launch` on the main thread before the task, then the task
// `launch_this_computer`, which on failure writes the log line "[norv] this computer: ..."
// and opens the connect window.
void begin_launch();
void launch_this_computer();

// The switch route's task: switch_to_place, and on failure the log line
// "[norv] switch: ..." and the page event `norv-desktop-error` with the text.
void run_switch_route(const std::string& to);

}  // namespace norv
