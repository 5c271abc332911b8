#include "agent/pairing.h"

#include <gtest/gtest.h>

#include <fstream>
#include "agent/agent_entry.h"
#include "base/start_folder.h"

#include "private_temp_dir.h"
#include "scoped_env.h"

namespace norv {
namespace {

TEST(PairingLink, OriginAndCode) {
  struct Case {
    const char* link;
    const char* origin;  // null: fails with `failure`
    const char* code;
    const char* failure;
  };
  const Case cases[] = {
      {"https://norv.example/pair/abc123", "https://norv.example", "abc123", nullptr},
      {"https://norv.example:443/pair/abc", "https://norv.example", "abc", nullptr},
      {"https://norv.example:8443/pair/abc", "https://norv.example:8443", "abc", nullptr},
      {"http://127.0.0.1:4000/p/xyz?from=web#top", "http://127.0.0.1:4000", "xyz", nullptr},
      {"https://norv.example/pair/a%20b", "https://norv.example", "a%20b", nullptr},  // not decoded
      {"https://norv.example/pair/", nullptr, nullptr, "That link has no code"},
      {"https://norv.example", nullptr, nullptr, "That link has no code"},
      {"mailto:someone", nullptr, nullptr, "That link has no code"},
      {"not a link", nullptr, nullptr, "That isn't a pairing link"},
  };
  for (const Case& c : cases) {
    auto got = parse_pairing_link(c.link);
    if (c.origin) {
      ASSERT_TRUE(got) << c.link << ": " << got.error();
      EXPECT_EQ(got->origin, c.origin) << c.link;
      EXPECT_EQ(got->code, c.code) << c.link;
    } else {
      ASSERT_FALSE(got) << c.link;
      EXPECT_EQ(got.error(), c.failure) << c.link;
    }
  }
}

TEST(AgentEntry, EnvironmentFirstThenRuntimeThenSourceTree) {
  testing::PrivateTempDir dir;
  auto runtime = dir.path() / "runtime";
  auto tree = dir.path() / "tree";
  std::filesystem::create_directories(tree / "apps/agent/src");
  std::ofstream(tree / "apps/agent/src/index.ts") << "";
  std::filesystem::create_directories(runtime / "apps/agent/src");
  std::ofstream(runtime / "apps/agent/src/index.ts") << "";

  auto chosen = choose_agent_entry({"/nowhere/index.ts", runtime, tree});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, "/nowhere/index.ts");  // unchecked
  // The runtime folder counts only once it holds node_modules.
  chosen = choose_agent_entry({std::nullopt, runtime, tree / "apps/../"});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, std::filesystem::canonical(tree / "apps/agent/src/index.ts"));
  std::filesystem::create_directories(runtime / "node_modules");
  chosen = choose_agent_entry({std::nullopt, runtime, tree});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, runtime / "apps/agent/src/index.ts");

  auto none = choose_agent_entry({std::nullopt, dir.path() / "nothing", dir.path() / "nothing"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "Can't find Norv's agent (apps/agent). Set NORV_AGENT_ENTRY to its src/index.ts.");
}

// The agent runs as the user: an entry in a folder others may write is refused, with the
// folder named; a relative NORV_AGENT_ENTRY is taken against the start folder.
TEST(AgentEntry, OnlyFromTheUsersOwnFolders) {
  testing::PrivateTempDir dir;
  auto folder = dir.path() / "agent";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "index.ts") << "";
  auto entry = choose_agent_entry({(folder / "index.ts").string(), std::nullopt, std::nullopt});
  ASSERT_TRUE(entry);
  std::filesystem::permissions(folder, std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);
  entry = choose_agent_entry({(folder / "index.ts").string(), std::nullopt, std::nullopt});
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), "Norv won't use " + std::filesystem::canonical(folder).string() +
                               ": it must belong to you and no one else may change it.");

  // Through a link the agent runs what the link pointed to when it was checked; a link in a
  // folder anyone may change is refused, wherever it points.
  std::filesystem::permissions(folder, std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  std::filesystem::create_directory_symlink(folder, dir.path() / "link");
  entry =
      choose_agent_entry({(dir.path() / "link" / "index.ts").string(), std::nullopt, std::nullopt});
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(*entry, folder / "index.ts");
  auto open = dir.path() / "open";
  std::filesystem::create_directory(open);
  std::filesystem::permissions(open, std::filesystem::perms::all);
  std::filesystem::create_directory_symlink(folder, open / "link");
  entry = choose_agent_entry({(open / "link" / "index.ts").string(), std::nullopt, std::nullopt});
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), "Norv won't use " + open.string() +
                               ": it must belong to you and no one else may change it.");

  // Bun reads its settings and packages from every folder above the entry: a folder of the
  // user's own inside a sticky one that anyone may write (as /tmp) is refused too.
  auto shared = dir.path() / "shared";
  std::filesystem::create_directories(shared / "mine");
  std::filesystem::permissions(shared,
                               std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  std::filesystem::permissions(shared / "mine", std::filesystem::perms::owner_all);
  std::ofstream(shared / "mine" / "index.ts") << "";
  entry = choose_agent_entry({(shared / "mine" / "index.ts").string(), std::nullopt, std::nullopt});
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), "Norv won't use " + shared.string() +
                               ": it must belong to you and no one else may change it.");

  auto relative = choose_agent_entry({"fixtures/agent.ts", std::nullopt, std::nullopt});
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, start_folder() / "fixtures/agent.ts");
}

TEST(AgentEntry, WorkingFolderIsTheEntrysFolder) {
  EXPECT_EQ(*agent_working_folder("/srv/agent/src/index.ts"), "/srv/agent/src");
  EXPECT_FALSE(agent_working_folder(""));
  EXPECT_FALSE(agent_working_folder("/"));
}

}  // namespace
}  // namespace norv
