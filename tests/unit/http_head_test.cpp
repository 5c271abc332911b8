/*
 * Checks the HTTP response-head parsing. parse_status_line reads a status code from a single first
 * line. HttpHeadReader is fed a head line by line and reports the final status and whether the
 * head has ended. Its cases show that informational 1xx heads give way to the next head, and that
 * lines after the final head change nothing.
 */
#include "base/http_head.h"

#include <gtest/gtest.h>

#include <vector>

namespace norv {
namespace {

TEST(HttpStatusLine, OnlyAWellFormedFirstLine) {
  struct Case {
    std::string_view line;
    std::optional<int> want;
  };
  // The cases accept exactly three digits not starting with 0, after a non-empty version and a
  // space. An overlong number, four digits, two digits, a leading 0 or a sign are all refused.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n", 200},
      {"HTTP/2 404 \r\n", 404},
      {"HTTP/1.0 503\r\n", 503},
      {"HTTP/1.1 101 Switching Protocols\r\n", 101},
      {"HTTP/1.1 999999999999999999999 Big\r\n", std::nullopt},  // once a signed overflow
      {"HTTP/1.1 2000 OK\r\n", std::nullopt},
      {"HTTP/1.1 20 OK\r\n", std::nullopt},
      {"HTTP/1.1 099 OK\r\n", std::nullopt},
      {"HTTP/1.1 +20 OK\r\n", std::nullopt},
      {"HTTP/ 200 OK\r\n", std::nullopt},
      {"HTTP/1.1200 OK\r\n", std::nullopt},
      {"HTTPS/1.1 200 OK\r\n", std::nullopt},
      {"Content-Type: text/html\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_status_line(c.line), c.want) << c.line;
}

// A status-like line inside the headers, even one with a huge number, leaves the first line's
// status in place.
TEST(HttpHeadReader, TheStatusComesOnlyFromTheFinalHeadsFirstLine) {
  struct Case {
    const char* name;
    std::vector<std::string_view> lines;
    long status;
    bool done;
  };
  const Case cases[] = {
      {"plain", {"HTTP/1.1 200 OK\r\n", "A: b\r\n", "\r\n"}, 200, true},
      {"a header that looks like a status line",
       {"HTTP/1.1 500 Oops\r\n", "HTTP/1.1 200 OK\r\n", "\r\n"},
       500,
       true},
      {"huge digits in a header",
       {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 99999999999999999999\r\n", "\r\n"},
       200,
       true},
      {"informational first",
       {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "\r\n"},
       201,
       true},
      {"trailers change nothing",
       {"HTTP/1.1 200 OK\r\n", "\r\n", "HTTP/1.1 404 X\r\n", "\r\n"},
       200,
       true},
      {"head not ended", {"HTTP/1.1 200 OK\r\n", "A: b\r\n"}, 200, false},
      {"only informational", {"HTTP/1.1 103 Early Hints\r\n", "\r\n"}, 103, false},
      {"malformed status line", {"HTTP/1.1 2x0 OK\r\n", "\r\n"}, 0, false},
  };
  // Each case gets a fresh reader. head_done turns true only after the blank line ending a
  // non-informational head. A 103 head alone leaves it false while status still reports 103. A
  // malformed first line leaves status 0 and the head never done.
  for (const auto& c : cases) {
    HttpHeadReader head;
    for (auto line : c.lines) head.feed(line);
    EXPECT_EQ(head.status(), c.status) << c.name;
    EXPECT_EQ(head.head_done(), c.done) << c.name;
  }
}

}  // namespace
}  // namespace norv
