// Every connection the client makes to this computer (is_loopback_ip) passes a gate once
// it is connected and before a byte is sent: a port that this computer's server was started
// on may be reached only while that server is what took the connection, so another account
// that listens there, on the same port of another address family or after the server ends,
// never hears a request, a key or a cookie. The client sets the gate; without one every
// connection passes. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/loopback_names.h"
#include "base/result.h"

namespace norv {

// A connection the client has made: the addresses of both its ends, as text ("127.0.0.1",
// "::1").
struct ConnectionEnds {
  std::string local_ip;
  uint16_t local_port = 0;
  std::string peer_ip;
  uint16_t peer_port = 0;
};

// Asked with a connection to this computer; an error refuses it, with a sentence for the
// user.
using LoopbackGate = std::function<Status(const ConnectionEnds& connection)>;

// Replaces the gate (an empty one lets everything through).
void set_loopback_gate(LoopbackGate gate);

// What the gate says of `connection`; one to another computer always passes. The peer's
// address is the one connected to, which may be 0.0.0.0 or :: (libcurl reports it so).
Status check_loopback_connection(const ConnectionEnds& connection);

}  // namespace norv
