/*
 * Tests the cloud workspace helpers: parsing a server's workspace list, capping it, comparing it
 * with the stored copy, and looking up a slug in saved settings. Parsing accepts exactly one
 * top-level array whose entries are slug/name objects or two-element arrays, and it ignores extra
 * object keys. Capping keeps the first fifty entries before it drops invalid ones.
 */
#include "client/cloud_workspaces.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(CloudWorkspaces, ParsesOnlyOneArrayOfValidEntries) {
  struct Case {
    const char* text;
    std::optional<std::vector<CloudWorkspace>> expected;
  };
  using L = std::vector<CloudWorkspace>;
  // Each case pairs an input text with the expected list. A nullopt result means the whole text is
  // rejected: one bad entry beside good ones still rejects everything.
  const Case cases[] = {
      {"[]", L{}},
      {" \n[]\t ", L{}},
      {R"([{"slug":"a","name":"A"},{"name":"B","slug":"b"}])", L{{"a", "A"}, {"b", "B"}}},
      {R"([["a","A"]])", L{{"a", "A"}}},
      {R"([{"slug":"a","name":"A","plan":{"x":[1]}}])", L{{"a", "A"}}},
      {R"([{"slug":"a"}])", std::nullopt},
      {R"([{"slug":"a","name":"A","slug":"b"}])", std::nullopt},
      {R"([{"slug":"a","name":null}])", std::nullopt},
      {R"([{"slug":1,"name":"A"}])", std::nullopt},
      {R"([{"slug":"a","name":"A"},1])", std::nullopt},
      {R"([["a"]])", std::nullopt},
      {R"([["a","A","x"]])", std::nullopt},
      {R"({"slug":"a","name":"A"})", std::nullopt},
      {R"([] x)", std::nullopt},
      {R"([][])", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cloud_workspaces(c.text), c.expected) << c.text;
}

TEST(CloudWorkspaces, LimitsKeepTheFirstFiftyThenDropInvalidOnes) {
  std::vector<CloudWorkspace> list;
  for (int i = 0; i < 60; ++i) list.push_back({"s" + std::to_string(i), "N"});
  EXPECT_EQ(limit_cloud_workspaces(list).size(), 50u);

  list[3].slug = "";                    // empty slug
  list[4].slug = std::string(65, 'x');  // 65 bytes
  list[5].slug = std::string(64, 'y');  // 64 bytes: kept
  list[6].name = std::string(81, 'n');  // 81 characters
  std::string wide;
  for (int i = 0; i < 80; ++i) wide += "\xC3\xA9";  // 80 characters, 160 bytes: kept
  list[7].name = wide;
  list[55].slug = "";  // beyond the first 50: irrelevant
  // Of the first fifty, entries 3, 4 and 6 break the limits, so 50 - 3 = 47 remain. The slug limit
  // counts bytes (64 passes, 65 fails) while the name limit counts characters, so the 160-byte
  // name passes.
  auto kept = limit_cloud_workspaces(list);
  ASSERT_EQ(kept.size(), 47u);  // entries 50..59 are not moved up to fill the gaps
  EXPECT_EQ(kept[3].slug, std::string(64, 'y'));
  EXPECT_EQ(kept[4].name, wide);
  EXPECT_EQ(kept.back().slug, "s49");
}

TEST(CloudWorkspaces, DifferByLengthOrderSlugOrName) {
  const std::vector<CloudWorkspace> stored{{"a", "A"}, {"b", "B"}};
  EXPECT_FALSE(cloud_workspaces_differ(stored, {{"a", "A"}, {"b", "B"}}));
  EXPECT_TRUE(cloud_workspaces_differ(stored, {{"b", "B"}, {"a", "A"}}));
  EXPECT_TRUE(cloud_workspaces_differ(stored, {{"a", "A"}, {"b", "Bee"}}));
  EXPECT_TRUE(cloud_workspaces_differ(stored, {{"a", "A"}}));
  EXPECT_TRUE(cloud_workspaces_differ({}, {{"a", "A"}}));
  EXPECT_FALSE(cloud_workspaces_differ({}, {}));
}

TEST(CloudWorkspaces, KnownSlugOnlyOnThisComputer) {
  Config settings;
  settings.cloud_workspaces = {{"team", "Team"}};
  // A slug is returned only when the boolean argument is true and the slug matches a stored slug
  // exactly, case included.
  EXPECT_EQ(known_cloud_workspace("team", true, settings), "team");
  EXPECT_EQ(known_cloud_workspace("team", false, settings), std::nullopt);
  EXPECT_EQ(known_cloud_workspace("Team", true, settings), std::nullopt);
  EXPECT_EQ(known_cloud_workspace(std::nullopt, true, settings), std::nullopt);
}

}  // namespace
}  // namespace norv
