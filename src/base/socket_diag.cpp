/*
 * Asks the kernel's sock_diag netlink interface for the socket at the other end of a local TCP
 * connection. far_end_request builds an inet_diag request with the connection's two ends swapped,
 * far_end_socket sends it and reads one answer, and far_end_from_answer walks its netlink messages
 * for exactly that socket. far_end_is_held_by then checks that the found socket is connected and
 * belongs to a given user. No far end is an empty optional, not an error.
 */
#include "base/socket_diag.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/os_error.h"

namespace norv {
namespace {

// One recv reads at most this many bytes; a longer answer is cut, and its cut message then fails
// the length check.
constexpr size_t ANSWER_SIZE = 8192;
constexpr timeval ANSWER_TIME{1, 0};  // the kernel answers at once; this only bounds a fault

struct FarEndMessage {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

// The request is IPv4 only when both ends are IPv4-mapped; any other pair is asked as IPv6 with
// all 16 bytes.
bool both_v4(const TcpConnection& connection) {
  return is_mapped_v4(connection.local.ip) && is_mapped_v4(connection.peer.ip);
}

// An address as inet_diag_sockid holds it: an IPv4 one in the first word.
void put_address(uint32_t (&to)[4], const SocketAddress& address, bool v4) {
  if (v4) {
    // The IPv4 address is the last 4 bytes of the 16-byte mapped form, copied as stored.
    std::memcpy(to, address.ip.data() + 12, 4);
  } else {
    std::memcpy(to, address.ip.data(), 16);
  }
}

SocketAddress address_of(const uint32_t (&from)[4], uint16_t network_port, uint8_t family) {
  SocketAddress address;
  // Port and IPv4 address arrive in network byte order; the address is turned to host order for
  // mapped_v4.
  address.port = ntohs(network_port);
  if (family == AF_INET) {
    uint32_t v4 = 0;
    std::memcpy(&v4, from, 4);
    address.ip = mapped_v4(ntohl(v4));
  } else {
    std::memcpy(address.ip.data(), from, 16);
  }
  return address;
}

Error cannot_ask(int error_number) {
  return error("Can't ask the kernel who holds a connection: " + os_error_text(error_number) + ".");
}

}  // namespace

std::vector<uint8_t> far_end_request(const TcpConnection& connection) {
  const bool v4 = both_v4(connection);
  FarEndMessage message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = v4 ? AF_INET : AF_INET6;
  message.request.sdiag_protocol = IPPROTO_TCP;
  // All states are asked for; far_end_is_held_by checks the state afterwards.
  message.request.idiag_states = ~0U;
  // The far socket's own end is our peer; its remote end is our own address.
  message.request.id.idiag_sport = htons(connection.peer.port);
  message.request.id.idiag_dport = htons(connection.local.port);
  put_address(message.request.id.idiag_src, connection.peer, v4);
  put_address(message.request.id.idiag_dst, connection.local, v4);
  // Without a cookie, the kernel matches by addresses and ports alone.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  std::vector<uint8_t> bytes(sizeof message);
  std::memcpy(bytes.data(), &message, sizeof message);
  return bytes;
}

Result<std::optional<DiagSocket>> far_end_from_answer(std::string_view answer,
                                                      const TcpConnection& connection) {
  while (answer.size() >= sizeof(nlmsghdr)) {
    nlmsghdr header{};
    std::memcpy(&header, answer.data(), sizeof header);
    // A message's length must cover its header and fit in what is left of the answer.
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > answer.size())
      return error("The kernel's answer on a connection could not be read.");
    const std::string_view body = answer.substr(sizeof header, header.nlmsg_len - sizeof header);
    // Moves on by the aligned length, kept to the bytes left so a last unpadded message does not
    // overrun.
    answer.remove_prefix(std::min<size_t>(NLMSG_ALIGN(header.nlmsg_len), answer.size()));
    if (header.nlmsg_type == NLMSG_DONE) return std::optional<DiagSocket>();
    if (header.nlmsg_type == NLMSG_ERROR) {
      nlmsgerr failure{};
      if (body.size() < sizeof failure)
        return error("The kernel's answer on a connection could not be read.");
      std::memcpy(&failure, body.data(), sizeof failure);
      // ENOENT is no socket with these ends: an empty result, not an error.
      if (failure.error == -ENOENT) return std::optional<DiagSocket>();
      return cannot_ask(-failure.error);
    }
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
    inet_diag_msg found{};
    if (body.size() < sizeof found)
      return error("The kernel's answer on a connection could not be read.");
    std::memcpy(&found, body.data(), sizeof found);
    if (found.idiag_family != AF_INET && found.idiag_family != AF_INET6) continue;
    DiagSocket socket{address_of(found.id.idiag_src, found.id.idiag_sport, found.idiag_family),
                      address_of(found.id.idiag_dst, found.id.idiag_dport, found.idiag_family),
                      found.idiag_state, found.idiag_uid, found.idiag_inode};
    // The kernel falls back to a listener on the far address when the connection is gone:
    // only the socket of exactly this connection is its far end.
    if (socket.local == connection.peer && socket.remote == connection.local)
      return std::optional<DiagSocket>(socket);
    // A socket of other ends means no far end; later messages are not read.
    return std::optional<DiagSocket>();
  }
  // An answer that ends without DONE, an error or a socket, an empty one included, is unreadable.
  return error("The kernel's answer on a connection could not be read.");
}

bool far_end_is_held_by(const DiagSocket& far, uid_t user) {
  constexpr uint8_t FIN_WAIT1 = 4;
  constexpr uint8_t FIN_WAIT2 = 5;
  const bool connected =
      far.state == TCP_ESTABLISHED_STATE || far.state == FIN_WAIT1 || far.state == FIN_WAIT2;
  // States 4 and 5 are the two FIN_WAIT states of Linux TCP numbering; a socket with inode 0
  // counts as not held.
  return connected && far.uid == user && far.inode != 0;
}

Result<std::optional<DiagSocket>> far_end_socket(const TcpConnection& connection) {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return cannot_ask(errno);
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &ANSWER_TIME, sizeof ANSWER_TIME);
  const std::vector<uint8_t> request = far_end_request(connection);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                  sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  // A send interrupted by a signal is retried; a short send counts as EIO.
  if (sent != static_cast<ssize_t>(request.size())) {
    const int error_number = sent < 0 ? errno : EIO;
    close(fd);
    return cannot_ask(error_number);
  }
  std::string answer(ANSWER_SIZE, '\0');
  ssize_t got;
  do {
    got = recv(fd, answer.data(), answer.size(), 0);
  } while (got < 0 && errno == EINTR);
  // errno is saved before close, which may change it.
  const int error_number = errno;
  close(fd);
  if (got < 0) return cannot_ask(error_number);
  answer.resize(static_cast<size_t>(got));
  return far_end_from_answer(answer, connection);
}

}  // namespace norv
