// What lies inside a folder of the user's alone (base/private_folder.h). Narrowing the
// folder keeps others from reaching in from now on, but not what they put there while they
// could: their file, their hard link to a file of theirs, their link in the place of one
// of ours. Such a folder is used only when everything inside it is the user's. Any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace norv {

// One entry as lstat finds it (a link is never followed).
struct EntryFound {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // st_mode: type and permission bits
};

// What to do with it. Another account's entry is refused, and so is one of root's that
// others may change (the user cannot narrow it). One of the user's own that others may
// change loses the bits that let them: after the folder above it lost them too, nobody
// can reach it by a path again, and a folder narrowed before it is read lets no one add to
// it from a descriptor they held either. A link's own bits mean nothing: only its folder
// can change it. A hard link of the user's file is the user's: the file is.
enum class EntryStepKind { keep, narrow, refuse };
struct EntryStep {
  EntryStepKind kind = EntryStepKind::keep;
  mode_t mode = 0;  // permission bits, for narrow
};

// `group_write_is_owners`: whether the entry's group is its owner's private group and no
// access ACL names anyone else (group write then is the owner's own, as with a umask of 002
// and a private group; base/group_members.h, base/posix_acl.h). Pure.
EntryStep entry_step(const EntryFound& found, uid_t user, bool group_write_is_owners);

// Walks everything below the open folder `folder` (not the folder itself), depth first,
// never through a link, narrowing what entry_step says and stopping at the first entry it
// refuses. A folder inside is narrowed before it is read, and one that cannot be read is
// refused, since what it holds cannot be vouched for. `shown` is the folder's path, for
// the answer only: the path of the entry refused, none when everything is the user's.
// Groups are looked up in the system's account database, once each a walk; an entry's
// access ACL is read where its group may write.
std::optional<std::filesystem::path> first_entry_not_the_users(int folder,
                                                               const std::filesystem::path& shown,
                                                               uid_t user);

}  // namespace norv
