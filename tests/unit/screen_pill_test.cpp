/*
 * Tests the mapping from screen-state JSON to the pill. screen_pill_text picks the sentence and
 * screen_pill_payload wraps that text with a paused flag taken from the text itself.
 */
#include "screen/screen_pill.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(ScreenPillText, Table) {
  struct Case {
    const char* shown;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {R"({"state":"watching","bot":"Ada"})", "Someone in Norv is watching your screen"},
      {R"({"state":"acting","bot":"Ada"})", "Ada is using your computer"},
      {R"({"state":"acting"})", "A bot is using your computer"},
      {R"({"state":"acting","bot":7})", "A bot is using your computer"},
      {R"({"state":"paused"})", "A bot paused: you're using your computer"},
      {R"({"state":"paused","bot":"Ada"})", "Ada paused: you're using your computer"},
      {R"({"state":"idle","bot":"Ada"})", std::nullopt},
      {R"({"state":"Acting","bot":"Ada"})", std::nullopt},
      {R"({"bot":"Ada"})", std::nullopt},
      {R"({"state":["acting"]})", std::nullopt},
      {"null", std::nullopt},
      {R"("acting")", std::nullopt},
  };
  // State names match case-sensitively and must be strings. The bot name is used only when it is a
  // string, otherwise "A bot". Any non-object gives no text.
  for (const auto& c : cases) EXPECT_EQ(screen_pill_text(Json::parse(c.shown)), c.text) << c.shown;
  // An empty string name is kept as it is, not replaced.
  EXPECT_EQ(screen_bot_name(Json::parse(R"({"bot":""})")), "");
  EXPECT_EQ(screen_bot_name(Json::parse("[1]")), "A bot");
}

TEST(ScreenPillPayload, PausedFollowsTheText) {
  struct Case {
    const char* shown;
    Json payload;  // null: no pill
  };
  const Case cases[] = {
      {R"({"state":"acting","bot":"Ada"})",
       {{"paused", false}, {"text", "Ada is using your computer"}}},
      {R"({"state":"paused","bot":"Ada"})",
       {{"paused", true}, {"text", "Ada paused: you're using your computer"}}},
      // The text says "paused" through the bot's name: the paused look all the same.
      {R"({"state":"acting","bot":"unpaused"})",
       {{"paused", true}, {"text", "unpaused is using your computer"}}},
      {R"({"state":"watching"})",
       {{"paused", false}, {"text", "Someone in Norv is watching your screen"}}},
      {R"({"state":"idle"})", nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(screen_pill_payload(Json::parse(c.shown)).value_or(nullptr), c.payload) << c.shown;
}

}  // namespace
}  // namespace norv
