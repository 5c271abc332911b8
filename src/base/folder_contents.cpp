#include "base/folder_contents.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/group_members.h"
#include "base/posix_acl.h"

namespace norv {

namespace fs = std::filesystem;

EntryStep entry_step(const EntryFound& found, uid_t user, bool group_write_is_owners) {
  if (found.owner != user && found.owner != 0) return {EntryStepKind::refuse};
  if (S_ISLNK(found.mode)) return {EntryStepKind::keep};
  mode_t others_bits = found.mode & S_IWOTH;
  if (!group_write_is_owners) others_bits |= found.mode & S_IWGRP;
  if (others_bits == 0) return {EntryStepKind::keep};
  if (found.owner != user) return {EntryStepKind::refuse};
  return {EntryStepKind::narrow, static_cast<mode_t>(found.mode & 07777 & ~others_bits)};
}

namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One folder being read, and how long the relative path was before its name.
struct OpenLevel {
  DIR* dir = nullptr;
  size_t path_length = 0;
};

class Walk {
 public:
  Walk(const fs::path& shown, uid_t user) : shown_(shown), user_(user) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() {
    for (OpenLevel& level : levels_) ::closedir(level.dir);
  }

  std::optional<fs::path> run(int folder) {
    // A description of its own, so the caller's descriptor keeps its place.
    if (!enter(::openat(folder, ".", FOLDER_FLAGS))) return shown_;
    while (!levels_.empty()) {
      errno = 0;
      const dirent* entry = ::readdir(levels_.back().dir);
      if (!entry) {
        if (errno != 0) return refused();  // the rest of this folder cannot be read
        leave();
        continue;
      }
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (!look_at(name, entry->d_type)) return refused(name);
    }
    return std::nullopt;
  }

 private:
  int at() const { return ::dirfd(levels_.back().dir); }

  bool enter(int fd) {
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return false;
    }
    levels_.push_back({dir, path_.size()});
    return true;
  }

  void leave() {
    ::closedir(levels_.back().dir);
    path_.resize(levels_.back().path_length);
    levels_.pop_back();
  }

  bool private_group(gid_t group, uid_t owner) {
    auto [found, added] = groups_.try_emplace({group, owner}, false);
    if (added) found->second = is_owners_private_group(group, owner);
    return found->second;
  }

  // `acl` reads the entry's access ACL: with one that names anyone, the group bits are the
  // mask of their rights, so group write is not the owner's whatever the group.
  template <typename ReadAcl>
  EntryStep step_for(const struct stat& info, ReadAcl acl) {
    const EntryFound found{info.st_uid, info.st_gid, info.st_mode};
    // The account database and the ACL are asked only when the group may write.
    const bool owners = (info.st_mode & S_IWGRP) && !S_ISLNK(info.st_mode) &&
                        private_group(info.st_gid, info.st_uid) && acl() == AccessAcl::none;
    return entry_step(found, user_, owners);
  }

  // Judges one entry of the folder being read; a folder is entered. False: refused.
  bool look_at(const char* name, unsigned char type) {
    if (type == DT_DIR || type == DT_UNKNOWN) {
      // A folder is opened and judged by its descriptor, one look for both; a link or a
      // file fails to open as a folder and is looked at below.
      const int fd = ::openat(at(), name, FOLDER_FLAGS);
      if (fd >= 0) return enter_folder(fd, name);
      // Gone meanwhile: a running client of ours (this may be a second launch) removed it.
      if (errno == ENOENT) return true;
      // Not to be read (another account's, or without the user's read bit).
      if (errno != ENOTDIR && errno != ELOOP) return false;
    }
    struct stat info {};
    if (::fstatat(at(), name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    const EntryStep step = step_for(info, [&] {
      return read_access_acl("/proc/self/fd/" + std::to_string(at()) + "/" + name);
    });
    if (step.kind == EntryStepKind::refuse) return false;
    // The folder holding it lets no one else swap it by now, so its name still names it.
    if (step.kind == EntryStepKind::narrow && ::fchmodat(at(), name, step.mode, 0) != 0)
      return false;
    if (!S_ISDIR(info.st_mode)) return true;
    // A folder its file system did not say was one.
    const int fd = ::openat(at(), name, FOLDER_FLAGS);
    return fd >= 0 && enter_folder(fd, name);
  }

  bool enter_folder(int fd, const char* name) {
    struct stat info {};
    const EntryStep step = ::fstat(fd, &info) == 0
                               ? step_for(info, [fd] { return read_access_acl(fd); })
                               : EntryStep{EntryStepKind::refuse};
    // Narrowed before it is read: nobody adds to it once it is read, not even from a
    // descriptor they opened while they could.
    if (step.kind == EntryStepKind::refuse ||
        (step.kind == EntryStepKind::narrow && ::fchmod(fd, step.mode) != 0)) {
      ::close(fd);
      return false;
    }
    const size_t length = path_.size();
    path_ += '/';
    path_ += name;
    if (enter(fd)) return true;
    path_.resize(length);
    return false;
  }

  fs::path refused(const char* name = nullptr) const {
    std::string inside = path_;
    if (name) {
      inside += '/';
      inside += name;
    }
    return inside.empty() ? shown_ : shown_ / inside.substr(1);
  }

  const fs::path& shown_;
  uid_t user_;
  std::string path_;  // below the folder, each name after a '/'
  std::vector<OpenLevel> levels_;
  std::map<std::pair<gid_t, uid_t>, bool> groups_;
};

}  // namespace

std::optional<fs::path> first_entry_not_the_users(int folder, const fs::path& shown, uid_t user) {
  Walk walk(shown, user);
  return walk.run(folder);
}

}  // namespace norv
