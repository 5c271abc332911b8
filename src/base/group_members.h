// Whose a group is, from the system's account database: its name, the accounts it lists
// and the accounts whose primary group it is. Any thread.
#pragma once

#include <sys/types.h>

namespace norv {

// Whether `group` is the private group of `owner`, the one a desktop makes per user: it is
// named as the owner's account, lists no one but the owner, is the primary group of no
// account found but the owner's, and the owner is in it. A group named otherwise (a shared
// "domain users" whose other members cannot all be listed), one with no member, one listing
// an account no one knows, or one that cannot be looked up is not.
bool is_owners_private_group(gid_t group, uid_t owner);

}  // namespace norv
