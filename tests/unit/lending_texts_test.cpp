/*
 * Tests the tray's texts: the same summary table as the agent's, the call pill's elapsed-time
 * label, and the screen pill's text chosen from a shown-state JSON value.
 */
#include "tray/lending_texts.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(AgentSummary, Table) {
  struct Case {
    LendingFacts facts;
    const char* summary;
  };
  const Case cases[] = {
      {{false, 3, true, true, true}, "Not lent"},
      {{true, 0, false, false, false}, "Paired, nothing lent"},
      {{true, 1, true, false, false}, "Lending is off"},
      {{true, 0, true, false, true}, "Lending is off"},
      {{true, 1, true, true, true}, "Lending 1 folder and the screen"},
      {{true, 2, false, true, true}, "Lending 2 folders"},
      {{true, 0, true, true, true}, "Lending the screen"},
      {{true, 0, false, true, true}, "Connected, nothing lent"},
      {{true, 1, true, true, false}, "Connecting\u2026"},
      {{true, 0, false, true, false}, "Connecting\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_summary(c.facts), c.summary) << c.summary;
}

TEST(CallPillText, MinutesAndTwoDigitSeconds) {
  using namespace std::chrono;
  auto start = steady_clock::time_point(hours(5));
  // Without a start time there is no call pill, so the result is an empty optional.
  EXPECT_FALSE(call_pill_text(std::nullopt, start));
  // Elapsed time is cut to whole seconds and shown as minutes:seconds with no hours. So 59999 ms
  // shows 0:59, 3725 s shows 62:05, and a negative elapsed time shows 0:00.
  const std::pair<steady_clock::duration, const char*> cases[] = {
      {seconds(0), "Recording your call \u00b7 0:00"},
      {milliseconds(59999), "Recording your call \u00b7 0:59"},
      {seconds(60), "Recording your call \u00b7 1:00"},
      {seconds(609), "Recording your call \u00b7 10:09"},
      {seconds(3725), "Recording your call \u00b7 62:05"},
      {-seconds(3), "Recording your call \u00b7 0:00"},  // a clock behind the start
  };
  for (auto [elapsed, text] : cases) EXPECT_EQ(call_pill_text(start, start + elapsed), text);
}

TEST(ScreenPillText, Table) {
  struct Case {
    const char* shown;
    std::optional<std::string> text;
  };
  // Only the exact lowercase states watching, acting and paused give a text, and watching never
  // names the bot. A bot field that is not a string falls back to the generic name. Any other
  // state, a missing or non-string state, or a value that is not an object gives no pill.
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
  for (const auto& c : cases) EXPECT_EQ(screen_pill_text(Json::parse(c.shown)), c.text) << c.shown;
  // An empty string is kept as the bot's name, while a value that is not an object gets the
  // generic name.
  EXPECT_EQ(screen_bot_name(Json::parse(R"({"bot":""})")), "");
  EXPECT_EQ(screen_bot_name(Json::parse("[1]")), "A bot");
}

}  // namespace
}  // namespace norv
