// Whether a folder or file may be trusted with what the client runs or copies from it, the
// way ssh checks its own files: every component met on the way from "/" to it, each link
// and what the link points to included, belongs to the user or to root, and nobody else may
// write to it. A group that may write counts as no one else only when it is the private
// group of the component's owner (named as the owner, with no one else in it: the group a
// desktop makes per user, with umask 002) and no access ACL names a user or group (with one,
// the group bits are the ACL's mask); any other group, others' write bit and an ACL that
// cannot be read always refuse. Others may write to a sticky folder on the way (as /tmp):
// the sticky bit keeps them from renaming or removing what is the user's or root's in it.
// Data, which is only read or copied, takes the user's own there; Bun itself also root's
// (/nix/store); what Bun runs gets no exception at all (see StickyFolders).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/posix_acl.h"
#include "base/result.h"

namespace norv {

// One component as met on the way from "/", with what lstat says of it (a link is a step of
// its own, followed by the steps of what it points to).
struct PathStep {
  std::string path;  // with no link in it: "/", "/home", "/home/me", ...
  uid_t owner = 0;
  mode_t mode = 0;  // st_mode: permission, sticky and type bits
  gid_t group = 0;
  AccessAcl acl = AccessAcl::none;  // what its access ACL tells (base/posix_acl.h)
};

// Whether `group` is the private group of `owner` (base/group_members.h on the real system).
using IsOwnersPrivateGroup = std::function<bool(gid_t group, uid_t owner)>;

enum class StickyFolders {
  // What is the user's own in a sticky folder is kept: for data that is read or copied,
  // where nothing else in the folders on the way is looked at.
  keep_own,
  // Refused like any folder others may write: Bun reads tsconfig.json, package.json and
  // node_modules from every folder above what it runs, and anyone may put those in /tmp.
  // For what Bun runs and the folders it runs in.
  refused,
  // What is the user's or root's in a sticky folder is kept, the folder itself never: for
  // Bun itself, which reads nothing from the folders above it (a Bun of /nix/store, root's
  // entries in a folder its build accounts may write, or of a package mounted in /tmp).
  keep_own_and_roots,
};

// The first step, in the order met, that breaks the rule; none when all keep it. The folder
// that holds a step is the last step before it whose path is the step's parent; the last
// step is what the path names. Pure: whose a group is is asked of `is_private_group`.
std::optional<std::string> untrusted_step(const std::vector<PathStep>& steps, uid_t user,
                                          StickyFolders sticky,
                                          const IsOwnersPrivateGroup& is_private_group);

// What the walk takes components that do not exist yet for.
enum class MissingParts {
  // Their nearest existing folder is the last step: the path names it.
  end_the_way,
  // The user is about to make them, private (base/private_folder.h): the first is a step of
  // the user's at 0700 inside their nearest existing folder, which may then be sticky.
  made_private,
};

// The rule on the real file system, links followed one component at a time (at most 40
// links). Components that do not exist yet end the walk as `missing` says. Groups are
// looked up in the system's account database, each step's access ACL read from the step
// itself. The result is the path that was checked, with no link left in it: run and copy
// from it, so nothing can be swapped in between. The error names the step.
Result<std::filesystem::path> check_trusted_path(const std::filesystem::path& path,
                                                 StickyFolders sticky,
                                                 MissingParts missing = MissingParts::end_the_way);

// "Norv won't use {folder}: it must belong to you and no one else may change it."
std::string untrusted_path_text(const std::string& folder);

}  // namespace norv
