// A group other than the private group of the account the tests run as, that the tests may
// give a file: the client counts its write bit as someone else's. Root's own group is root's
// private one, so a file of the tests' made group-writable would be taken as the user's own.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/group_members.h"

namespace norv::testing {

// nogroup (nobody's) as root; else one of the account's groups that is not its private one;
// none when it has no such group.
inline std::optional<gid_t> shared_group() {
  if (geteuid() == 0) return gid_t{65534};
  std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)) + 1);
  int count = getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<size_t>(std::max(count, 0)));
  groups.push_back(getegid());
  for (gid_t group : groups)
    if (!is_owners_private_group(group, geteuid())) return group;
  return std::nullopt;
}

// Gives `path` the shared group and lets that group write; false when there is no such
// group or the change fails.
inline bool let_shared_group_write(const std::filesystem::path& path) {
  auto group = shared_group();
  if (!group || ::chown(path.c_str(), static_cast<uid_t>(-1), *group) != 0) return false;
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::group_write,
                               std::filesystem::perm_options::add, ec);
  return !ec;
}

// Lets others write to `path`: through a group with another member when there is one, else
// through others' write bit. `close_to_others` takes both write bits away again.
inline void open_to_others(const std::filesystem::path& path) {
  if (let_shared_group_write(path)) return;
  std::filesystem::permissions(path, std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);
}
inline void close_to_others(const std::filesystem::path& path) {
  std::filesystem::permissions(
      path, std::filesystem::perms::group_write | std::filesystem::perms::others_write,
      std::filesystem::perm_options::remove);
}

inline constexpr const char* NO_SHARED_GROUP =
    "a group with another member needs root (nogroup) or such a group of the account's";
inline constexpr const char* NOT_A_PRIVATE_GROUP =
    "the group the tests run with is not the account's private group (named as the account, "
    "no one else in it)";

}  // namespace norv::testing
