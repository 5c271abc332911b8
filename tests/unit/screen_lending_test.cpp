/*
 * Tests the screen-lending logic. WatchedScreen wires a Screen's hooks to counters so each state
 * change can be checked for its pill update, tray refresh and log event. Pure helpers are checked
 * directly: the permission flags, the list of lendable bots, bot id and name rules, the consent
 * question and the allow list. The lending switch tests point HOME at a temporary folder, so the
 * agent file they read and write is created and removed with the test.
 */
#include "screen/screen_lending.h"

#include <gtest/gtest.h>

#include <fstream>

#include "scoped_env.h"
#include "screen/screen_commands.h"

namespace norv {
namespace {

// A Screen whose hooks count what they were asked to do.
struct WatchedScreen {
  Screen screen;
  std::vector<std::optional<Json>> pills;
  int tray_refreshes = 0;
  std::vector<Json> events;
  WatchedScreen() {
    // Each hook only records its argument, so tests can count calls and inspect payloads.
    screen.hooks.update_pill = [this](const std::optional<Json>& p) { pills.push_back(p); };
    screen.hooks.refresh_tray = [this] { ++tray_refreshes; };
    screen.hooks.emit_agent_log = [this](const Json& p) { events.push_back(p); };
  }
};

TEST(ScreenState, PillTextsFromTheState) {
  struct Case {
    const char* state;
    std::optional<Json> pill;
  };
  const Case cases[] = {
      {R"({"state":"acting","bot":"Ada"})",
       Json{{"paused", false}, {"text", "Ada is using your computer"}}},
      {R"({"state":"paused"})",
       Json{{"paused", true}, {"text", "A bot paused: you're using your computer"}}},
      {R"({"state":"watching","bot":"Ada"})",
       Json{{"paused", false}, {"text", "Someone in Norv is watching your screen"}}},
      // `paused` follows the text, not the state.
      {R"({"state":"acting","bot":"Unpaused Pal"})",
       Json{{"paused", true}, {"text", "Unpaused Pal is using your computer"}}},
      {R"({"state":"acting","bot":"Pal"})",
       Json{{"paused", false}, {"text", "Pal is using your computer"}}},
      {R"({"state":"acting","bot":"paused Pal"})",
       Json{{"paused", true}, {"text", "paused Pal is using your computer"}}},
      {R"({"state":"acting","bot":7})",
       Json{{"paused", false}, {"text", "A bot is using your computer"}}},
      {R"({"state":"idle"})", std::nullopt},
      {R"({"state":"dancing"})", std::nullopt},
      {R"({"bot":"Ada"})", std::nullopt},
      {R"("acting")", std::nullopt},
  };
  // Each case starts from a fresh screen. Any accepted state, including one that shows no pill,
  // gives exactly one pill update, one tray refresh and one log event holding an empty string.
  for (const Case& c : cases) {
    WatchedScreen w;
    on_screen_state(w.screen, c.state);
    ASSERT_EQ(w.pills.size(), 1u) << c.state;
    EXPECT_EQ(w.pills[0], c.pill) << c.state;
    EXPECT_EQ(w.tray_refreshes, 1) << c.state;
    EXPECT_EQ(w.events, std::vector<Json>{Json("")}) << c.state;
  }
}

TEST(ScreenState, TheSameStateAgainOrBadJsonChangesNothing) {
  WatchedScreen w;
  on_screen_state(w.screen, R"({"state":"acting","bot":"Ada"})");
  // Key order and spacing differ but the JSON is equal, so it counts as a repeat. Unparsable and
  // empty input are dropped, and the stored state keeps the first value.
  on_screen_state(w.screen, R"({ "bot": "Ada", "state": "acting" })");  // equal as JSON
  on_screen_state(w.screen, "not json");
  on_screen_state(w.screen, "");
  EXPECT_EQ(w.pills.size(), 1u);
  EXPECT_EQ(w.tray_refreshes, 1);
  EXPECT_EQ(w.screen.get(), Json::parse(R"({"state":"acting","bot":"Ada"})"));
  on_screen_state(w.screen, R"({"state":"idle"})");
  ASSERT_EQ(w.pills.size(), 2u);
  // A move to idle still sends an update, with no value, so the pill is hidden.
  EXPECT_EQ(w.pills[1], std::nullopt);  // hidden
}

TEST(ScreenPermissions, X11AndTools) {
  using O = std::optional<std::string>;
  // x11 is true for the "x11" session type and also when none is given. tools needs both of the
  // last two flags to be true.
  EXPECT_EQ(screen_permissions_from(O("x11"), true, true, true),
            Json::parse(R"({"tools":true,"x11":true})"));
  EXPECT_EQ(screen_permissions_from(O("wayland"), true, true, true)["x11"], false);
  EXPECT_EQ(screen_permissions_from(std::nullopt, true, true, true)["x11"], true);
  EXPECT_EQ(screen_permissions_from(O("tty"), false, true, true)["x11"], false);
  EXPECT_EQ(screen_permissions_from(O("x11"), true, true, false)["tools"], false);
  EXPECT_EQ(screen_permissions_from(O("x11"), true, false, true)["tools"], false);
}

TEST(ScreenBots, LentFromThisDeviceNamedFromTheState) {
  Json computers = Json::parse(R"([
    {"provider":"lent","deviceId":"dev-1","botId":"b1"},
    {"provider":"cloud","deviceId":"dev-1","botId":"b2"},
    {"provider":"lent","deviceId":"dev-2","botId":"b3"},
    {"provider":"lent","deviceId":"dev-1","botId":5},
    {"provider":"lent","deviceId":"dev-1","botId":"b4"},
    {"provider":"lent","deviceId":"dev-1","botId":"b5"}
  ])");
  Json state = Json::parse(
      R"({"bots":[{"id":"b1","name":"Ada"},{"id":"b4","name":9},{"id":"b4","name":"Later"}]})");
  // Only "lent" entries for dev-1 with a string botId are kept, giving b1, b4 and b5. b4's name
  // comes from its first match in the state, whose non-string name gives "A bot" rather than
  // "Later". allowed marks ids in the given list.
  Json got = screen_bots_from("dev-1", {"b4"}, computers, state);
  EXPECT_EQ(got, Json::parse(R"([
    {"allowed":false,"id":"b1","name":"Ada"},
    {"allowed":true,"id":"b4","name":"A bot"},
    {"allowed":false,"id":"b5","name":"A bot"}
  ])"));
  // Computers that are not an array give an empty list. A null state still lists the bots, just
  // without their names.
  EXPECT_EQ(screen_bots_from("dev-1", {}, Json::object(), state), Json::array());
  EXPECT_EQ(screen_bots_from("dev-1", {}, computers, nullptr).size(), 3u);
}

// Ids may be 1 to 64 characters. A hyphen is accepted, while an underscore, a space or a non-ASCII
// byte is rejected.
TEST(LendScreen, BotIdRules) {
  EXPECT_TRUE(is_valid_bot_id("bot-1"));
  EXPECT_TRUE(is_valid_bot_id(std::string(64, 'a')));
  EXPECT_FALSE(is_valid_bot_id(std::string(65, 'a')));
  EXPECT_FALSE(is_valid_bot_id(""));
  EXPECT_FALSE(is_valid_bot_id("bot_1"));
  EXPECT_FALSE(is_valid_bot_id("bot 1"));
  EXPECT_FALSE(is_valid_bot_id("b\xc3\xa9"));
}

// Control characters are removed, including NUL, escape and the two-byte C1 character. If nothing
// but blanks remains, the result falls back to "This bot". Otherwise it is cut to 60 characters,
// counting characters rather than bytes, and edge spaces stay.
TEST(LendScreen, NameRules) {
  EXPECT_EQ(clean_bot_name("Ada"), "Ada");
  EXPECT_EQ(clean_bot_name("\x01\t\n \x7f"), "This bot");
  EXPECT_EQ(clean_bot_name(""), "This bot");
  EXPECT_EQ(clean_bot_name("   "), "This bot");
  EXPECT_EQ(clean_bot_name(std::string(100, 'x')), std::string(60, 'x'));
  EXPECT_EQ(clean_bot_name(" A\x1b[31mda "), " A[31mda ");  // not trimmed
  EXPECT_EQ(clean_bot_name(std::string("Ann\0Bob", 7)), "AnnBob");
  EXPECT_EQ(clean_bot_name(std::string("\0\0 \0", 4)), "This bot");
  EXPECT_EQ(clean_bot_name("Ad\xc2\x85"
                           "a"),
            "Ada");  // U+0085 is a control character
  // Characters, not bytes: 61 two-byte letters keep 60.
  std::string accents;
  for (int i = 0; i < 61; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(clean_bot_name(accents), accents.substr(0, 120));
}

TEST(LendScreen, TheQuestion) {
  ScreenQuestion q = lend_screen_question("Ada");
  EXPECT_EQ(q.title, "Let Ada use this computer?");
  EXPECT_EQ(q.text,
            "Ada will see this computer's screen and use its mouse and keyboard. Each action asks "
            "you first "
            "unless the task is in Bypass. Stop it any time from the menu bar.");
}

TEST(ScreenSwitch, OnNeedsAPairingAndLeavesTheFileAlone) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  Agent agent;
  WatchedScreen w;
  // A default Agent has no pairing, so turning lending on fails with this message and writes no
  // agent file.
  Status on = set_screen_lending(agent, w.screen, true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), "Pair this computer with Norv first.");
  EXPECT_FALSE(std::filesystem::exists(agent_file_path()));
}

// Turning lending off saves screen.on as false, resets the state to idle and sends a final hidden
// pill.
TEST(ScreenSwitch, OffHidesThePillAndWritesTheFile) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  AgentFile file;
  file.token = "tok";
  file.screen.on = true;
  ASSERT_TRUE(write_agent_file(file));
  Agent agent;
  WatchedScreen w;
  on_screen_state(w.screen, R"({"state":"acting"})");
  ASSERT_TRUE(set_screen_lending(agent, w.screen, false));
  EXPECT_FALSE(read_agent_file().screen.on);
  EXPECT_EQ(w.screen.get(), Json::parse(R"({"state":"idle"})"));
  EXPECT_EQ(w.pills.back(), std::nullopt);
}

TEST(ScreenAllow, OnceWhenAllowedTwiceAndGoneWhenRefused) {
  AgentFile file;
  file.screen.bots = {"b1", "b2", "b1"};
  // Allowing an id drops all of its copies and appends it once at the end, so a second allow
  // changes nothing. Refusing removes every copy.
  allow_screen_bot(file, "b1", true);
  allow_screen_bot(file, "b1", true);
  EXPECT_EQ(file.screen.bots, (std::vector<std::string>{"b2", "b1"}));
  file.screen.bots = {"b1", "b2", "b1"};
  allow_screen_bot(file, "b1", false);
  EXPECT_EQ(file.screen.bots, std::vector<std::string>{"b2"});
}

TEST(ScreenCommands, PermissionIsNeverGranted) {
  EXPECT_EQ(screen_permission_error("accessibility"),
            "accessibility isn't a permission this computer asks for");
}

}  // namespace
}  // namespace norv
