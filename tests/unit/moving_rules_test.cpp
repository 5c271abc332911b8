// Moving: the refusal texts and the cookie header.
#include <gtest/gtest.h>

#include <climits>

#include "moving/move_error_text.h"
#include "moving/moving.h"

namespace norv {
namespace {

TEST(MoveErrorText, ErrorStringElseStatusLine) {
  struct Case {
    long status;
    const char* body;
    const char* want;
  };
  const Case cases[] = {
      {409, R"({"error":"That workspace is full."})", "That workspace is full."},
      {400, R"({"error":""})", "Norv answered 400 Bad Request"},
      {400, R"({"error":" \t\u2028 "})", "Norv answered 400 Bad Request"},
      {409, R"({"error":"Full.\nTry\u0000again\u007f\u0085\u2029later. "})",
       "Full. Try again   later."},
      {409, R"({"error":"\u00e9t\u00e9 \ud83d\ude00"})", "\u00e9t\u00e9 \U0001F600"},
      {500, "<html><body>oops</body></html>", "Norv answered 500 Internal Server Error"},
      {403, R"({"error":42})", "Norv answered 403 Forbidden"},
      {404, "", "Norv answered 404 Not Found"},
      {422, R"(["error"])", "Norv answered 422 Unprocessable Entity"},
      {599, "{}", "Norv answered 599 <unknown status code>"},
      {302, "", "Norv answered 302 Found"},
      {203, "", "Norv answered 203 Non-Authoritative Information"},  // the standard phrase
      {LONG_MIN, "", "Norv answered -9223372036854775808 <unknown status code>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(move_error_text(c.status, c.body), c.want) << c.status << " " << c.body;
}

TEST(MoveErrorText, LongServerTextCutAfterTheLimitOnACharacterBoundary) {
  std::string word;
  for (size_t i = 0; i < MAX_ERROR_CHARACTERS; ++i) word += "\u00e9";
  EXPECT_EQ(move_error_text(400, R"({"error":")" + word + R"("})"), word);
  EXPECT_EQ(move_error_text(400, R"({"error":")" + word + R"(xyz"})"), word + "\u2026");
}

TEST(MoveCookies, JoinedInTheWebViewsOrder) {
  EXPECT_EQ(cookie_header_text({}), "");
  EXPECT_EQ(cookie_header_text({{"b", "2", std::nullopt}, {"a", "1=x", ".host"}}), "b=2; a=1=x");
}

}  // namespace
}  // namespace norv
