#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/json.h"
#include "base/url.h"
#include "shell/loopback_block_rules.h"

namespace norv {
namespace {

TEST(LoopbackBlockRules, ThePortOfEveryAddressOfThisComputer) {
  struct Case {
    std::string_view uri;
    std::optional<uint16_t> port;
  };
  const Case cases[] = {
      {"http://127.0.0.1:47310/api/auth/callback?code=1", 47310},
      {"http://127.9.8.7:47310/", 47310},
      {"ws://localhost:47310/live", 47310},
      {"http://LOCALHOST.:47310/", 47310},
      {"ws://LOCALHOST.:47310/", 47310},
      {"tp://localhost:23/x", std::nullopt},  // a scheme that connects nowhere
      {"http://app.localhost:47310/", 47310},
      {"http://[::1]:47310/", 47310},
      {"http://[0:0:0:0:0:0:0:1]:47310/", 47310},
      {"http://[::ffff:127.0.0.1]:47310/", 47310},
      {"http://0.0.0.0:47310/", 47310},
      {"http://[::]:47310/", 47310},
      {"http://2130706433:47310/", 47310},  // 127.0.0.1 as one number
      {"http://0x7f.1:47310/", 47310},
      {"http://user:pw@127.0.0.1:47310/", 47310},
      {"http://127.0.0.1/", 80},
      {"wss://localhost/", 443},
      {"http://example.com:47310/", std::nullopt},
      {"http://localhost.example.com:47310/", std::nullopt},
      {"http://127.0.0.1.example.com:47310/", std::nullopt},
      {"http://128.0.0.1:47310/", std::nullopt},
      {"http://[::2]:47310/", std::nullopt},
      {"https://example.com/?next=http://127.0.0.1:47310/", std::nullopt},
      {"about:blank", std::nullopt},
      {"norv://localhost/connect.html", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(loopback_port_of(c.uri), c.port) << c.uri;
}

// Whether a rule of the set matches `uri` as WebKit writes it. WebKit's dialect is a
// subset of ECMAScript's, matched without regard to case.
bool blocked_by_rules(const Json& rules, std::string_view uri) {
  auto url = Url::parse(uri);
  if (!url) return false;
  for (const Json& rule : rules) {
    EXPECT_EQ(rule["action"]["type"], "block");
    std::string filter = rule["trigger"]["url-filter"];
    EXPECT_EQ(filter.find('|'), std::string::npos) << "alternation in " << filter;
    std::regex pattern(filter, std::regex::ECMAScript | std::regex::icase);
    if (std::regex_search(url->href(), pattern)) return true;
  }
  return false;
}

TEST(LoopbackBlockRules, TheRulesBlockEveryFormOfThePortAndNothingElse) {
  struct Case {
    uint16_t port;
    std::string_view uri;
    bool blocked;
  };
  const Case cases[] = {
      {47310, "http://127.0.0.1:47310/api/auth/callback?code=1", true},
      {47310, "http://127.0.0.1:47310", true},
      {47310, "https://127.0.0.1:47310/x", true},
      {47310, "ws://127.0.0.1:47310/live", true},
      {47310, "http://127.3.2.1:47310/", true},
      {47310, "http://localhost:47310/", true},
      {47310, "http://a.b.localhost:47310/", true},
      {47310, "http://localhost.:47310/", true},
      {47310, "http://[::1]:47310/", true},
      {47310, "http://[::ffff:127.0.0.1]:47310/", true},
      {47310, "http://0.0.0.0:47310/", true},
      {47310, "http://[::]:47310/", true},
      {47310, "http://2130706433:47310/", true},
      {47310, "http://user:pw@127.0.0.1:47310/", true},
      {47310, "http://127.0.0.1:47310?x", true},
      {47310, "http://127.0.0.1:47311/", false},
      {47310, "http://127.0.0.1:4731/", false},
      {4731, "http://127.0.0.1:47310/", false},
      {47310, "http://127.0.0.1/", false},
      {47310, "http://example.com:47310/", false},
      {47310, "http://localhost.example.com:47310/", false},
      {47310, "http://127.0.0.1.example.com:47310/", false},
      {47310, "http://evil-localhost:47310/", false},
      {47310, "https://example.com/?next=http://127.0.0.1:47310/", false},
      {47310, "https://example.com/#http://localhost:47310/", false},
      {80, "http://127.0.0.1/", true},
      {80, "ws://localhost/", true},
      {80, "https://127.0.0.1/", false},
      {443, "https://[::1]/", true},
      {443, "http://127.0.0.1/", false},
  };
  for (const auto& c : cases) {
    Json rules = Json::parse(loopback_block_rules(c.port));
    EXPECT_EQ(blocked_by_rules(rules, c.uri), c.blocked) << c.uri << " with port " << c.port;
  }
}

}  // namespace
}  // namespace norv
