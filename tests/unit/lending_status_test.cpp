/*
 * Tests the agent's lending rules: picking the computer's display name, editing the list of lent
 * folders, refusing folder paths that are not UTF-8, and building the status JSON the agent
 * reports. The status tests point HOME at a temporary folder and then call write_agent_file. The
 * folders, screen settings and device shown by agent_status_json match that file, while the log
 * and the running and connected flags come from the in-memory Agent. HOME must be set before the
 * file is written.
 */
#include "agent/lending_status.h"

#include <gtest/gtest.h>

#include "agent/agent_lines.h"
#include "scoped_env.h"
#include "screen/screen_lending.h"

namespace norv {
namespace {

TEST(ComputerName, FileThenHostnameThenThisComputer) {
  using O = std::optional<std::string>;
  struct Case {
    O file;
    O env;
    const char* name;
  };
  const Case cases[] = {
      {"desk-7\n", "other", "desk-7"},
      {"  desk 7 \t\n", std::nullopt, "desk 7"},
      {"\n", "other", "This computer"},  // an empty file does not look at HOSTNAME
      {"", "other", "This computer"},
      {std::nullopt, " box \n", "box"},
      {std::nullopt, std::nullopt, "This computer"},
      {std::nullopt, "   ", "This computer"},
      {"bad \xff name", "box", "box"},  // not UTF-8: as if unreadable
  };
  // Any UTF-8 text in the file wins, even if it is only whitespace. If it trims to nothing, the
  // fixed fallback is used and HOSTNAME is not looked at. HOSTNAME counts only when the file is
  // absent or its text is not UTF-8.
  for (const Case& c : cases) EXPECT_EQ(computer_name_from(c.file, c.env), c.name) << c.name;
}

TEST(LentFolders, LendingAgainMovesTheFolderToTheEndWithTheNewRight) {
  AgentFile file;
  file.folders = {{"/a", false}, {"/b", false}, {"/a", false}};
  // Both earlier /a entries are dropped and a single /a is appended with the new right, so /b
  // comes first.
  lend_folder_in(file, "/a", true);
  EXPECT_EQ(file.folders, (std::vector<LentFolder>{{"/b", false}, {"/a", true}}));
}

TEST(LentFolders, SetFolderRemovesOrChangesButNeverAdds) {
  AgentFile file;
  file.folders = {{"/a", true}, {"/b", false}, {"/a", true}};
  AgentFile changed = file;
  // A new right rewrites every matching entry in place, duplicates included, and keeps the list's
  // order.
  set_lent_folder(changed, "/a", false);
  EXPECT_EQ(changed.folders,
            (std::vector<LentFolder>{{"/a", false}, {"/b", false}, {"/a", false}}));
  AgentFile removed = file;
  set_lent_folder(removed, "/a", std::nullopt);
  EXPECT_EQ(removed.folders, (std::vector<LentFolder>{{"/b", false}}));
  AgentFile untouched = file;
  // A path that is not in the list leaves the list unchanged; unlike lend_folder_in,
  // set_lent_folder never appends.
  set_lent_folder(untouched, "/c", true);
  EXPECT_EQ(untouched.folders, file.folders);
}

TEST(LentFolders, APathThatIsNotUtf8IsRefused) {
  // A lone \xe9 byte is é in Latin-1 but is not valid UTF-8, so the path is refused with the
  // user-facing text. The same letter encoded as \xc3\xa9 is accepted and returned unchanged.
  auto refused = lendable_folder_path("/home/u/caf\xe9");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Norv can't lend this folder because its path isn't valid UTF-8 text. Rename it and "
            "try again.");
  auto fine = lendable_folder_path("/home/u/caf\xc3\xa9");
  ASSERT_TRUE(fine);
  EXPECT_EQ(*fine, "/home/u/caf\xc3\xa9");
}

TEST(AgentStatus, KeysInByteOrderAndTheNewest30LogLines) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  AgentFile file;
  file.server = "https://norv.example";
  file.token = "tok";
  file.device_id = "dev-1";
  file.folders = {{"/p", true}};
  file.screen = {true, {"bot-1"}};
  ASSERT_TRUE(write_agent_file(file));

  Agent agent;
  for (int i = 1; i <= 200; ++i) append_agent_log(agent.log, "line " + std::to_string(i));
  Screen screen;
  Json status = agent_status_json(agent, screen_facts(screen), std::string("https://norv.example"));

  std::vector<std::string> keys;
  for (const auto& [key, value] : status.items()) keys.push_back(key);
  // The keys are collected in iteration order, which must be byte order: server comes before
  // signedInServer ('e' < 'i'), which comes before summary ('i' < 'u').
  EXPECT_EQ(keys,
            (std::vector<std::string>{"computer", "connected", "device", "folders", "log", "paired",
                                      "running", "screen", "server", "signedInServer", "summary"}));
  EXPECT_EQ(status["device"], "computer");
  EXPECT_EQ(status["log"].size(), 30u);
  EXPECT_EQ(status["log"][0], "line 171");
  EXPECT_EQ(status["folders"], Json::parse(R"([{"canChange":true,"path":"/p"}])"));
  EXPECT_EQ(status["paired"], true);
  EXPECT_EQ(status["running"], false);
  // The file lends a folder and turns the screen on, but this fresh agent is not running, so the
  // summary says lending is off.
  EXPECT_EQ(status["summary"], "Lending is off");
  EXPECT_EQ(status["screen"]["bots"], Json::parse(R"(["bot-1"])"));
  EXPECT_EQ(status["screen"]["deviceId"], "dev-1");
  EXPECT_EQ(status["screen"]["on"], true);
  EXPECT_TRUE(status["screen"]["shown"].is_null());
  EXPECT_TRUE(status["screen"]["permissions"].contains("x11"));
  // The compact text keeps the nested keys in byte order too.
  EXPECT_NE(to_compact_json(status["screen"])
                .find(R"({"bots":["bot-1"],"deviceId":"dev-1","on":true,"permissions":)"),
            std::string::npos);
}

TEST(AgentStatus, NotPairedWhateverElseHolds) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  AgentFile file;
  file.folders = {{"/p", true}};
  file.screen.on = true;
  ASSERT_TRUE(write_agent_file(file));
  Agent agent;
  agent.set_connected(true);
  Screen screen;
  // The file has no server, token or device id, and no signed-in server is passed. The status is
  // therefore unpaired and "Not lent", even though the agent is connected and has something lent,
  // and deviceId stays null.
  Json status = agent_status_json(agent, screen_facts(screen), std::nullopt);
  EXPECT_EQ(status["summary"], "Not lent");
  EXPECT_EQ(status["paired"], false);
  EXPECT_TRUE(status["server"].is_null());
  EXPECT_TRUE(status["signedInServer"].is_null());
  EXPECT_TRUE(status["screen"]["deviceId"].is_null());
}

}  // namespace
}  // namespace norv
