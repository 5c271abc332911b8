// A file's access ACL as the kernel stores it in the extended attribute
// "system.posix_acl_access": a 4-byte header holding version 2, then 8-byte entries
// {u16 tag, u16 permissions, u32 id}, all little-endian. The client only needs to know
// whether the ACL names a user or a group: then the group bits of the mode are the ACL's
// mask, and who may write is no longer told by the file's group.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

enum class AclTag : uint16_t {
  user_obj = 0x01,
  user = 0x02,  // a named user
  group_obj = 0x04,
  group = 0x08,  // a named group
  mask = 0x10,
  other = 0x20,
};

struct AclEntry {
  AclTag tag = AclTag::user_obj;
  uint16_t permissions = 0;
  uint32_t id = 0;
  bool operator==(const AclEntry&) const = default;
};

// The entries of an attribute value; none when it is not one: another version, a length
// that is not the header and whole entries, or a tag the kernel does not know.
std::optional<std::vector<AclEntry>> parse_posix_acl(std::string_view value);

// The attribute value of `entries`, as the kernel stores it.
std::string encode_posix_acl(const std::vector<AclEntry>& entries);

// What an access ACL tells of who else may be let in.
enum class AccessAcl : uint8_t {
  none,          // no ACL, or one that names no one: the mode bits tell all
  names_others,  // it names a user or a group: the group bits are the mask of their rights
  unreadable,    // it could not be read or parsed: anyone may be let in
};

// What the attribute value `value` tells.
AccessAcl access_acl_of(std::string_view value);

// The access ACL of `path` itself, never following a link (a link has none). A file system
// without ACLs, or a file with none, gives `none`.
AccessAcl read_access_acl(const std::string& path);
// The same of an open file or folder (not one opened with O_PATH).
AccessAcl read_access_acl(int fd);

}  // namespace norv
