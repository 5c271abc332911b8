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

std::vector<std::string> split(const std::vector<std::string>& blocks, bool* stopped = nullptr) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  auto add = [&](std::string line) { lines.push_back(std::move(line)); };
  bool ok = true;
  for (const auto& block : blocks) {
    ok = splitter.feed(block, add);
    if (!ok) break;
  }
  if (ok) ok = splitter.finish(add);
  if (stopped) *stopped = !ok;
  return lines;
}

TEST(LineSplitter, CutsAtNewlinesAcrossBlocks) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split({"a\nb\n"}), (V{"a", "b"}));
  EXPECT_EQ(split({"a\r\nb\r\n"}), (V{"a", "b"}));   // "\r\n" leaves both
  EXPECT_EQ(split({"a\r", "\nb"}), (V{"a", "b"}));    // "\r" and "\n" in two reads
  EXPECT_EQ(split({"a\r\r\n"}), (V{"a\r"}));         // only the "\r" right before "\n"
  EXPECT_EQ(split({"tail without newline"}), (V{"tail without newline"}));
  EXPECT_EQ(split({"last\r"}), (V{"last\r"}));        // the last piece stays unchanged
  EXPECT_EQ(split({"\n\n"}), (V{"", ""}));
  std::string long_line(20000, 'x');
  EXPECT_EQ(split({long_line.substr(0, 8192), long_line.substr(8192, 8192), long_line.substr(16384) + "\n"}),
            (V{long_line}));
}

TEST(LineSplitter, StopsAtALineThatIsNotUtf8) {
  bool stopped = false;
  auto lines = split({"good\nbad \xff line\nnever\n"}, &stopped);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(lines, std::vector<std::string>{"good"});
  // A character cut in two by the reads is still whole in its line.
  stopped = false;
  lines = split({"caf\xc3", "\xa9\n"}, &stopped);
  EXPECT_FALSE(stopped);
  EXPECT_EQ(lines, std::vector<std::string>{"caf\xc3\xa9"});
}

}  // namespace
}  // namespace norv
