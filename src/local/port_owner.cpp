#include "local/port_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "base/atomic_file.h"
#include "base/process_sockets.h"

namespace norv {
namespace {

SocketAddress loopback_v4(uint16_t port) { return {mapped_v4(INADDR_LOOPBACK), port}; }

}  // namespace

bool listener_takes(const SocketAddress& listener, const SocketAddress& peer) {
  if (listener.port != peer.port) return false;
  if (listener.ip == peer.ip || listener.ip == std::array<uint8_t, 16>{}) return true;
  return is_mapped_v4(peer.ip) && listener.ip == mapped_v4(INADDR_ANY);
}

std::vector<ListeningSocket> loopback_listeners(std::string_view text, uint16_t port) {
  std::vector<ListeningSocket> found;
  for (const TcpSocket& socket : tcp_sockets(text)) {
    // Sockets of every user are kept; callers filter by uid.
    if (socket.state == TCP_LISTEN_STATE && listener_takes(socket.local, loopback_v4(port)))
      found.push_back({socket.inode, socket.uid});
  }
  return found;
}

std::optional<PortOwner> far_end_owner(const std::vector<TcpSocket>& sockets,
                                       const TcpConnection& connection, uid_t user,
                                       const std::set<uint64_t>& our_sockets) {
  std::optional<TcpSocket> far = far_end_of(sockets, connection);
  if (!far) return PortOwner::nobody;
  if (far->uid != user) return PortOwner::someone_else;
  if (far->inode != 0)
    return our_sockets.contains(far->inode) ? PortOwner::ours : PortOwner::someone_else;
  // Queued on a listener of the user's, which one cannot be read: it is ours when the
  // user's listeners that may have taken it are all ours.
  bool any = false;
  for (const TcpSocket& socket : sockets) {
    if (socket.state != TCP_LISTEN_STATE || socket.uid != user ||
        !listener_takes(socket.local, connection.peer))
      continue;
    if (!our_sockets.contains(socket.inode)) return std::nullopt;
    any = true;
  }
  // No listener of the user's could have taken it: undecided, left to a later try.
  if (!any) return std::nullopt;
  return PortOwner::ours;
}

namespace {

std::set<uint64_t> socket_inodes_of(const std::set<pid_t>& pids) {
  std::set<uint64_t> inodes;
  for (pid_t pid : pids) {
    std::error_code gone;  // ended meanwhile: holds nothing
    // merge moves the inodes across, and the set drops duplicates.
    inodes.merge(sockets_held_by(pid, gone));
  }
  return inodes;
}

// Connects to 127.0.0.1:port within a second: the connected socket, -1 when nothing took
// the connection.
int connect_loopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int made = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // A non-blocking connect gives EINPROGRESS; completion shows as POLLOUT, and the outcome is read
  // from SO_ERROR.
  if (made != 0 && errno == EINPROGRESS) {
    pollfd ready{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    // A poll timeout or a nonzero SO_ERROR leaves made nonzero, so the socket is closed below.
    if (poll(&ready, 1, 1'000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
        error == 0)
      made = 0;
  }
  if (made != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::vector<ListeningSocket> loopback_listeners_on(uint16_t port) {
  std::vector<ListeningSocket> listeners;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    // An unreadable table counts as empty.
    auto found = loopback_listeners(read_whole_file(table).value_or(""), port);
    listeners.insert(listeners.end(), found.begin(), found.end());
  }
  return listeners;
}

PortOwner connection_owner(const TcpConnection& connection, pid_t server,
                           std::chrono::milliseconds accept_wait) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + accept_wait;
  const uid_t user = geteuid();
  // The pause doubles from 1 ms up to 50 ms: 1, 2, 4, 8, 16, 32, then 50 each time after.
  for (auto pause = 1ms;; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
    // Sockets before descriptors: a socket accepted in between is only seen on a later try.
    std::vector<TcpSocket> sockets = this_computers_tcp_sockets();
    std::set<uint64_t> ours;
    // Our inodes are read again on each try, so a process of the server that accepted in between
    // is counted.
    if (server > 0) ours = socket_inodes_of(processes_below(server, running_processes()));
    if (auto owner = far_end_owner(sockets, connection, user, ours)) return *owner;
    // Without a server of ours, nothing it could be accepted by is ours.
    if (server <= 0 || std::chrono::steady_clock::now() >= deadline) return PortOwner::someone_else;
    std::this_thread::sleep_for(pause);
  }
}

PortOwner loopback_port_owner(uint16_t port, pid_t server) {
  int fd = connect_loopback(port);
  if (fd < 0) return PortOwner::nobody;
  TcpConnection connection;
  connection.peer = loopback_v4(port);
  sockaddr_in local{};
  socklen_t size = sizeof local;
  // If the local address cannot be read, the port counts as someone else's, not as free.
  PortOwner owner = PortOwner::someone_else;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
    connection.local = {mapped_v4(ntohl(local.sin_addr.s_addr)), ntohs(local.sin_port)};
    owner = connection_owner(connection, server);
  }
  // The socket is closed only after the decision, so the far end stays in the tables while it is
  // judged.
  close(fd);
  return owner;
}

}  // namespace norv
