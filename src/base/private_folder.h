// A folder of the user's alone (0700): made with its missing parents, or narrowed when it
// is already there and others may reach into it. What lies inside is then out of others'
// reach whatever its own mode. Any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "base/result.h"
#include "base/unique_fd.h"

namespace norv {

// What was found at the folder's path, without following a link there.
struct FolderFound {
  bool link = false;
  bool folder = false;
  uid_t owner = 0;
  mode_t mode = 0;  // permission bits
};

// What to do with it. Only a real folder of the user's own is changed: a link is never
// followed to change what it points to, and another account's folder is left alone.
enum class FolderStepKind { keep, set_mode, leave_link, leave_not_ours, not_a_folder };
struct FolderStep {
  FolderStepKind kind = FolderStepKind::keep;
  mode_t mode = 0;  // for set_mode
};

// A folder made just now gets exactly 0700; one that was there loses every bit of group
// and others (and the special bits), and keeps its owner's. Pure.
FolderStep private_folder_step(const FolderFound& found, uid_t user, bool made_now);

// Makes `folder` private as above: its missing parents are made too, 0700 each (the XDG
// rule), while existing ones are left as they are. The error is one line naming the folder.
Status make_private_folder(const std::filesystem::path& folder);

// How the parents of the folder that are there already are passed through.
enum class ParentLinks {
  // A link is followed: a home or a dotfiles folder often is one.
  followed,
  // A link ends the walk (ELOOP): for a path with no link left in it, one that
  // base/folder_trust.h checked, so nothing is made through a link put there since.
  refused,
};

// As make_private_folder, and hands the folder back open, so what is then looked at inside
// it is that folder whatever its path may name later.
Result<UniqueFd> open_private_folder(const std::filesystem::path& folder, ParentLinks parents);

}  // namespace norv
