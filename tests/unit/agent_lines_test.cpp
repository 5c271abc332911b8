#include "agent/agent_lines.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(AgentLines, PrefixesAreExactAndCaseSensitive) {
  struct Case {
    const char* line;
    AgentLineKind kind;
    const char* rest;
  };
  const Case cases[] = {
      {"@screen {\"state\":\"acting\"}", AgentLineKind::screen, "{\"state\":\"acting\"}"},
      {"@screen ", AgentLineKind::screen, ""},
      {"@screen not json", AgentLineKind::screen, "not json"},
      {"@screen", AgentLineKind::ordinary, ""},  // no blank: an ordinary line
      {" @screen {}", AgentLineKind::ordinary, ""},
      {"Connected to https://norv.example", AgentLineKind::connected, ""},
      {"Connected to", AgentLineKind::connected, ""},
      {"connected to https://norv.example", AgentLineKind::ordinary, ""},
      {"Disconnected (code 1006)", AgentLineKind::disconnected, ""},
      {"The server doesn't know this computer", AgentLineKind::disconnected, ""},
      {"The server does know", AgentLineKind::ordinary, ""},
      {"Serving /home/u/Projects", AgentLineKind::ordinary, ""},
      {"", AgentLineKind::ordinary, ""},
  };
  for (const Case& c : cases) {
    AgentLine got = classify_agent_line(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    if (c.kind == AgentLineKind::screen) {
      EXPECT_EQ(got.rest, c.rest) << c.line;
    }
  }
}

TEST(AgentLog, KeepsTheNewest200AndShowsTheNewest30) {
  std::deque<std::string> log;
  for (int i = 1; i <= 10; ++i) append_agent_log(log, "line " + std::to_string(i));
  auto shown = newest_lines(log, AGENT_LOG_SHOWN);
  ASSERT_EQ(shown.size(), 10u);
  EXPECT_EQ(shown.front(), "line 1");

  for (int i = 11; i <= 250; ++i) append_agent_log(log, "line " + std::to_string(i));
  ASSERT_EQ(log.size(), 200u);
  EXPECT_EQ(log.front(), "line 51");
  EXPECT_EQ(log.back(), "line 250");
  shown = newest_lines(log, AGENT_LOG_SHOWN);
  ASSERT_EQ(shown.size(), 30u);
  EXPECT_EQ(shown.front(), "line 221");
  EXPECT_EQ(shown.back(), "line 250");
}

}  // namespace
}  // namespace norv
