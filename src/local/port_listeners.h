// Which processes serve this computer's server port: those that hold one of the user's
// listening sockets that take connections to 127.0.0.1 on it. The next start recognises
// the server by them, also when a version manager's shim started the Bun that serves.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace norv {

// The processes below `root` (`root` left out) that hold such a listener of `port`.
std::vector<pid_t> port_listeners_below(pid_t root, uint16_t port);

}  // namespace norv
