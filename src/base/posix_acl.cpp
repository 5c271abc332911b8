/*
 * Decodes and encodes the kernel's "system.posix_acl_access" value and reduces it to the three-way
 * AccessAcl answer. parse_posix_acl checks the length and header version, then walks the entries.
 * access_acl_of classifies their tags. Both public readers share read_access_acl_with, which asks
 * the value's size, then reads it, retrying when it grew in between.
 */
#include "base/posix_acl.h"

#include <sys/xattr.h>

#include <cerrno>

namespace norv {
namespace {

constexpr uint32_t ACL_VERSION = 2;
constexpr size_t HEADER_SIZE = 4;
constexpr size_t ENTRY_SIZE = 8;
// Room for far more entries than a file system keeps for one file.
constexpr size_t MOST_VALUE = 64 * 1024;
constexpr const char* ACCESS_ACL_NAME = "system.posix_acl_access";

uint32_t little_endian(std::string_view bytes) {
  uint32_t value = 0;
  // Walks from the last byte down, so the bytes 02 00 00 00 give 2.
  for (size_t i = bytes.size(); i-- > 0;) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
  return value;
}

void append_little_endian(std::string& out, uint32_t value, size_t size) {
  // Writes the low `size` bytes, lowest first: 0x0010 with size 2 gives 10 00.
  for (size_t i = 0; i < size; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool known_tag(uint32_t tag) {
  switch (static_cast<AclTag>(tag)) {
    case AclTag::user_obj:
    case AclTag::user:
    case AclTag::group_obj:
    case AclTag::group:
    case AclTag::mask:
    case AclTag::other: return true;
  }
  // Tags are read from two bytes, so any tag fits the enum's uint16_t; one matching no case
  // reaches false.
  return false;
}

}  // namespace

std::optional<std::vector<AclEntry>> parse_posix_acl(std::string_view value) {
  // A 4-byte value is a header with no entries and parses as an empty list; 20 bytes is the header
  // and two entries; 21 is rejected.
  if (value.size() < HEADER_SIZE || (value.size() - HEADER_SIZE) % ENTRY_SIZE != 0)
    return std::nullopt;
  if (little_endian(value.substr(0, HEADER_SIZE)) != ACL_VERSION) return std::nullopt;
  std::vector<AclEntry> entries;
  for (size_t at = HEADER_SIZE; at < value.size(); at += ENTRY_SIZE) {
    // Each entry holds its tag at offset 0, its permissions at 2 and its id at 4.
    const uint32_t tag = little_endian(value.substr(at, 2));
    if (!known_tag(tag)) return std::nullopt;
    entries.push_back({static_cast<AclTag>(tag),
                       static_cast<uint16_t>(little_endian(value.substr(at + 2, 2))),
                       little_endian(value.substr(at + 4, 4))});
  }
  return entries;
}

std::string encode_posix_acl(const std::vector<AclEntry>& entries) {
  std::string out;
  append_little_endian(out, ACL_VERSION, HEADER_SIZE);
  for (const AclEntry& entry : entries) {
    append_little_endian(out, static_cast<uint16_t>(entry.tag), 2);
    append_little_endian(out, entry.permissions, 2);
    append_little_endian(out, entry.id, 4);
  }
  return out;
}

AccessAcl access_acl_of(std::string_view value) {
  auto entries = parse_posix_acl(value);
  if (!entries) return AccessAcl::unreadable;
  for (const AclEntry& entry : *entries)
    if (entry.tag == AclTag::user || entry.tag == AclTag::group) return AccessAcl::names_others;
  return AccessAcl::none;
}

namespace {

// Reads the attribute through `get(buffer, size)` (an lgetxattr or fgetxattr call).
template <typename Get>
AccessAcl read_access_acl_with(Get get) {
  // The value may grow between asking its size and reading it: ask again then.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A call with no buffer returns only the value's length.
    ssize_t size = get(nullptr, 0);
    if (size < 0) {
      // ENODATA means no ACL is set and ENOTSUP a file system without ACLs; both read as none.
      if (errno == ENODATA || errno == ENOTSUP) return AccessAcl::none;
      return AccessAcl::unreadable;
    }
    // A longer value is refused before any buffer is allocated for it.
    if (static_cast<size_t>(size) > MOST_VALUE) return AccessAcl::unreadable;
    std::string value(static_cast<size_t>(size), '\0');
    ssize_t read = get(value.data(), value.size());
    if (read >= 0) {
      // The value may have shrunk since the size was asked, so only the bytes read are parsed.
      value.resize(static_cast<size_t>(read));
      return access_acl_of(value);
    }
    if (errno == ENODATA || errno == ENOTSUP) return AccessAcl::none;
    // ERANGE means the value outgrew the buffer since the size was asked, so the loop asks again.
    if (errno != ERANGE) return AccessAcl::unreadable;
  }
  // Three attempts in a row found the value grown.
  return AccessAcl::unreadable;
}

}  // namespace

AccessAcl read_access_acl(const std::string& path) {
  return read_access_acl_with([&](char* buffer, size_t size) {
    return ::lgetxattr(path.c_str(), ACCESS_ACL_NAME, buffer, size);
  });
}

AccessAcl read_access_acl(int fd) {
  return read_access_acl_with(
      [&](char* buffer, size_t size) { return ::fgetxattr(fd, ACCESS_ACL_NAME, buffer, size); });
}

}  // namespace norv
