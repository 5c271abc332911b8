/*
 * Tests the lookup that takes an accepted TCP connection, asks the kernel's socket-diagnostics
 * netlink interface for the socket at the other end, and reports that socket's state, owner, inode
 * and addresses. Real loopback connections check the whole path from tcp_connection_of through
 * far_end_socket. Hand-built netlink replies check far_end_request and far_end_from_answer on
 * their own, and a table checks the far_end_is_held_by rule.
 */
#include "base/socket_diag.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/killed_at_scope_end.h"

namespace norv {
namespace {

// A listener of this account on `ip` with a port the system picks; its address.
int diag_listener(const char* ip, sockaddr_storage& address, socklen_t& size) {
  // The address starts zeroed so the port is 0 and the system picks one. The text is tried as IPv4
  // first and taken as IPv6 otherwise.
  address = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, ip, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    size = sizeof *v4;
  } else {
    inet_pton(AF_INET6, ip, &v6->sin6_addr);
    v6->sin6_family = AF_INET6;
    size = sizeof *v6;
  }
  const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 8) != 0) return -1;
  // getsockname writes the picked port back into address, which callers read to know where to
  // connect.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return fd;
}

// Returns the socket's inode, compared below with the inode the far-end lookup reports; 0 when
// fstat fails.
uint64_t inode_of(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? info.st_ino : 0;
}

// The far end of an accepted connection is the socket that made it: its owner, the
// descriptor holding it, its addresses; for either family, and for the family an IPv6
// socket uses towards an IPv4 address.
TEST(SocketDiag, FindsTheSocketThatMadeAConnection) {
  struct Case {
    const char* listen_on;
    int client_family;
    const char* connect_to;
  };
  const Case cases[] = {
      {"127.0.0.1", AF_INET, "127.0.0.1"},
      {"::1", AF_INET6, "::1"},
      {"127.0.0.1", AF_INET6, "::ffff:127.0.0.1"},
  };
  for (const Case& c : cases) {
    sockaddr_storage address{};
    socklen_t size = 0;
    const int listener = diag_listener(c.listen_on, address, size);
    ASSERT_GE(listener, 0) << c.connect_to;
    const uint16_t port =
        ntohs(address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                           : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
    const int client = socket(c.client_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Both targets are prepared but only the one matching the client's family is used; the IPv6
    // one also serves the IPv4-mapped case.
    sockaddr_in6 target6{};
    target6.sin6_family = AF_INET6;
    target6.sin6_port = htons(port);
    sockaddr_in target4{};
    target4.sin_family = AF_INET;
    target4.sin_port = htons(port);
    int connected = -1;
    if (c.client_family == AF_INET) {
      inet_pton(AF_INET, c.connect_to, &target4.sin_addr);
      connected = connect(client, reinterpret_cast<sockaddr*>(&target4), sizeof target4);
    } else {
      inet_pton(AF_INET6, c.connect_to, &target6.sin6_addr);
      connected = connect(client, reinterpret_cast<sockaddr*>(&target6), sizeof target6);
    }
    ASSERT_EQ(connected, 0) << c.connect_to << ": " << std::strerror(errno);
    const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0) << c.connect_to;
    // ends holds the accepted socket's own addresses. Seen from the client's side they are
    // swapped, which is what the checks below expect.
    auto ends = tcp_connection_of(accepted);
    ASSERT_TRUE(ends) << c.connect_to;
    auto far = far_end_socket(*ends);
    ASSERT_TRUE(far.ok()) << c.connect_to << ": " << far.error();
    ASSERT_TRUE(far->has_value()) << c.connect_to;
    EXPECT_EQ((*far)->uid, geteuid()) << c.connect_to;
    EXPECT_EQ((*far)->inode, inode_of(client)) << c.connect_to;
    EXPECT_EQ((*far)->local, ends->peer) << c.connect_to;
    EXPECT_EQ((*far)->remote, ends->local) << c.connect_to;
    EXPECT_TRUE(far_end_is_held_by(**far, geteuid())) << c.connect_to;
    // Reset and gone: nothing holds that end any more.
    const linger abort_on_close{1, 0};
    // A zero linger time makes close reset the connection and drop the socket at once, instead of
    // leaving it to finish closing.
    setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    close(client);
    auto gone = far_end_socket(*ends);
    ASSERT_TRUE(gone.ok()) << c.connect_to << ": " << gone.error();
    // After the reset the kernel may report no socket, or one that is no longer held, so either
    // outcome passes.
    EXPECT_FALSE(*gone && far_end_is_held_by(**gone, geteuid())) << c.connect_to;
    close(accepted);
    close(listener);
  }
}

// Another account's connection is told as that account's from the kernel's answer alone.
TEST(SocketDiag, TellsAnotherAccountsConnection) {
  if (geteuid() != 0) GTEST_SKIP() << "running a process as nobody needs root";
  sockaddr_storage address{};
  socklen_t size = 0;
  const int listener = diag_listener("127.0.0.1", address, size);
  ASSERT_GE(listener, 0);
  int done[2];
  ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
  testing::KilledAtScopeEnd children;
  // The child drops its groups and switches to group and user 65534 before connecting, so its
  // socket belongs to that account. Exit codes 1 and 2 tell which step failed.
  const pid_t child = children.add(fork());
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) _exit(2);
    // The child then blocks reading the pipe, keeping its socket open until the parent closes the
    // write end.
    char byte;
    (void)read(done[0], &byte, 1);
    _exit(0);
  }
  // The parent drops its read end; closing done[1] afterwards lets the child's read return.
  close(done[0]);
  const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  auto far = far_end_socket(*tcp_connection_of(accepted));
  ASSERT_TRUE(far.ok()) << far.error();
  ASSERT_TRUE(far->has_value());
  EXPECT_EQ((*far)->uid, 65534u);
  EXPECT_FALSE(far_end_is_held_by(**far, geteuid()));
  close(done[1]);
  close(accepted);
  close(listener);
}

TEST(SocketDiag, HeldOnlyWhenConnectedTheUsersAndHeld) {
  struct Case {
    const char* name;
    uint8_t state;
    uid_t uid;
    uint64_t inode;
    bool held;
  };
  // Held means three things: a state in which the far end is still connected or sending its last
  // data, an owner equal to the given uid, and a non-zero inode, meaning some descriptor still
  // holds the socket. Listeners, time-wait and closed sockets don't count.
  const Case cases[] = {
      {"established", 1, 1000, 7, true},
      {"sent its last", 4, 1000, 7, true},
      {"sent its last, acknowledged", 5, 1000, 7, true},
      {"another account's", 1, 1001, 7, false},
      {"held by no process", 1, 1000, 0, false},
      {"a listener", 10, 1000, 7, false},
      {"time-wait", 6, 1000, 0, false},
      {"closed", 7, 1000, 7, false},
  };
  for (const Case& c : cases) {
    DiagSocket far{};
    far.state = c.state;
    far.uid = c.uid;
    far.inode = c.inode;
    EXPECT_EQ(far_end_is_held_by(far, 1000), c.held) << c.name;
  }
}

// Answers as the kernel writes them, read back; the request names the far end exactly.
TEST(SocketDiag, ReadsTheKernelsAnswer) {
  const TcpConnection connection{*socket_address("127.0.0.1", 5000),
                                 *socket_address("127.0.0.1", 40000)};
  // The request is a netlink header followed by one version-2 inet-diag request, asked from the
  // far end's side: its source is the connection's peer (port 40000) and its destination the local
  // address (port 5000).
  const std::vector<uint8_t> request = far_end_request(connection);
  ASSERT_EQ(request.size(), sizeof(nlmsghdr) + sizeof(inet_diag_req_v2));
  inet_diag_req_v2 asked{};
  std::memcpy(&asked, request.data() + sizeof(nlmsghdr), sizeof asked);
  EXPECT_EQ(asked.sdiag_family, AF_INET);
  EXPECT_EQ(ntohs(asked.id.idiag_sport), 40000);
  EXPECT_EQ(ntohs(asked.id.idiag_dport), 5000);
  EXPECT_EQ(asked.id.idiag_src[0], htonl(INADDR_LOOPBACK));

  // Builds one netlink message as the kernel writes it. nlmsg_len counts header and body without
  // padding, while the buffer is padded to the netlink alignment.
  auto message = [](uint16_t type, const void* body, size_t size) {
    std::string bytes(NLMSG_ALIGN(sizeof(nlmsghdr) + size), '\0');
    nlmsghdr header{};
    header.nlmsg_len = static_cast<uint32_t>(sizeof header + size);
    header.nlmsg_type = type;
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, body, size);
    return bytes;
  };
  // Builds a reply for an established IPv4 loopback socket with owner 1000 and inode 99, on the
  // given source and destination ports.
  auto diag = [&](uint16_t sport, uint16_t dport) {
    inet_diag_msg found{};
    found.idiag_family = AF_INET;
    found.idiag_state = 1;
    found.id.idiag_sport = htons(sport);
    found.id.idiag_dport = htons(dport);
    found.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    found.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
    found.idiag_uid = 1000;
    found.idiag_inode = 99;
    return message(SOCK_DIAG_BY_FAMILY, &found, sizeof found);
  };
  // Error replies carry the negated error number, as the kernel sends them.
  auto failure = [&](int error_number) {
    nlmsgerr body{};
    body.error = -error_number;
    return message(NLMSG_ERROR, &body, sizeof body);
  };

  auto found = far_end_from_answer(diag(40000, 5000), connection);
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->uid, 1000u);
  EXPECT_EQ((*found)->inode, 99u);
  EXPECT_EQ((*found)->local, connection.peer);
  // The kernel's fallback to a listener at the far address is not the far end.
  auto listener = far_end_from_answer(diag(40000, 0), connection);
  ASSERT_TRUE(listener.ok());
  EXPECT_FALSE(listener->has_value());
  // ENOENT means no such socket and is not a failure. EPERM, an empty answer, a message cut to 20
  // bytes and a header claiming more bytes than arrived are all errors.
  auto none = far_end_from_answer(failure(ENOENT), connection);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(far_end_from_answer(failure(EPERM), connection).ok());
  EXPECT_FALSE(far_end_from_answer("", connection).ok());
  EXPECT_FALSE(far_end_from_answer(diag(40000, 5000).substr(0, 20), connection).ok());
  std::string cut = diag(40000, 5000);
  cut.resize(sizeof(nlmsghdr) + 4);  // says it is longer than it is
  EXPECT_FALSE(far_end_from_answer(cut, connection).ok());
}

}  // namespace
}  // namespace norv
