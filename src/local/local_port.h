// The local server's port on 127.0.0.1: the saved one when it is free, else the first free
// one of the 50 preferred ports, else one the system picks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace norv {

inline constexpr uint16_t FIRST_PREFERRED_PORT = 47310;
inline constexpr uint16_t LAST_PREFERRED_PORT = 47359;

struct PortProbes {
  std::function<bool(uint16_t)> is_free;
  std::function<std::optional<uint16_t>()> system_port;
};

// A saved port of 0 counts as none (port 0 is "any port", not a place to listen).
uint16_t choose_local_port(std::optional<uint16_t> saved, const PortProbes& probes);

// A TCP listener can be bound on 127.0.0.1 at `port` (the test listener is closed at once),
// and no listener of any address family that may take 127.0.0.1's connections holds it (one
// on [::] with IPV6_V6ONLY lets the bind through, and is counted all the same).
bool loopback_port_is_free(uint16_t port);
// A port the system assigns to a listener on 127.0.0.1 port 0 (the listener is closed at
// once); none when that fails.
std::optional<uint16_t> bind_any_loopback_port();
// A free port (as above) that `pick` gives (the system's by default): the system looks only
// at 127.0.0.1's side, so a port it picks may be held on [::]; a few are tried. None when
// that fails.
std::optional<uint16_t> loopback_system_port(
    const std::function<std::optional<uint16_t>()>& pick = bind_any_loopback_port);

PortProbes loopback_port_probes();

}  // namespace norv
