#include "local/port_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "base/atomic_file.h"
#include "base/whole_number.h"

namespace norv {
namespace {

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
  if (!word || hex.size() != 8) return std::nullopt;
  return ntohl(*word);
}

void put_word(std::array<uint8_t, 16>& ip, size_t at, uint32_t word) {
  for (size_t i = 0; i < 4; ++i) ip[at + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
}

std::array<uint8_t, 16> mapped(uint32_t v4) {
  std::array<uint8_t, 16> ip{};
  ip[10] = ip[11] = 0xFF;
  put_word(ip, 12, v4);
  return ip;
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
  if (hex.size() == 8) {
    auto word = address_word(hex);
    if (!word) return std::nullopt;
    address.ip = mapped(*word);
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

bool is_mapped_v4(const std::array<uint8_t, 16>& ip) {
  return std::all_of(ip.begin(), ip.begin() + 10, [](uint8_t b) { return b == 0; }) &&
         ip[10] == 0xFF && ip[11] == 0xFF;
}

SocketAddress loopback_v4(uint16_t port) { return {mapped(INADDR_LOOPBACK), port}; }

}  // namespace

std::optional<SocketAddress> socket_address(std::string_view ip, uint16_t port) {
  std::string text(ip);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
    return SocketAddress{mapped(ntohl(v4.s_addr)), port};
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
  SocketAddress address;
  std::copy(std::begin(v6.s6_addr), std::end(v6.s6_addr), address.ip.begin());
  address.port = port;
  return address;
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
    if (!local || !remote || !state || fields[3].size() != 2 || !uid || !inode) continue;
    found.push_back({*local, *remote, *state, *uid, *inode});
  }
  return found;
}

bool listener_takes(const SocketAddress& listener, const SocketAddress& peer) {
  if (listener.port != peer.port) return false;
  if (listener.ip == peer.ip || listener.ip == std::array<uint8_t, 16>{}) return true;
  return is_mapped_v4(peer.ip) && listener.ip == mapped(INADDR_ANY);
}

std::vector<ListeningSocket> loopback_listeners(std::string_view text, uint16_t port) {
  std::vector<ListeningSocket> found;
  for (const TcpSocket& socket : tcp_sockets(text)) {
    if (socket.state == TCP_LISTEN_STATE && listener_takes(socket.local, loopback_v4(port)))
      found.push_back({socket.inode, socket.uid});
  }
  return found;
}

std::set<pid_t> process_tree(pid_t root, const std::vector<ProcessStat>& all) {
  std::multimap<pid_t, pid_t> children;
  for (const ProcessStat& process : all) children.emplace(process.ppid, process.pid);
  std::set<pid_t> tree{root};
  std::vector<pid_t> open{root};
  while (!open.empty()) {
    pid_t parent = open.back();
    open.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it)
      if (tree.insert(it->second).second) open.push_back(it->second);
  }
  return tree;
}

std::optional<uint64_t> socket_inode(std::string_view link) {
  constexpr std::string_view prefix = "socket:[";
  if (!link.starts_with(prefix) || !link.ends_with(']')) return std::nullopt;
  return whole_number<uint64_t>(link.substr(prefix.size(), link.size() - prefix.size() - 1));
}

std::optional<PortOwner> far_end_owner(const std::vector<TcpSocket>& sockets,
                                       const TcpConnection& connection, uid_t user,
                                       const std::set<uint64_t>& our_sockets) {
  auto far = std::find_if(sockets.begin(), sockets.end(), [&](const TcpSocket& socket) {
    return (socket.state == TCP_ESTABLISHED_STATE || socket.state == TCP_SYN_RECV_STATE) &&
           socket.local == connection.peer && socket.remote == connection.local;
  });
  if (far == sockets.end()) return PortOwner::nobody;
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
  if (!any) return std::nullopt;
  return PortOwner::ours;
}

namespace {

std::set<uint64_t> socket_inodes_of(const std::set<pid_t>& pids) {
  std::set<uint64_t> inodes;
  for (pid_t pid : pids) {
    std::error_code ec;
    std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
    for (; !ec && fds != std::filesystem::directory_iterator(); fds.increment(ec)) {
      std::error_code link_ec;
      auto link = std::filesystem::read_symlink(fds->path(), link_ec);
      if (link_ec) continue;
      if (auto inode = socket_inode(link.native())) inodes.insert(*inode);
    }
  }
  return inodes;
}

std::vector<TcpSocket> this_computers_tcp_sockets() {
  std::vector<TcpSocket> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto found = tcp_sockets(read_whole_file(table).value_or(""));
    sockets.insert(sockets.end(), found.begin(), found.end());
  }
  return sockets;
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
  if (made != 0 && errno == EINPROGRESS) {
    pollfd ready{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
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
  for (auto pause = 1ms;; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
    // Sockets before descriptors: a socket accepted in between is only seen on a later try.
    std::vector<TcpSocket> sockets = this_computers_tcp_sockets();
    std::set<uint64_t> ours;
    if (server > 0) ours = socket_inodes_of(process_tree(server, running_processes()));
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
  PortOwner owner = PortOwner::someone_else;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
    connection.local = {mapped(ntohl(local.sin_addr.s_addr)), ntohs(local.sin_port)};
    owner = connection_owner(connection, server);
  }
  close(fd);
  return owner;
}

}  // namespace norv
