/*
 * Parses the text of /proc/net/tcp and tcp6 into TcpSocket rows and finds a connection's far end
 * among them. Every address, whether from either table, a sockaddr or text, is held as 16 bytes
 * with IPv4 as ::ffff:a.b.c.d, so a v4 connection matches its row whichever table lists it.
 * tcp_sockets splits each line into words and keeps a line only when every field it needs parses.
 * this_computers_tcp_sockets joins both tables, and far_end_of scans the joined list.
 */
#include "base/tcp_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

#include "base/atomic_file.h"
#include "base/whole_number.h"

namespace norv {
namespace {

// Runs of spaces and tabs separate words and never yield empty ones, so "  0: 0100007F:B8CE" gives
// "0:" and "0100007F:B8CE".
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The kernel prints each 32-bit word of an address as the number it holds in memory, so
// the word in network order is ntohl of what it printed.
std::optional<uint32_t> address_word(std::string_view hex) {
  auto word = whole_number<uint32_t>(hex, 16);
  // Exactly eight digits are required even when fewer parse, so each word fills its four bytes.
  if (!word || hex.size() != 8) return std::nullopt;
  return ntohl(*word);
}

void put_word(std::array<uint8_t, 16>& ip, size_t at, uint32_t word) {
  // Writes most significant byte first: 0x7F000001 becomes bytes 7F 00 00 01 at ip[at] through
  // ip[at+3].
  for (size_t i = 0; i < 4; ++i) ip[at + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
}

// "0100007F:B8CE" or 32 hex digits, a colon and the port.
std::optional<SocketAddress> table_address(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = whole_number<uint16_t>(text.substr(colon + 1), 16);
  std::string_view hex = text.substr(0, colon);
  if (!port) return std::nullopt;
  SocketAddress address;
  address.port = *port;
  // Eight digits are an IPv4 address; on a little-endian host "0100007F" reads as 0x0100007F and
  // ntohl turns it into 0x7F000001, 127.0.0.1. Thirty-two digits are four such words of an IPv6
  // address.
  if (hex.size() == 8) {
    auto word = address_word(hex);
    if (!word) return std::nullopt;
    address.ip = mapped_v4(*word);
    return address;
  }
  if (hex.size() != 32) return std::nullopt;
  for (size_t i = 0; i < 4; ++i) {
    auto word = address_word(hex.substr(i * 8, 8));
    if (!word) return std::nullopt;
    put_word(address.ip, i * 4, *word);
  }
  return address;
}

std::optional<SocketAddress> from_sockaddr(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    // sin_addr is in network order; ntohl gives the host-order value that mapped_v4 takes.
    return SocketAddress{mapped_v4(ntohl(v4.sin_addr.s_addr)), ntohs(v4.sin_port)};
  }
  if (address.ss_family != AF_INET6) return std::nullopt;
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  SocketAddress found;
  // IPv6 bytes are already in network order and are copied as they are, so a v4-mapped peer equals
  // the mapped_v4 form.
  std::copy(std::begin(v6.sin6_addr.s6_addr), std::end(v6.sin6_addr.s6_addr), found.ip.begin());
  found.port = ntohs(v6.sin6_port);
  return found;
}

}  // namespace

std::array<uint8_t, 16> mapped_v4(uint32_t v4) {
  std::array<uint8_t, 16> ip{};
  // Bytes 0 to 9 stay zero from the value-initialization.
  ip[10] = ip[11] = 0xFF;
  put_word(ip, 12, v4);
  return ip;
}

bool is_mapped_v4(const std::array<uint8_t, 16>& ip) {
  return std::all_of(ip.begin(), ip.begin() + 10, [](uint8_t b) { return b == 0; }) &&
         ip[10] == 0xFF && ip[11] == 0xFF;
}

std::optional<SocketAddress> socket_address(std::string_view ip, uint16_t port) {
  std::string text(ip);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
    return SocketAddress{mapped_v4(ntohl(v4.s_addr)), port};
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
  SocketAddress address;
  std::copy(std::begin(v6.s6_addr), std::end(v6.s6_addr), address.ip.begin());
  address.port = port;
  return address;
}

std::optional<TcpConnection> tcp_connection_of(int fd) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_size = sizeof local;
  socklen_t peer_size = sizeof peer;
  // getpeername fails on an unconnected socket, so only connected sockets give a result; families
  // other than IPv4 and IPv6 are then refused by from_sockaddr.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0)
    return std::nullopt;
  auto local_end = from_sockaddr(local);
  auto peer_end = from_sockaddr(peer);
  if (!local_end || !peer_end) return std::nullopt;
  return TcpConnection{*local_end, *peer_end};
}

std::vector<TcpSocket> tcp_sockets(std::string_view text) {
  std::vector<TcpSocket> found;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
    auto fields = words(line);
    if (fields.size() < 10) continue;
    auto local = table_address(fields[1]);
    auto remote = table_address(fields[2]);
    auto state = whole_number<uint8_t>(fields[3], 16);
    auto uid = whole_number<uid_t>(fields[7]);
    auto inode = whole_number<uint64_t>(fields[9]);
    // The header line is dropped here because its address words have no colon; the state must be
    // exactly two hex digits; one bad line is skipped without losing the rest.
    if (!local || !remote || !state || fields[3].size() != 2 || !uid || !inode) continue;
    found.push_back({*local, *remote, *state, *uid, *inode});
  }
  return found;
}

std::optional<TcpSocket> far_end_of(const std::vector<TcpSocket>& sockets,
                                    const TcpConnection& connection) {
  auto far = std::find_if(sockets.begin(), sockets.end(), [&](const TcpSocket& socket) {
    return (socket.state == TCP_ESTABLISHED_STATE || socket.state == TCP_SYN_RECV_STATE) &&
           socket.local == connection.peer && socket.remote == connection.local;
  });
  if (far == sockets.end()) return std::nullopt;
  return *far;
}

std::vector<TcpSocket> this_computers_tcp_sockets() {
  std::vector<TcpSocket> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    // A table that cannot be read adds no rows, so a host without tcp6 still yields its IPv4 rows.
    auto found = tcp_sockets(read_whole_file(table).value_or(""));
    sockets.insert(sockets.end(), found.begin(), found.end());
  }
  return sockets;
}

}  // namespace norv
