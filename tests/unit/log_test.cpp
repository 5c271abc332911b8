/*
 * Checks that format_log_line writes "[norv] tag: message" with newlines, carriage returns, tabs,
 * other control bytes and backslashes escaped in both tag and message, so no input starts a second
 * line, while UTF-8 bytes pass through unchanged.
 */
#include "base/log.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(LogLine, ControlCharactersCannotForgeALine) {
  struct Case {
    std::string_view message;
    std::string_view want;
  };
  const Case cases[] = {
      {"closed", "[norv] socket: closed"},
      {"bye\n[norv] updates: installed", "[norv] socket: bye\\n[norv] updates: installed"},
      {"a\rb\tc", "[norv] socket: a\\rb\\tc"},
      {std::string_view("\x1b[2J\0\x7f", 6), "[norv] socket: \\x1b[2J\\x00\\x7f"},
      {"back\\slash", "[norv] socket: back\\\\slash"},
      {"caf\xc3\xa9", "[norv] socket: caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_line("socket", c.message), c.want);
  EXPECT_EQ(format_log_line("open a\nb", "x"), "[norv] open a\\nb: x");
}

}  // namespace
}  // namespace norv
