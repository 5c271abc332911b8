// Whose is the socket on the far end of a connection to this computer's server port. The
// port is judged per connection, never by the set of listeners: a listener that cannot take
// the connection (one of another address family, say) changes nothing. The far end comes
// from /proc/net/tcp and tcp6 (base/tcp_table.h), and it counts as ours only when it is an
// open descriptor of our server or of a process below it. The parsing and the decision
// are pure; `connection_owner` and `loopback_port_owner` read /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/process_stat.h"
#include "base/tcp_table.h"

namespace norv {

// Whether a listener bound to `listener` may take a connection to `peer`: the same address
// and port, or the port on the wildcard of its family (:: counts for IPv4 too: whether it
// is IPV6_V6ONLY cannot be read from /proc).
bool listener_takes(const SocketAddress& listener, const SocketAddress& peer);

struct ListeningSocket {
  uint64_t inode = 0;
  uid_t uid = 0;
  bool operator==(const ListeningSocket&) const = default;
};

// The LISTEN sockets of one /proc/net/tcp or tcp6 text on `port` that may take a connection
// to 127.0.0.1: bound to 127.0.0.1 or 0.0.0.0, or to :: or ::ffff:127.0.0.1.
std::vector<ListeningSocket> loopback_listeners(std::string_view proc_net_tcp, uint16_t port);

// The listeners of this computer's /proc/net/tcp and tcp6 that may take connections to
// 127.0.0.1:port, of either family. The port choice counts these, so it takes no port that
// anyone listens on.
std::vector<ListeningSocket> loopback_listeners_on(uint16_t port);

enum class PortOwner { nobody, ours, someone_else };

// The decision on the sockets of both tables for `connection`, made by `user`, where
// `our_sockets` are the inodes our server's processes hold:
// - no far end (the connection is gone): nobody;
// - a far end of another user: someone else's at once;
// - a far end that a process holds: ours only when that is one of our sockets;
// - a far end still waiting to be accepted: ours when every listener of the user that may
//   have taken it is one of our sockets; else none yet (the accept will tell).
std::optional<PortOwner> far_end_owner(const std::vector<TcpSocket>& sockets,
                                       const TcpConnection& connection, uid_t user,
                                       const std::set<uint64_t>& our_sockets);

// How long a far end may wait to be accepted before it counts as someone else's.
inline constexpr std::chrono::milliseconds ACCEPT_WAIT{2'000};

// The decision on this computer's /proc for the server process `server`, waiting (up to
// `accept_wait`) while the far end is not yet accepted.
PortOwner connection_owner(const TcpConnection& connection, pid_t server,
                           std::chrono::milliseconds accept_wait = ACCEPT_WAIT);

// For a port the client has no connection to: a connection to 127.0.0.1:port is made,
// judged as above and closed (nothing is sent). Nobody when it is refused.
PortOwner loopback_port_owner(uint16_t port, pid_t server);

}  // namespace norv
