// The access ACL of a folder on the way, which whoever can set ACLs on it writes. Oracles:
// a value that parses is written back byte for byte; any entry that names a user or a group,
// or a value that does not parse, is never taken for "no one else"; and entries built from
// the bytes come back as written.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/posix_acl.h"
#include "fuzz_check.h"

namespace {

// Read apart from the parser: version 2 and whole entries, and a named tag at an entry.
bool names_someone(std::string_view value) {
  auto u16 = [&value](size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(value[at]) |
                                 (static_cast<uint8_t>(value[at + 1]) << 8));
  };
  for (size_t at = 4; at + 8 <= value.size(); at += 8)
    if (u16(at) == 0x02 || u16(at) == 0x08) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value = fuzz_text(data, size);
  const auto entries = norv::parse_posix_acl(value);
  const norv::AccessAcl tells = norv::access_acl_of(value);
  if (entries) {
    FUZZ_CHECK(norv::encode_posix_acl(*entries) == value);
  } else {
    FUZZ_CHECK(tells == norv::AccessAcl::unreadable);
  }
  if (names_someone(value)) FUZZ_CHECK(tells != norv::AccessAcl::none);

  static constexpr norv::AclTag TAGS[] = {norv::AclTag::user_obj,  norv::AclTag::user,
                                          norv::AclTag::group_obj, norv::AclTag::group,
                                          norv::AclTag::mask,      norv::AclTag::other};
  FuzzedDataProvider in(data, size);
  std::vector<norv::AclEntry> built(in.ConsumeIntegralInRange<size_t>(0, 32));
  bool named = false;
  for (norv::AclEntry& entry : built) {
    entry.tag = TAGS[in.ConsumeIntegralInRange<size_t>(0, std::size(TAGS) - 1)];
    entry.permissions = in.ConsumeIntegral<uint16_t>();
    entry.id = in.ConsumeIntegral<uint32_t>();
    named = named || entry.tag == norv::AclTag::user || entry.tag == norv::AclTag::group;
  }
  const std::string written = norv::encode_posix_acl(built);
  FUZZ_CHECK(norv::parse_posix_acl(written) == built);
  FUZZ_CHECK(norv::access_acl_of(written) ==
             (named ? norv::AccessAcl::names_others : norv::AccessAcl::none));
  return 0;
}
