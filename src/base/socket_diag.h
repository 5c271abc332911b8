// The socket on the far end of one TCP connection of this computer, looked up exactly in
// the kernel's socket diagnostics (NETLINK_SOCK_DIAG), by the connection's four addresses:
// no table is read whole, so what other sockets exist (another account's flood of them)
// costs nothing. Building the request and reading the answer are pure; `far_end_socket`
// asks the kernel. Any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/tcp_table.h"

namespace norv {

// What the kernel tells of one socket.
struct DiagSocket {
  SocketAddress local;
  SocketAddress remote;
  uint8_t state = 0;  // the kernel's TCP state number, as in base/tcp_table.h
  uid_t uid = 0;
  uint64_t inode = 0;  // 0 while no process holds it
  bool operator==(const DiagSocket&) const = default;
};

// The netlink message that asks for the far end of `connection`: the socket whose own
// address is the connection's peer and whose remote address is the connection's own.
std::vector<uint8_t> far_end_request(const TcpConnection& connection);

// The far end of `connection` from the kernel's answer to far_end_request: none when the
// kernel has no such socket (or answers with another, a listener say); an error for an
// answer that says nothing or that cannot be read.
Result<std::optional<DiagSocket>> far_end_from_answer(std::string_view answer,
                                                      const TcpConnection& connection);

// Whether `far` is a socket that `user` holds: it is the user's, a process holds it, and
// it is connected (its own side may have finished sending). Pure.
bool far_end_is_held_by(const DiagSocket& far, uid_t user);

// Asks the kernel for the far end of `connection`; an error when it cannot be asked.
Result<std::optional<DiagSocket>> far_end_socket(const TcpConnection& connection);

}  // namespace norv
