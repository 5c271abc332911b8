/*
 * Collects the socket inodes a process holds by reading each descriptor link in /proc/<pid>/fd and
 * keeping those socket_inode recognizes.
 */
#include "base/process_sockets.h"

#include <filesystem>
#include <string>

#include "base/whole_number.h"

namespace norv {

std::optional<uint64_t> socket_inode(std::string_view link) {
  constexpr std::string_view prefix = "socket:[";
  if (!link.starts_with(prefix) || !link.ends_with(']')) return std::nullopt;
  return whole_number<uint64_t>(link.substr(prefix.size(), link.size() - prefix.size() - 1));
}

std::set<uint64_t> sockets_held_by(pid_t pid, std::error_code& failed) {
  std::set<uint64_t> inodes;
  failed.clear();
  std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", failed);
  for (; !failed && fds != std::filesystem::directory_iterator(); fds.increment(failed)) {
    std::error_code gone;  // closed meanwhile
    auto link = std::filesystem::read_symlink(fds->path(), gone);
    // A descriptor closed between the listing and the read is skipped.
    if (gone) continue;
    if (auto inode = socket_inode(link.native())) inodes.insert(*inode);
  }
  // A listing that fails, also midway, gives an empty set rather than part of one.
  if (failed) inodes.clear();
  return inodes;
}

}  // namespace norv
