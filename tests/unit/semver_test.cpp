/*
 * Tests parse_semver, which accepts only the strict Semantic Versioning form, and compare_semver,
 * which orders parsed versions by that standard's precedence rules.
 */
#include "updates/semver.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

// Folds any magnitude into -1, 0 or 1, since the tests assert only the direction of
// compare_semver.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(SemVer, PrecedenceTable) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of compare(a, b)
  };
  // Each pair is also checked reversed, so every row also tests that swapping the arguments flips
  // the sign. The last row shows the largest 64-bit value is accepted as a major number.
  const Case cases[] = {
      {"0.0.12", "0.0.12", 0},
      {"0.0.13", "0.0.12", 1},
      {"0.1.0", "0.0.99", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.0.10", "0.0.9", 1},  // numbers, not text
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric before alphanumeric
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},  // numeric identifiers compare as numbers
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-RC.1", "1.0.0-rc.1", -1},  // ASCII order
      {"1.0.0-1", "1.0.0-a-", -1},
      {"1.0.0+build.5", "1.0.0+build.7", 0},  // build metadata never counts
      {"1.0.0+zzz", "1.0.0", 0},
      {"1.0.0-rc.1+b", "1.0.0-rc.1", 0},
      {"0.0.12+1", "0.0.13-rc.1", -1},
      {"18446744073709551615.0.0", "18446744073709551614.9.9", 1},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a);
    auto b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(compare_semver(*a, *b)), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(compare_semver(*b, *a)), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(SemVer, ParsesOnlyTheStrictForm) {
  const char* good[] = {"0.0.0", "1.2.3-0", "1.2.3-x-y.0a.1", "1.2.3+001.sha-5", "1.2.3-a+b"};
  for (auto text : good) EXPECT_TRUE(parse_semver(text)) << text;
  // Rejects leading zeros in numeric parts and in numeric pre-release ids, while "0a" passes as
  // alphanumeric. Empty ids, an underscore, whitespace, a second '+' and a major one above the
  // 64-bit range are rejected too.
  const char* bad[] = {
      "",       "1",      "1.2",       "1.2.3.4",  "v1.2.3",     "01.2.3",
      "1.02.3", "1.2.3-", "1.2.3+",    "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b",
      " 1.2.3", "1.2.3 ", "1.2.3+a+b", "-1.2.3",   "1.2.-3",     "18446744073709551616.0.0"};
  for (auto text : bad) EXPECT_FALSE(parse_semver(text)) << text;

  // Pre-release ids are split on dots, and the build metadata is kept as raw text after '+'.
  auto v = parse_semver("1.2.3-rc.1+build.9");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "build.9");
}

}  // namespace
}  // namespace norv
