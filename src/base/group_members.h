// Who a group's members are, from the system's account database: the accounts whose
// primary group it is and those it lists. Any thread.
#pragma once

#include <sys/types.h>

namespace norv {

// Whether the members of `group` are exactly `owner` (compared by uid): a private group of
// the owner's own, as desktops make one per user. A group with no member, one with any
// other member, or one that cannot be looked up is not the owner's alone.
bool group_is_owners_alone(gid_t group, uid_t owner);

}  // namespace norv
