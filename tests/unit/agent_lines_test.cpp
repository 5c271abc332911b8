/*
 * Checks how agent output lines are sorted by their leading text, and how the agent log keeps its
 * newest lines. The log drops its oldest lines once either its line count or its byte total would
 * pass its bounds, and it keeps its own byte count.
 */
#include "agent/agent_lines.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

// Matching is on the exact start of the line: a different case, a leading space or no blank after
// @screen makes the line ordinary. rest is checked only for screen lines, where it is whatever
// follows "@screen ".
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
  AgentLog log;
  for (int i = 1; i <= 10; ++i) append_agent_log(log, "line " + std::to_string(i));
  auto shown = newest_lines(log, AGENT_LOG_SHOWN);
  ASSERT_EQ(shown.size(), 10u);
  EXPECT_EQ(shown.front(), "line 1");

  for (int i = 11; i <= 250; ++i) append_agent_log(log, "line " + std::to_string(i));
  ASSERT_EQ(log.lines().size(), 200u);
  EXPECT_EQ(log.lines().front(), "line 51");
  EXPECT_EQ(log.lines().back(), "line 250");
  shown = newest_lines(log, AGENT_LOG_SHOWN);
  ASSERT_EQ(shown.size(), 30u);
  EXPECT_EQ(shown.front(), "line 221");
  EXPECT_EQ(shown.back(), "line 250");
}

// Bounded in bytes as well as lines: the oldest lines go first, and a line longer than
// the byte bound on its own is kept cut, at a character boundary.
TEST(AgentLog, BoundedInBytesTooTheOldestGoFirst) {
  // Each case gives the log its own line and byte bounds through the constructor.
  struct Case {
    const char* name;
    size_t max_lines;
    size_t max_bytes;
    std::vector<std::string> appended;
    std::vector<std::string> kept;
  };
  // Byte bound 6: aaa, bbb and cc would total 8, so aaa goes and 5 bytes stay, while exactly 6 is
  // allowed. "abc" plus the two-byte é is 5 bytes; cutting at 4 would split é, so only 3 are kept.
  const Case cases[] = {
      {"the line bound", 3, 100, {"a", "b", "c", "d"}, {"b", "c", "d"}},
      {"the byte bound", 10, 6, {"aaa", "bbb", "cc"}, {"bbb", "cc"}},
      {"right at the byte bound", 10, 6, {"aaa", "bbb"}, {"aaa", "bbb"}},
      {"a long line pushes out several", 10, 6, {"a", "b", "c", "dddddd"}, {"dddddd"}},
      {"a line over the bound alone is cut", 10, 4, {"ab", "123456"}, {"1234"}},
      {"the cut keeps characters whole", 10, 4, {"abc\xc3\xa9"}, {"abc"}},
      {"empty lines count as lines", 2, 100, {"", "", "x"}, {"", "x"}},
  };
  for (const Case& c : cases) {
    AgentLog log(c.max_lines, c.max_bytes);
    for (const std::string& line : c.appended) log.append(line);
    EXPECT_EQ(std::vector<std::string>(log.lines().begin(), log.lines().end()), c.kept) << c.name;
    // bytes() must equal the sum of the kept lines' sizes, after drops and cuts alike.
    size_t bytes = 0;
    for (const std::string& line : log.lines()) bytes += line.size();
    EXPECT_EQ(log.bytes(), bytes) << c.name;
  }

  // The agent writing 300 lines of 1 MiB: the log holds 2 MiB, the newest lines.
  AgentLog log;
  // Each line is 1 MiB of a single letter, cycling from a to z.
  for (int i = 0; i < 300; ++i)
    log.append(std::string(1024 * 1024, static_cast<char>('a' + i % 26)));
  EXPECT_LE(log.bytes(), AGENT_LOG_BYTES);
  // Only two whole lines fit under the default byte bound, so that bound is at least 2 MiB and
  // below 3 MiB.
  ASSERT_EQ(log.lines().size(), 2u);
  // The last kept line is the 300th, whose letter is 'a' + 299 % 26 = 'a' + 13 = 'n'.
  EXPECT_EQ(log.lines().back()[0], static_cast<char>('a' + 299 % 26));
}

}  // namespace
}  // namespace norv
