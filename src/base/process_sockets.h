// The sockets a process holds open, by their inodes, as its descriptors in /proc show them:
// who holds the far end of a connection, or a listener. Any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

namespace norv {

// The inode of an open descriptor's link text "socket:[12345]"; none for anything else. Pure.
std::optional<uint64_t> socket_inode(std::string_view fd_link);

// The sockets `pid` holds open; `failed` says why its descriptors could not be listed
// (no_such_file_or_directory once it has ended), and then the set is empty.
std::set<uint64_t> sockets_held_by(pid_t pid, std::error_code& failed);

}  // namespace norv
