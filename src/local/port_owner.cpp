#include "local/port_owner.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/atomic_file.h"
#include "base/whole_number.h"

namespace norv {
namespace {

constexpr std::string_view LISTEN_STATE = "0A";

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

bool reaches_loopback(std::string_view address) {
  constexpr uint32_t loopback = 0x7F000001;
  if (address.size() == 8) {
    auto word = address_word(address);
    return word && (*word == loopback || *word == 0);
  }
  if (address.size() != 32) return false;
  uint32_t w[4];
  for (size_t i = 0; i < 4; ++i) {
    auto word = address_word(address.substr(i * 8, 8));
    if (!word) return false;
    w[i] = *word;
  }
  bool any = w[0] == 0 && w[1] == 0 && w[2] == 0 && w[3] == 0;
  bool mapped = w[0] == 0 && w[1] == 0 && w[2] == 0x0000FFFF && (w[3] == loopback || w[3] == 0);
  return any || mapped;
}

}  // namespace

std::vector<ListeningSocket> loopback_listeners(std::string_view text, uint16_t port) {
  std::vector<ListeningSocket> found;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
    auto fields = words(line);
    if (fields.size() < 10 || fields[3] != LISTEN_STATE) continue;
    std::string_view local = fields[1];
    size_t colon = local.find(':');
    if (colon == std::string_view::npos) continue;
    auto local_port = whole_number<uint16_t>(local.substr(colon + 1), 16);
    if (!local_port || *local_port != port || !reaches_loopback(local.substr(0, colon))) continue;
    auto uid = whole_number<uid_t>(fields[7]);
    auto inode = whole_number<uint64_t>(fields[9]);
    if (!uid || !inode) continue;
    found.push_back({*inode, *uid});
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

PortOwner port_owner(const std::vector<ListeningSocket>& listeners, uid_t user,
                     const std::set<uint64_t>& our_sockets) {
  if (listeners.empty()) return PortOwner::nobody;
  for (const ListeningSocket& socket : listeners) {
    if (socket.uid != user || !our_sockets.count(socket.inode)) return PortOwner::someone_else;
  }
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

}  // namespace

std::vector<ListeningSocket> loopback_listeners_on(uint16_t port) {
  std::vector<ListeningSocket> listeners;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto found = loopback_listeners(read_whole_file(table).value_or(""), port);
    listeners.insert(listeners.end(), found.begin(), found.end());
  }
  return listeners;
}

PortOwner loopback_port_owner(uint16_t port, pid_t server) {
  std::vector<ListeningSocket> listeners = loopback_listeners_on(port);
  if (listeners.empty()) return PortOwner::nobody;
  if (server <= 0) return PortOwner::someone_else;
  return port_owner(listeners, geteuid(),
                    socket_inodes_of(process_tree(server, running_processes())));
}

}  // namespace norv
