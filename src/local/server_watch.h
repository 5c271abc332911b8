// Watching this computer's server once it is up. A server that ends while it is still the
// one held (a crash, the out-of-memory killer, a kill from outside) is let go at once, so
// the client stops talking to its port, and the client is told.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "local/local_state.h"

namespace norv {

// What woke the watch's wait: `poll_result` and its `error_number`, whether it watches the
// process's descriptor at all (none when the process had already ended), and the events of
// the wake descriptor and of the process's. Only the process's own event (or its having
// ended before) is the server's end. Pure.
enum class WatchWake { again, server_ended, watch_ended, failed };
WatchWake watch_wake(int poll_result, int error_number, bool watching_exit, short wake_events,
                     short exit_events);

// Starts a task that waits for `server` to end without polling. `on_stopped` runs on that
// task with the server's port, only when the server ended by itself while held; a server
// that the client stops or replaces ends the watch quietly.
void watch_server_exit(Local& local, const std::shared_ptr<ServerProcess>& server, uint16_t port,
                       std::function<void(uint16_t port)> on_stopped);

}  // namespace norv
