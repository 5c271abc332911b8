#include "local/port_listeners.h"

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "base/process_stat.h"
#include "local/port_owner.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

bool holds_any(pid_t pid, const std::set<uint64_t>& sockets) {
  std::error_code ec;
  fs::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
  for (; !ec && fds != fs::directory_iterator(); fds.increment(ec)) {
    std::error_code link_ec;
    auto link = fs::read_symlink(fds->path(), link_ec);
    if (link_ec) continue;
    if (auto inode = socket_inode(link.native()); inode && sockets.contains(*inode)) return true;
  }
  return false;
}

}  // namespace

std::vector<pid_t> port_listeners_below(pid_t root, uint16_t port) {
  std::set<uint64_t> sockets;
  for (const ListeningSocket& listener : loopback_listeners_on(port))
    if (listener.uid == geteuid()) sockets.insert(listener.inode);
  std::vector<pid_t> found;
  if (sockets.empty()) return found;
  for (pid_t pid : processes_below(root, running_processes()))
    if (pid != root && holds_any(pid, sockets)) found.push_back(pid);
  return found;
}

}  // namespace norv
