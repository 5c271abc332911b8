#include "local/port_listeners.h"

#include <unistd.h>

#include <set>
#include <string>

#include "base/process_sockets.h"
#include "base/process_stat.h"
#include "local/port_owner.h"

namespace norv {

namespace {

bool holds_any(pid_t pid, const std::set<uint64_t>& sockets) {
  std::error_code gone;  // ended meanwhile: holds nothing
  for (uint64_t inode : sockets_held_by(pid, gone))
    if (sockets.contains(inode)) return true;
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
