/*
 * Checks the reading of an access ACL attribute value against byte strings built by hand, and that
 * encoding entries then parsing them gives them back. acl_bytes writes a four-byte version header,
 * then eight bytes per entry, all little-endian. access_acl_of tells whether any entry names
 * another user or group, and calls a malformed value unreadable.
 */
#include "base/posix_acl.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace norv {
namespace {

// The bytes of an attribute value, written out: the header, then {tag, permissions, id}.
std::string acl_bytes(uint32_t version, const std::vector<std::array<uint32_t, 3>>& entries) {
  std::string out;
  // Writes `size` bytes of value, lowest byte first: put(2, 4) gives 02 00 00 00.
  auto put = [&out](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  put(version, 4);
  for (const auto& [tag, permissions, id] : entries) {
    put(tag, 2);
    put(permissions, 2);
    // Each entry takes 2 + 2 + 4 = 8 bytes.
    put(id, 4);
  }
  return out;
}

// The id written for entries that name no one: owner, owning group, mask and other.
constexpr uint32_t UNDEFINED_ID = 0xffffffff;
// What the kernel keeps for 0750: user::rwx, group::r-x, other::---.
const std::vector<std::array<uint32_t, 3>> BASE = {
    {0x01, 7, UNDEFINED_ID}, {0x04, 5, UNDEFINED_ID}, {0x20, 0, UNDEFINED_ID}};

// Takes the extra entries by value and appends them after BASE, so each case lists only what it
// adds.
std::vector<std::array<uint32_t, 3>> base_with(std::vector<std::array<uint32_t, 3>> more) {
  std::vector<std::array<uint32_t, 3>> entries = BASE;
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
}

TEST(PosixAcl, WhatAnAccessAclTells) {
  struct Case {
    const char* name;
    std::string value;
    AccessAcl want;
  };
  // A mask alone names no one, but a named user or group does, even with no rights. The base value
  // is 4 + 3 × 8 = 28 bytes, so 27 bytes (a cut entry) and 29 bytes (a byte too many) are
  // unreadable. So are a version other than 2, a big-endian header, an unknown tag, and 0x02 moved
  // into the high byte.
  const Case cases[] = {
      {"the base entries alone", acl_bytes(2, BASE), AccessAcl::none},
      {"a mask and no named entry", acl_bytes(2, base_with({{0x10, 7, UNDEFINED_ID}})),
       AccessAcl::none},
      {"a named user (setfacl -m u:nobody:rwx)",
       acl_bytes(2, base_with({{0x02, 7, 65534}, {0x10, 7, UNDEFINED_ID}})),
       AccessAcl::names_others},
      {"a named group", acl_bytes(2, base_with({{0x08, 6, 100}, {0x10, 7, UNDEFINED_ID}})),
       AccessAcl::names_others},
      {"a named user with no rights at all", acl_bytes(2, base_with({{0x02, 0, 1001}})),
       AccessAcl::names_others},
      {"the header alone (no ACL)", acl_bytes(2, {}), AccessAcl::none},
      {"empty", "", AccessAcl::unreadable},
      {"a short header", std::string("\x02\x00\x00", 3), AccessAcl::unreadable},
      {"version 1", acl_bytes(1, BASE), AccessAcl::unreadable},
      {"version 2 written big-endian",
       std::string("\x00\x00\x00\x02", 4) + acl_bytes(2, BASE).substr(4), AccessAcl::unreadable},
      {"a cut entry", acl_bytes(2, BASE).substr(0, 4 + 8 * 3 - 1), AccessAcl::unreadable},
      {"a byte too many", acl_bytes(2, BASE) + "x", AccessAcl::unreadable},
      {"a tag no one knows", acl_bytes(2, base_with({{0x40, 7, 1001}})), AccessAcl::unreadable},
      {"a named user's tag in the high byte", acl_bytes(2, base_with({{0x0200, 7, 1001}})),
       AccessAcl::unreadable},
  };
  for (const Case& c : cases) EXPECT_EQ(access_acl_of(c.value), c.want) << c.name;
}

TEST(PosixAcl, EntriesComeBackAsWritten) {
  const std::vector<AclEntry> entries = {
      {AclTag::user_obj, 7, UNDEFINED_ID},  {AclTag::user, 6, 0x01020304},
      {AclTag::group_obj, 5, UNDEFINED_ID}, {AclTag::group, 0xffff, 0},
      {AclTag::mask, 7, UNDEFINED_ID},      {AclTag::other, 0, UNDEFINED_ID}};
  // Permissions of 0xffff and the id 0x01020304 use every byte of their fields, so a swapped or
  // dropped byte would show in the comparison.
  const std::string value = encode_posix_acl(entries);
  EXPECT_EQ(value, acl_bytes(2, {{0x01, 7, UNDEFINED_ID},
                                 {0x02, 6, 0x01020304},
                                 {0x04, 5, UNDEFINED_ID},
                                 {0x08, 0xffff, 0},
                                 {0x10, 7, UNDEFINED_ID},
                                 {0x20, 0, UNDEFINED_ID}}));
  EXPECT_EQ(parse_posix_acl(value), entries);
}

}  // namespace
}  // namespace norv
