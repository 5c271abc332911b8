// Updates. The first byte picks what the rest is:
//   0: a manifest; what it accepts, written back as a manifest, reads as the same release.
//   1: a version; what the strict parser accepts prints back to the same text and equals
//      itself; precedence is antisymmetric against a second version after a newline.
//   2: a signature file over the test package; a signature that verifies must be one of
//      the two real ones, so a forged or altered signature never verifies.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "updates/minisign.h"
#include "updates/semver.h"
#include "updates/update_manifest.h"

namespace {

constexpr std::string_view PLATFORM = "linux-x86_64";

// The test key pair's public key and two signatures of PACKAGE (tests/fixtures/updates).
constexpr std::string_view PUBLIC_KEY =
    "untrusted comment: minisign public key BA1D23C11E6006D8\n"
    "RWTYBmAewSMdumsjxmKcQplkuKZfu3P/YWlHv7a/e/kq6WpdEAYwlvx2\n";
constexpr std::string_view PACKAGE = "#!/bin/sh\necho \"Norv test package\"\n";
constexpr std::string_view GOOD_SIGNATURE =
    "untrusted comment: signature from minisign secret key\n"
    "RUTYBmAewSMduvvlQJoEKvKfxvjJt11EEdVySfb/6rPDtDLvHVd31EgFbw/"
    "dorqQS+v+SFqviQfxwRxsHR9Y2fOd7LMQ2xitqQg=\n"
    "trusted comment: test package, prehashed\n"
    "5l3HC0gFfSBkEcjJryXh1BUIke6gE/6wLhOCgHY4pX438Tz1ZJgwyLRZXV2l5pGET75AlHP/chHgsgWb0PolDA==\n";

std::string print(const norv::SemVer& v) {
  std::string text =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  for (size_t i = 0; i < v.pre_release.size(); ++i) text += (i ? "." : "-") + v.pre_release[i];
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

void manifest(std::string_view text) {
  auto release = norv::parse_update_manifest(text, PLATFORM);
  if (!release) return;
  FUZZ_CHECK(norv::parse_semver(release->version).has_value());
  FUZZ_CHECK(!release->url.empty() && !release->signature.empty());
  nlohmann::json written = {
      {"version", release->version},
      {"platforms", {{PLATFORM, {{"url", release->url}, {"signature", release->signature}}}}}};
  if (release->notes) written["notes"] = *release->notes;
  if (release->pub_date) written["pub_date"] = *release->pub_date;
  auto again = norv::parse_update_manifest(written.dump(), PLATFORM);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->version == release->version && again->url == release->url &&
             again->signature == release->signature && again->notes == release->notes &&
             again->pub_date == release->pub_date);
}

void version(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  std::string_view second = first.size() < text.size() ? text.substr(first.size() + 1) : "";
  auto a = norv::parse_semver(first);
  if (a) {
    FUZZ_CHECK(print(*a) == first);
    FUZZ_CHECK(norv::compare_semver(*a, *a) == 0);
  }
  auto b = norv::parse_semver(second);
  if (a && b) {
    const int ab = norv::compare_semver(*a, *b);
    const int ba = norv::compare_semver(*b, *a);
    FUZZ_CHECK((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
  }
}

bool same_signature(const norv::MinisignSignature& a, const norv::MinisignSignature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

void signature(std::string_view text) {
  static const norv::MinisignPublicKey key = *norv::parse_minisign_public_key(PUBLIC_KEY);
  static const norv::MinisignSignature good = *norv::parse_minisign_signature(GOOD_SIGNATURE);
  auto parsed = norv::parse_minisign_signature(text);
  if (!parsed) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(PACKAGE.data());
  norv::Status verified = norv::verify_minisign(key, *parsed, {bytes, PACKAGE.size()});
  // The legacy form signs the data itself; only the prehashed one is known here, so a
  // legacy signature that verifies must at least carry the key's id.
  if (verified.ok()) {
    FUZZ_CHECK(parsed->key_id == key.key_id);
    if (parsed->prehashed) FUZZ_CHECK(same_signature(*parsed, good));
  }
  // Any change to the data breaks a signature.
  std::string other(PACKAGE);
  other.back() ^= 1;
  const auto* other_bytes = reinterpret_cast<const uint8_t*>(other.data());
  FUZZ_CHECK(!norv::verify_minisign(key, *parsed, {other_bytes, other.size()}).ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: manifest(text); break;
    case 1: version(text); break;
    default: signature(text); break;
  }
  return 0;
}
