// This computer's TCP sockets as /proc/net/tcp and tcp6 list them, and the socket on the far
// end of a connection: the one whose own address is the connection's peer and whose remote
// address is the connection's own. Whose a far end is (its uid, the descriptor that holds
// it) tells who made or took a connection on this computer. The parsing is pure; the
// readers of /proc are marked. Any thread.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace norv {

// An address and port of either family; an IPv4 address is held as ::ffff:a.b.c.d, as an
// IPv6 socket would see it, so the two families compare.
struct SocketAddress {
  std::array<uint8_t, 16> ip{};
  uint16_t port = 0;
  bool operator==(const SocketAddress&) const = default;
};

// An IPv4 address (host order) as ::ffff:a.b.c.d.
std::array<uint8_t, 16> mapped_v4(uint32_t v4);
bool is_mapped_v4(const std::array<uint8_t, 16>& ip);

// From text ("127.0.0.1", "::1", "::ffff:127.0.0.1"); none for anything else.
std::optional<SocketAddress> socket_address(std::string_view ip, uint16_t port);

// One TCP connection as this side holds it.
struct TcpConnection {
  SocketAddress local;
  SocketAddress peer;
};

// The two ends of connected socket `fd` (getsockname, getpeername); none when it is not a
// connected TCP socket of either family.
std::optional<TcpConnection> tcp_connection_of(int fd);

// One line of /proc/net/tcp or tcp6.
struct TcpSocket {
  SocketAddress local;
  SocketAddress remote;
  uint8_t state = 0;  // the kernel's TCP state number: 1 established, 3 syn-recv, 10 listen
  uid_t uid = 0;
  uint64_t inode = 0;  // 0 while no process holds it (not accepted yet)
  bool operator==(const TcpSocket&) const = default;
};
inline constexpr uint8_t TCP_ESTABLISHED_STATE = 0x01;
inline constexpr uint8_t TCP_SYN_RECV_STATE = 0x03;
inline constexpr uint8_t TCP_LISTEN_STATE = 0x0A;

// Every well-formed line of one /proc/net/tcp or tcp6 text, in order.
std::vector<TcpSocket> tcp_sockets(std::string_view proc_net_tcp);

// The far end of `connection` among `sockets` while the connection is up (established, or
// still waiting to be accepted); none once it is gone.
std::optional<TcpSocket> far_end_of(const std::vector<TcpSocket>& sockets,
                                    const TcpConnection& connection);

// Both tables of this computer, read from /proc (missing ones read as empty).
std::vector<TcpSocket> this_computers_tcp_sockets();

}  // namespace norv
