// Every connection the client makes to this computer (127.0.0.0/8, ::1) passes a gate once
// it is connected and before a byte is sent: a port that this computer's server was started
// on may be reached only while that server still owns its listener, so another account that
// binds the port after the server ends never hears a request, a key or a cookie. The client
// sets the gate; without one every connection passes. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace norv {

// Asked with the port of a loopback connection; an error refuses it, with a sentence for
// the user.
using LoopbackGate = std::function<Status(uint16_t port)>;

// Replaces the gate (an empty one lets everything through).
void set_loopback_gate(LoopbackGate gate);

// Whether `ip` (as text: "127.0.0.1", "::1", "::ffff:127.0.0.2") is this computer itself.
bool is_loopback_ip(std::string_view ip);

// What the gate says of a connection to `ip`:`port`; other addresses always pass.
Status check_connection_peer(std::string_view ip, uint16_t port);

}  // namespace norv
