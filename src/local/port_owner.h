// Who listens on this computer's server port. The listening sockets that take connections
// to 127.0.0.1:port come from /proc/net/tcp and tcp6; the port counts as ours only when
// every one of them is an open descriptor of our server or of a process below it. The
// parsing and the decision are pure; `loopback_port_owner` reads /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/process_stat.h"

namespace norv {

struct ListeningSocket {
  uint64_t inode = 0;
  uid_t uid = 0;
  bool operator==(const ListeningSocket&) const = default;
};

// The LISTEN sockets of one /proc/net/tcp or tcp6 text on `port` that a connection to
// 127.0.0.1 reaches: bound to 127.0.0.1 or 0.0.0.0, or to :: or ::ffff:127.0.0.1.
std::vector<ListeningSocket> loopback_listeners(std::string_view proc_net_tcp, uint16_t port);

// The listeners of this computer's /proc/net/tcp and tcp6 that take connections to
// 127.0.0.1:port. The port choice and the owner check both count these, so a port the
// choice finds free is one the owner check finds nobody on.
std::vector<ListeningSocket> loopback_listeners_on(uint16_t port);

// `root` and every process below it, from the (pid, parent) pairs of all processes.
std::set<pid_t> process_tree(pid_t root, const std::vector<ProcessStat>& all);

// The inode of an open descriptor's link text "socket:[12345]"; none for anything else.
std::optional<uint64_t> socket_inode(std::string_view fd_link);

enum class PortOwner { nobody, ours, someone_else };
PortOwner port_owner(const std::vector<ListeningSocket>& listeners, uid_t user,
                     const std::set<uint64_t>& our_sockets);

// The decision on this computer's /proc for the server process `server`.
PortOwner loopback_port_owner(uint16_t port, pid_t server);

}  // namespace norv
