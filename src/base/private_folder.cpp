#include "base/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/os_error.h"

namespace norv {
namespace {

constexpr mode_t PRIVATE_MODE = 0700;
constexpr mode_t OTHERS_BITS = 0077;

// A folder that is changed is opened to read; one that is only passed through needs only
// the right to pass (a /home at 0711 is not readable by its users).
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int PASSING_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;

}  // namespace

FolderStep private_folder_step(const FolderFound& found, uid_t user, bool made_now) {
  if (found.link) return {FolderStepKind::leave_link};
  if (!found.folder) return {FolderStepKind::not_a_folder};
  if (found.owner != user) return {FolderStepKind::leave_not_ours};
  const mode_t mode = found.mode & 07777;
  if (made_now) {
    if (mode == PRIVATE_MODE) return {FolderStepKind::keep};
    return {FolderStepKind::set_mode, PRIVATE_MODE};  // the umask may have taken the owner's
  }
  if ((mode & OTHERS_BITS) == 0) return {FolderStepKind::keep};
  return {FolderStepKind::set_mode, static_cast<mode_t>(mode & PRIVATE_MODE)};
}

Status make_private_folder(const std::filesystem::path& folder) {
  Result<UniqueFd> opened = open_private_folder(folder, ParentLinks::followed);
  if (!opened) return error(opened.error());
  return {};
}

Result<UniqueFd> open_private_folder(const std::filesystem::path& folder, ParentLinks parents) {
  const std::string shown = folder.string();
  auto failed = [&](int error_number) {
    return error("couldn't make " + shown + " private: " + os_error_text(error_number));
  };
  std::vector<std::string> names;
  for (const std::filesystem::path& part : folder.relative_path())
    if (!part.empty()) names.push_back(part.string());
  if (names.empty()) return failed(EINVAL);

  // The walk goes from folder to folder by descriptor, so nothing on the way is swapped
  // between a step and the next.
  UniqueFd at(::open(folder.is_absolute() ? "/" : ".", PASSING_FLAGS));
  if (!at) return failed(errno);
  bool made_now = false;
  for (size_t i = 0; i < names.size(); ++i) {
    made_now = ::mkdirat(at.get(), names[i].c_str(), PRIVATE_MODE) == 0;
    if (!made_now && errno != EEXIST) return failed(errno);
    if (i + 1 == names.size()) break;
    // A parent that was there may be a link (a home or a dotfiles folder often is); one
    // made now is opened as made, and gets exactly 0700 whatever the umask took.
    const int passing =
        parents == ParentLinks::followed ? PASSING_FLAGS : PASSING_FLAGS | O_NOFOLLOW;
    UniqueFd next(
        ::openat(at.get(), names[i].c_str(), made_now ? FOLDER_FLAGS | O_NOFOLLOW : passing));
    if (!next) return failed(errno);
    if (made_now && ::fchmod(next.get(), PRIVATE_MODE) != 0) return failed(errno);
    at = std::move(next);
  }

  // The folder itself is never reached through a link.
  const char* name = names.back().c_str();
  UniqueFd self(::openat(at.get(), name, FOLDER_FLAGS | O_NOFOLLOW));
  const int open_error = errno;
  struct stat info {};
  if (self ? ::fstat(self.get(), &info) != 0
           : ::fstatat(at.get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
    return failed(errno);
  FolderFound found{S_ISLNK(info.st_mode), S_ISDIR(info.st_mode), info.st_uid, info.st_mode};
  // A folder of ours that cannot be opened (no read permission) cannot be changed either.
  if (!self && found.folder) return failed(open_error);

  FolderStep step = private_folder_step(found, ::geteuid(), made_now);
  switch (step.kind) {
    case FolderStepKind::keep: return self;
    case FolderStepKind::set_mode:
      if (::fchmod(self.get(), step.mode) != 0) return failed(errno);
      return self;
    case FolderStepKind::leave_link:
      return error(shown + " is a symbolic link; Norv leaves what it points to as it is");
    case FolderStepKind::leave_not_ours:
      return error(shown + " belongs to another account; Norv leaves it as it is");
    case FolderStepKind::not_a_folder: return error(shown + " is not a folder");
  }
  return error(shown + " is not a folder");
}

}  // namespace norv
