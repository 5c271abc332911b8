#include "base/group_members.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace norv {
namespace {

constexpr size_t FIRST_BUFFER = 4096;
// An entry larger than this is taken as a failure rather than grown for without end.
constexpr size_t MOST_BUFFER = size_t{1} << 20;

// Calls `lookup(buffer, size)` (a getpw*_r or getgr*_r call) with a buffer grown while it
// is too small; its error number, 0 when it answered.
template <typename Lookup>
int with_buffer(std::vector<char>& buffer, Lookup lookup) {
  for (;;) {
    int failure = lookup(buffer.data(), buffer.size());
    if (failure != ERANGE || buffer.size() >= MOST_BUFFER) return failure;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<uid_t> uid_named(const char* name) {
  std::vector<char> buffer(FIRST_BUFFER);
  passwd entry{};
  passwd* found = nullptr;
  int failure = with_buffer(
      buffer, [&](char* at, size_t size) { return getpwnam_r(name, &entry, at, size, &found); });
  if (failure != 0 || !found) return std::nullopt;
  return found->pw_uid;
}

// getpwent walks one stream shared by the whole process.
std::mutex& accounts_walk() {
  static std::mutex* mutex = new std::mutex();  // never destroyed: any thread may still ask
  return *mutex;
}

// Every account found whose primary group is `group` is `owner`. False when the walk fails.
bool primary_members_are_owner(gid_t group, uid_t owner) {
  std::lock_guard lock(accounts_walk());
  setpwent();
  struct End {
    ~End() { endpwent(); }
  } end;
  std::vector<char> buffer(FIRST_BUFFER);
  for (;;) {
    passwd entry{};
    passwd* next = nullptr;
    // After ERANGE the same entry is read again into the larger buffer.
    int failure = with_buffer(
        buffer, [&](char* at, size_t size) { return getpwent_r(&entry, at, size, &next); });
    if (failure == ENOENT || (failure == 0 && !next)) return true;  // the end
    if (failure != 0) return false;
    if (next->pw_gid != group) continue;
    if (next->pw_uid != owner) return false;
  }
}

}  // namespace

bool is_owners_private_group(gid_t group, uid_t owner) {
  std::vector<char> own_buffer(FIRST_BUFFER);
  passwd own{};
  passwd* own_found = nullptr;
  if (with_buffer(own_buffer,
                  [&](char* at, size_t size) {
                    return getpwuid_r(owner, &own, at, size, &own_found);
                  }) != 0 ||
      !own_found)
    return false;
  std::vector<char> buffer(FIRST_BUFFER);
  struct group entry {};
  struct group* found = nullptr;
  int failure = with_buffer(
      buffer, [&](char* at, size_t size) { return getgrgid_r(group, &entry, at, size, &found); });
  if (failure != 0 || !found) return false;
  // A shared group's other members may not all be listed (LDAP or SSSD without
  // enumeration): only the group named as the owner is taken for the owner's own.
  if (std::strcmp(found->gr_name, own_found->pw_name) != 0) return false;
  bool any = own_found->pw_gid == group;
  for (char** name = found->gr_mem; name && *name; ++name) {
    auto uid = uid_named(*name);
    if (!uid || *uid != owner) return false;  // someone else, or no one knows who
    any = true;
  }
  return any && primary_members_are_owner(group, owner);
}

}  // namespace norv
