#include "base/folder_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <map>
#include <utility>

#include "base/group_members.h"
#include "base/os_error.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

// As many as the kernel follows in one path.
constexpr int MAX_LINKS = 40;

// Anyone may write; or the group bits let write and they are not the owner's alone: a group
// other than the owner's private one, or an ACL's mask over named users and groups.
bool others_may_write(const PathStep& step, const IsOwnersPrivateGroup& is_private_group) {
  if ((step.mode & S_IWOTH) || step.acl == AccessAcl::unreadable) return true;
  if (!(step.mode & S_IWGRP)) return false;
  return step.acl == AccessAcl::names_others || !is_private_group(step.group, step.owner);
}

bool shared_sticky_folder(const PathStep& step, const IsOwnersPrivateGroup& is_private_group) {
  return S_ISDIR(step.mode) && (step.mode & S_ISVTX) && others_may_write(step, is_private_group);
}

std::optional<size_t> holder_of(const std::vector<PathStep>& steps, size_t index) {
  const std::string parent = fs::path(steps[index].path).parent_path().string();
  if (parent == steps[index].path) return std::nullopt;  // "/"
  for (size_t j = index; j-- > 0;)
    if (steps[j].path == parent) return j;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> untrusted_step(const std::vector<PathStep>& steps, uid_t user,
                                          StickyFolders sticky,
                                          const IsOwnersPrivateGroup& is_private_group) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const PathStep& step = steps[i];
    if (step.owner != user && step.owner != 0) return step.path;
    // In a folder others may write, the sticky bit guards what is the user's own, and what
    // is root's from all but root; data takes only the user's own there.
    if (auto holder = holder_of(steps, i); sticky == StickyFolders::keep_own && holder &&
                                           shared_sticky_folder(steps[*holder], is_private_group) &&
                                           step.owner != user)
      return step.path;
    // A link's own bits mean nothing: only its folder can change it.
    if (S_ISLNK(step.mode) || !others_may_write(step, is_private_group)) continue;
    // Others may write here: a sticky folder still keeps what is inside it (as above),
    // but not itself when it is what the path names.
    if (sticky != StickyFolders::refused && shared_sticky_folder(step, is_private_group) &&
        i + 1 < steps.size())
      continue;
    return step.path;
  }
  return std::nullopt;
}

std::string untrusted_path_text(const std::string& folder) {
  return "Norv won't use " + folder + ": it must belong to you and no one else may change it.";
}

Result<fs::path> check_trusted_path(const fs::path& path, StickyFolders sticky,
                                    MissingParts missing) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return error(os_error_text(ec.value()));

  // Each group and owner is looked up once a walk: the account database may be large.
  std::map<std::pair<gid_t, uid_t>, bool> known;
  const IsOwnersPrivateGroup private_group = [&known](gid_t group, uid_t owner) {
    auto [at, added] = known.try_emplace({group, owner}, false);
    if (added) at->second = is_owners_private_group(group, owner);
    return at->second;
  };
  std::vector<PathStep> steps;
  auto step = [&steps](const fs::path& at) -> Status {
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) return error(os_error_text(errno));
    steps.push_back(
        {at.string(), info.st_uid, info.st_mode, info.st_gid, read_access_acl(at.string())});
    return {};
  };
  // A failure after some steps: a step that breaks the rule is the better sentence.
  auto failed = [&steps, sticky, &private_group](const std::string& text) -> Result<fs::path> {
    if (auto bad = untrusted_step(steps, geteuid(), sticky, private_group))
      return error(untrusted_path_text(*bad));
    return error(text);
  };

  std::deque<std::string> rest;  // the components still to walk
  for (const fs::path& part : absolute.relative_path()) rest.push_back(part.string());
  fs::path at = "/";
  if (Status root = step(at); !root) return failed(root.error());
  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (name.empty() || name == ".") continue;
    const fs::path next = name == ".." ? at.parent_path() : at / name;
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return failed(os_error_text(errno));
      // Not made yet: it will be made in the last folder checked.
      if (missing == MissingParts::made_private)
        steps.push_back({next.string(), geteuid(), S_IFDIR | 0700, getegid()});
      fs::path to_make = next;
      for (const std::string& part : rest) to_make /= part;
      at = to_make.lexically_normal();
      break;
    }
    steps.push_back(
        {next.string(), info.st_uid, info.st_mode, info.st_gid, read_access_acl(next.string())});
    if (!S_ISLNK(info.st_mode)) {
      at = next;
      continue;
    }
    if (++links > MAX_LINKS) return failed(os_error_text(ELOOP));
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) return failed(os_error_text(ec.value()));
    // What the link points to is walked in its place, from "/" or from its folder.
    std::vector<std::string> parts;
    for (const fs::path& part : target.relative_path()) parts.push_back(part.string());
    rest.insert(rest.begin(), parts.begin(), parts.end());
    if (target.is_absolute()) {
      at = "/";
      if (Status root = step(at); !root) return failed(root.error());
    }
  }
  if (auto bad = untrusted_step(steps, geteuid(), sticky, private_group))
    return error(untrusted_path_text(*bad));
  return at;
}

}  // namespace norv
