/*
 * Tests parse_update_manifest, which reads a JSON release manifest and picks out the entry for the
 * named platform. It gives the version, the optional notes and publication date, and that
 * platform's download URL and signature. A missing or malformed required part makes the parse
 * fail.
 */
#include "updates/update_manifest.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(UpdateManifest, ReadsOurPlatformsEntry) {
  auto release = parse_update_manifest(R"({
    "version": "0.0.13",
    "notes": "Faster tray",
    "pub_date": "2026-01-02T03:04:05Z",
    "platforms": {
      "linux-aarch64": {"url": "https://example.invalid/arm", "signature": "QQ=="},
      "linux-x86_64": {"url": "https://example.invalid/x64", "signature": "Qg=="}
    }
  })",
                                       "linux-x86_64");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "0.0.13");
  EXPECT_EQ(release->notes, "Faster tray");
  EXPECT_EQ(release->pub_date, "2026-01-02T03:04:05Z");
  EXPECT_EQ(release->url, "https://example.invalid/x64");
  EXPECT_EQ(release->signature, "Qg==");

  // notes and pub_date may be absent; the fields are then empty optionals rather than errors.
  auto bare = parse_update_manifest(
      R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
      "linux-x86_64");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);
}

TEST(UpdateManifest, RejectsIncompleteManifests) {
  // Each fails for one reason: no text, not an object, no version, a version with a leading v, or
  // a numeric version. The rest have no platforms, no entry for this platform, no URL, an empty
  // signature, or the version key given twice.
  const char* bad[] = {
      "",
      "[]",
      R"({"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
      R"({"version":"v1.0.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
      R"({"version":1,"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
      R"({"version":"1.0.0"})",
      R"({"version":"1.0.0","platforms":{"linux-aarch64":{"url":"u","signature":"s"}}})",
      R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
      R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u","signature":""}}})",
      R"({"version":"1.0.0","version":"2.0.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
  };
  for (auto text : bad) EXPECT_FALSE(parse_update_manifest(text, "linux-x86_64")) << text;
}

}  // namespace
}  // namespace norv
