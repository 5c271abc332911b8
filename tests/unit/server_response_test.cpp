/*
 * Tests the pure rules behind server requests and probes. It covers how a status code, a body and
 * a completeness flag become a JSON value or an error sentence, and which header names and values
 * may be sent. It also covers what counts as a health reply, and how choosing a server rewrites
 * the saved server history in the config.
 */
#include <gtest/gtest.h>

#include "server/probe_server.h"
#include "server/server_requests.h"

namespace norv {
namespace {

TEST(ServerResponse, StatusAndBodyDecideTheResult) {
  struct Case {
    long status;
    const char* body;
    bool complete;
    bool ok;
    const char* expected;  // JSON text, or the sentence
  };
  // Only 200 to 299 succeed, and a success never fails on its body: empty, non-JSON or cut-short
  // bodies all give JSON null. 401 always gives the sign-in sentence. Other statuses use a string
  // "error" field as the message, even an empty one. A non-string field, a non-JSON body or a
  // truncated body falls back to the generic sentence.
  const Case cases[] = {
      {200, R"({"a":1})", true, true, R"({"a":1})"},
      {299, "[1]", true, true, "[1]"},
      {204, "", true, true, "null"},
      {200, "<html>", true, true, "null"},
      {200, R"({"a":1})", false, true, "null"},  // cut short by the time limit
      {401, R"({"error":"Expired"})", true, false, SIGN_IN_TEXT.data()},
      {401, "", true, false, SIGN_IN_TEXT.data()},
      {500, R"({"error":"Nope"})", true, false, "Nope"},
      {500, R"({"error":5})", true, false, COULDNT_DO_THAT_TEXT.data()},
      {500, "<html>", true, false, COULDNT_DO_THAT_TEXT.data()},
      {404, R"({"error":""})", true, false, ""},
      {500, R"({"error":"Nope"})", false, false, COULDNT_DO_THAT_TEXT.data()},
      {300, R"({"error":"moved"})", true, false, "moved"},
      {199, "{}", true, false, COULDNT_DO_THAT_TEXT.data()},
  };
  for (const Case& c : cases) {
    Result<Json> result = interpret_server_response(HttpResponse{c.status, c.body, c.complete, {}});
    ASSERT_EQ(result.ok(), c.ok) << c.status << " " << c.body;
    if (c.ok) {
      EXPECT_EQ(*result, Json::parse(c.expected)) << c.status << " " << c.body;
    } else {
      EXPECT_EQ(result.error(), c.expected) << c.status << " " << c.body;
    }
  }
  // A transport failure never reaches the status rules; its own message is kept after a fixed
  // prefix.
  Result<Json> unreachable =
      interpret_server_response(Result<HttpResponse>(error("Couldn't connect")));
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error(), "Can't reach Norv: Couldn't connect");
}

// Values may hold tabs and bytes above 0x7F but no CR, LF, NUL or DEL, so a value can't start a
// new header line. Names must be non-empty and reject space and colon.
TEST(HeaderText, ValuesCannotBreakTheLine) {
  EXPECT_TRUE(is_valid_header_value("norv_session=a; b=c"));
  EXPECT_TRUE(is_valid_header_value(""));
  EXPECT_TRUE(is_valid_header_value("tab\there, bytes \xC3\xA9"));
  EXPECT_FALSE(is_valid_header_value("a\r\nb: c"));
  EXPECT_FALSE(is_valid_header_value("a\nb"));
  EXPECT_FALSE(is_valid_header_value(std::string("a\0b", 3)));
  EXPECT_FALSE(is_valid_header_value("a\x7F"));
  EXPECT_TRUE(is_valid_header_name("content-type"));
  EXPECT_FALSE(is_valid_header_name(""));
  EXPECT_FALSE(is_valid_header_name("a b"));
  EXPECT_FALSE(is_valid_header_name("a:"));
}

TEST(ProbeRules, HealthReplyNeedsOkTrue) {
  struct Case {
    const char* body;
    bool ok;
  };
  // Only a top-level object whose "ok" member is the JSON boolean true qualifies. A string or
  // number "ok", a false, a missing member, a bare true, an object inside an array and a missing
  // body are all refused.
  const Case cases[] = {
      {R"({"ok":true})", true},
      {R"({"ok":true,"version":"1"})", true},
      {R"({"ok":"true"})", false},
      {R"({"ok":1})", false},
      {R"({"ok":false})", false},
      {"{}", false},
      {"true", false},
      {R"([{"ok":true}])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_norv_health_reply(Json::parse(c.body)), c.ok) << c.body;
  EXPECT_FALSE(is_norv_health_reply(std::nullopt));
}

TEST(ProbeRules, ServersHistory) {
  using List = std::vector<std::string>;
  struct Case {
    const char* name;
    std::optional<std::string> server;
    List servers;
    const char* chosen;
    List expected_servers;
    bool changes;
  };
  const Case cases[] = {
      {"first choice", std::nullopt, {}, "https://a", {}, true},
      {"old server goes to the end",
       "https://a",
       {"https://b"},
       "https://c",
       {"https://b", "https://a"},
       true},
      {"old server listed once",
       "https://a",
       {"https://a", "https://b"},
       "https://c",
       {"https://a", "https://b"},
       true},
      {"this computer is never listed",
       "this-computer",
       {"https://b"},
       "https://c",
       {"https://b"},
       true},
      {"a listed choice leaves the list",
       "https://a",
       {"https://b", "https://c", "https://b"},
       "https://b",
       {"https://c", "https://a"},
       true},
      {"the same place", "https://a", {"https://b"}, "https://a", {"https://b"}, false},
      {"the same place cleans the list", "https://a", {"https://a"}, "https://a", {}, false},
      {"compared as exact text", "https://A", {}, "https://a", {"https://A"}, true},
  };
  for (const Case& c : cases) {
    Config config;
    config.server = c.server;
    config.servers = c.servers;
    // onboarded is set beforehand to check that choosing a server leaves it untouched.
    config.onboarded = true;
    EXPECT_EQ(choose_server_in_config(config, c.chosen), c.changes) << c.name;
    EXPECT_EQ(config.server, c.chosen) << c.name;
    EXPECT_EQ(config.servers, c.expected_servers) << c.name;
    EXPECT_TRUE(config.onboarded) << c.name;
  }
}

}  // namespace
}  // namespace norv
