#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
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

TEST(LoopbackBlockRules, APageLoadsFromThisComputerOnlyAtItsOwnPort) {
  struct Case {
    std::string_view top_page;
    std::string_view load;
    std::set<uint16_t> own_ports;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:47310/app", "http://127.0.0.1:47310/logo.png", {47310}, true},
      {"http://127.0.0.1:47310/app", "ws://localhost:47310/live", {47310}, true},
      {"http://localhost:47310/app", "http://[::1]:47310/x", {47310, 5000}, true},
      {"http://127.0.0.1:47310/app", "http://127.0.0.1:5000/x", {47310, 5000}, false},
      {"http://127.0.0.1:47310/app", "http://127.0.0.1:5000/x", {47310}, false},
      {"http://127.0.0.1:47310/app", "http://0.0.0.0:5000/x", {47310}, false},
      {"http://127.0.0.1:47310/app", "http://127.0.0.1:47310/x", {5000}, false},
      {"http://127.0.0.1:47310/app", "https://127.0.0.1:47310/x", {47310}, true},
      {"http://127.0.0.1:47310/app", "http://127.0.0.1/x", {47310}, false},
      {"http://127.0.0.1/app", "http://localhost/x", {80}, true},
      {"http://127.0.0.1/app", "https://localhost/x", {80}, false},
      {"https://cloud.example/app", "http://127.0.0.1:47310/x", {47310}, false},
      {"https://cloud.example/?next=http://127.0.0.1:47310/",
       "http://127.0.0.1:47310/",
       {47310},
       false},
      {"norv://localhost/connect.html", "http://localhost:47310/x", {47310}, false},
      {"about:blank", "http://127.0.0.1:47310/x", {47310}, false},
      {"https://cloud.example/app", "https://cdn.example/x.png", {}, true},
      {"http://127.0.0.1:47310/app", "https://cdn.example/x.png", {}, true},
      {"http://127.0.0.1:47310/app", "data:image/png;base64,AAAA", {}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(loopback_load_allowed(c.top_page, c.load, c.own_ports), c.allowed)
        << c.load << " from " << c.top_page;
}

// The rule set as WebKit applies it to a sub-resource: the rules in order, a "block" that
// matches blocks, a later "ignore-previous-rules" that matches, its top-page condition
// holding, undoes it.
bool load_blocked_by_rules(const Json& rules, std::string_view top_page, std::string_view load) {
  auto load_url = Url::parse(load);
  auto top_url = Url::parse(top_page);
  if (!load_url) return false;
  static std::map<std::string, std::regex> compiled;
  auto matches = [](const std::string& filter, const std::string& text) {
    auto [it, made] = compiled.try_emplace(filter);
    if (made) {
      EXPECT_EQ(filter.find('|'), std::string::npos) << "alternation in " << filter;
      it->second = std::regex(filter, std::regex::ECMAScript | std::regex::icase);
    }
    return std::regex_search(text, it->second);
  };
  bool blocked = false;
  for (const Json& rule : rules) {
    if (!matches(rule["trigger"]["url-filter"], load_url->href())) continue;
    if (rule["action"]["type"] == "block") {
      for (const Json& type : rule["trigger"]["resource-type"]) {
        EXPECT_NE(type, "top-document");
        EXPECT_NE(type, "document");
        EXPECT_NE(type, "popup");
      }
      blocked = true;
    } else {
      EXPECT_EQ(rule["action"]["type"], "ignore-previous-rules");
      for (const Json& top : rule["trigger"]["if-top-url"])
        if (top_url && matches(top, top_url->href())) blocked = false;
    }
  }
  return blocked;
}

TEST(LoopbackBlockRules, TheRulesOfLoadsAreTheRuleOfLoads) {
  const std::string_view pages[] = {"http://127.0.0.1:47310/app",
                                    "http://LOCALHOST:47310/",
                                    "http://[::1]:5000/",
                                    "http://127.0.0.1/",
                                    "https://localhost/",
                                    "https://cloud.example/?next=http://127.0.0.1:47310/",
                                    "norv://localhost/connect.html",
                                    "about:blank"};
  const std::string_view loads[] = {"http://127.0.0.1:47310/logo.png",
                                    "ws://localhost:47310/live",
                                    "http://a.localhost:5000/x",
                                    "wss://[::ffff:127.0.0.1]:5000/",
                                    "http://0.0.0.0:47311/",
                                    "http://[::]:47310/",
                                    "http://localhost/x",
                                    "https://127.0.0.1/x",
                                    "http://user@127.0.0.1:47310/x",
                                    "https://cloud.example/x.png",
                                    "https://cloud.example/?u=http://127.0.0.1:5000/"};
  const std::set<uint16_t> own_sets[] = {{}, {47310}, {47310, 5000}, {80}, {443}};
  for (const auto& own : own_sets) {
    Json rules = Json::parse(loopback_load_rules(own));
    for (std::string_view page : pages) {
      for (std::string_view load : loads) {
        EXPECT_EQ(load_blocked_by_rules(rules, page, load), !loopback_load_allowed(page, load, own))
            << load << " from " << page << " with " << own.size() << " own ports";
      }
    }
  }
}

}  // namespace
}  // namespace norv
