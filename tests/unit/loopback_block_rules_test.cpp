/*
 * Tests the rules that keep pages away from servers on this computer: loopback_port_of, the JSON
 * rule sets of loopback_block_rules and loopback_load_rules, loopback_load_allowed and
 * top_load_while. Helpers here apply the JSON rules the way the content filter does, compiling
 * each url-filter with std::regex, so every rule form can be checked against the C++ predicate on
 * the same URIs. NAMES stands in for hosts-file names in most tests; one test uses the machine's
 * own hosts file through the functions' defaults.
 */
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

// Names a hosts file maps to this computer (the machine's own are tested below).
const std::vector<std::string> NAMES = {"desk", "box.example.org"};

// The cases expect a port for any address of this computer: all of 127/8, localhost and its
// subdomains with or without a trailing dot, ::1, IPv4-mapped and unspecified addresses, numeric
// IPv4 forms and hosts-file names, with the scheme's default port when none is written.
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
      {"http://[::ffff:7f01:203]:47310/", 47310},
      {"http://[::ffff:0.0.0.0]:47310/", 47310},
      {"http://[0:0:0:0:0:ffff:0:0]:47310/", 47310},
      {"http://desk:47310/", 47310},
      {"http://DESK.:47310/", 47310},
      {"ws://box.example.org/", 80},
      {"http://[::ffff:0.127.0.1]:47310/", std::nullopt},
      {"http://[::ffff:0.0.0.1]:47310/", std::nullopt},
      {"http://[::127.0.0.1]:47310/", std::nullopt},
      {"http://sub.desk:47310/", std::nullopt},
      {"http://desk.example.org:47310/", std::nullopt},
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
  // The URI is streamed into the failure message so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(loopback_port_of(c.uri, NAMES), c.port) << c.uri;
}

// A member of a rule's member. One that is missing fails the test that asked, naming it,
// rather than the whole program (a const Json's operator[] asserts on a missing key).
const Json& rule_member(const Json& rule, const char* outer, const char* inner) {
  // A static Json outlives the call, so the reference returned for a missing member stays valid
  // for the caller's comparisons.
  static const Json MISSING;
  // The checks short-circuit in order, so operator[] is only reached on an object that holds the
  // key.
  if (!rule.is_object() || !rule.contains(outer) || !rule[outer].is_object() ||
      !rule[outer].contains(inner)) {
    ADD_FAILURE() << "a rule without " << outer << "." << inner << ": " << rule.dump();
    return MISSING;
  }
  return rule[outer][inner];
}

// Whether a rule of the set matches `uri` as WebKit writes it. WebKit's dialect is a
// subset of ECMAScript's, matched without regard to case.
bool blocked_by_rules(const Json& rules, std::string_view uri) {
  // Rules are matched against the parsed URI's href rather than the raw text, and a URI that does
  // not parse counts as not blocked.
  auto url = Url::parse(uri);
  if (!url) return false;
  // Any one matching rule blocks; order does not matter here because every rule is expected to be
  // a plain block.
  for (const Json& rule : rules) {
    EXPECT_EQ(rule_member(rule, "action", "type"), "block");
    const std::string filter = rule_member(rule, "trigger", "url-filter").get<std::string>();
    // A filter containing '|' fails the test even when it would match.
    EXPECT_EQ(filter.find('|'), std::string::npos) << "alternation in " << filter;
    std::regex pattern(filter, std::regex::ECMAScript | std::regex::icase);
    // regex_search finds the filter anywhere in the href, so a filter must anchor itself; the
    // cases with a loopback URL inside a query or fragment check that it does.
    if (std::regex_search(url->href(), pattern)) return true;
  }
  return false;
}

// For each port, the block rules must catch every spelling of this computer at that port under
// http, https, ws and wss, and nothing at another port or on a look-alike host.
TEST(LoopbackBlockRules, TheRulesBlockEveryFormOfThePortAndNothingElse) {
  struct Case {
    uint16_t port;
    std::string_view uri;
    bool blocked;
  };
  // Ports must match whole: a rule for 4731 must not catch :47310, and one for 47310 must not
  // catch :47311; port 80 covers http and ws written without a port but not https, whose default
  // is 443.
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
      {47310, "http://[::ffff:0.0.0.0]:47310/", true},
      {47310, "http://[::ffff:7f00:1]:47310/", true},
      {47310, "http://[::ffff:127.1.2.3]:47310/", true},
      {47310, "http://desk:47310/", true},
      {47310, "http://desk.:47310/", true},
      {47310, "wss://BOX.example.org:47310/", true},
      {47310, "http://[::ffff:0.127.0.1]:47310/", false},
      {47310, "http://[::ffff:0.0.0.1]:47310/", false},
      {47310, "http://[::ffff:0:0]:47311/", false},
      {47310, "http://sub.desk:47310/", false},
      {47310, "http://deskx:47310/", false},
      {47310, "http://boxxexample.org:47310/", false},
      {47310, "http://desk:47311/", false},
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
    // The rules are rebuilt for every case because each case names its own port.
    Json rules = Json::parse(loopback_block_rules(c.port, NAMES));
    EXPECT_EQ(blocked_by_rules(rules, c.uri), c.blocked) << c.uri << " with port " << c.port;
  }
}

// The cases expect a load of this computer to be allowed only from a top page on this computer,
// only at the top page's own port, and only when that port is in own_ports; loads elsewhere, and
// data URIs, are always allowed.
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
      {"http://127.0.0.1:47310/app", "http://[::ffff:0:0]:5000/x", {47310}, false},
      {"http://127.0.0.1:47310/app", "http://[::ffff:7f00:1]:5000/x", {47310}, false},
      {"http://127.0.0.1:47310/app", "http://desk:5000/x", {47310}, false},
      {"http://127.0.0.1:47310/app", "http://desk:47310/x", {47310}, true},
      {"http://desk:47310/app", "http://[::ffff:0:0]:47310/x", {47310}, true},
      {"https://cloud.example/app", "http://desk:47310/x", {47310}, false},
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
    EXPECT_EQ(loopback_load_allowed(c.top_page, c.load, c.own_ports, NAMES), c.allowed)
        << c.load << " from " << c.top_page;
}

// What a page loads, as the content filter tells loads apart.
enum class Kind { image, frame, top_page };

// Whether any item of the JSON array equals word.
bool has(const Json& list, const char* word) {
  for (const Json& item : list)
    if (item == word) return true;
  return false;
}

// Whether a rule's trigger takes a load of `kind` by its type and context (a trigger
// without them takes every load).
bool takes(const Json& trigger, Kind kind) {
  if (!trigger.contains("resource-type")) return true;
  const Json& types = trigger["resource-type"];
  // No rule may name top-document or popup types, so a top page is only ever caught through
  // "document".
  EXPECT_FALSE(has(types, "top-document")) << "a rule of top pages";
  EXPECT_FALSE(has(types, "popup")) << "a rule of pop-ups";
  // A trigger that names a load context narrows it: a frame needs "child-frame", while an image or
  // a top page needs "top-frame".
  const bool in_child_frame = kind == Kind::frame;
  if (trigger.contains("load-context") &&
      !has(trigger["load-context"], in_child_frame ? "child-frame" : "top-frame"))
    return false;
  switch (kind) {
    case Kind::image: return has(types, "image");
    // A document rule without a load context therefore catches frames and top pages alike, which
    // is how only the every_document form reaches top pages.
    case Kind::frame: return has(types, "child-document") || has(types, "document");
    case Kind::top_page: return has(types, "document");
  }
  // Reached only for a Kind value outside the enum.
  return false;
}

// The rule set as WebKit applies it to a load: the rules in order, a "block" that takes
// it blocks, a later "ignore-previous-rules" that matches, its top-page condition holding,
// undoes it. A top page is its own top page while it loads.
bool load_blocked_by_rules(const Json& rules, std::string_view top_page, std::string_view load,
                           Kind kind = Kind::image) {
  auto load_url = Url::parse(load);
  // An empty or unparsable top page leaves top_url empty, so no ignore-previous-rules rule can
  // lift a block for it.
  auto top_url = Url::parse(kind == Kind::top_page ? load : top_page);
  if (!load_url) return false;
  // The cache lives across calls and tests, so each distinct filter is compiled and checked for
  // '|' once; try_emplace's flag says whether the entry is new.
  static std::map<std::string, std::regex> compiled;
  auto matches = [](const std::string& filter, const std::string& text) {
    auto [it, made] = compiled.try_emplace(filter);
    if (made) {
      EXPECT_EQ(filter.find('|'), std::string::npos) << "alternation in " << filter;
      it->second = std::regex(filter, std::regex::ECMAScript | std::regex::icase);
    }
    return std::regex_search(text, it->second);
  };
  // blocked holds the latest decision, so rule order matters: a block followed by a matching
  // ignore whose top URL matches allows, and a later block blocks again.
  bool blocked = false;
  for (const Json& rule : rules) {
    if (!matches(rule_member(rule, "trigger", "url-filter").get<std::string>(), load_url->href()))
      continue;
    // rule["trigger"] is present here, since rule_member has just found its url-filter.
    if (!takes(rule["trigger"], kind)) continue;
    if (rule_member(rule, "action", "type") == "block") {
      blocked = true;
    } else {
      EXPECT_EQ(rule_member(rule, "action", "type"), "ignore-previous-rules");
      // Any one if-top-url pattern that matches the top URL undoes the earlier block, through the
      // same compiled-filter cache.
      for (const Json& top : rule_member(rule, "trigger", "if-top-url"))
        if (top_url && matches(top, top_url->href())) blocked = false;
    }
  }
  return blocked;
}

// Every form of the rule says what loopback_load_allowed says, of images and of frames;
// top pages are left alone, except by the last form, which lets a page of this computer
// load only at an own port.
TEST(LoopbackBlockRules, TheRulesOfLoadsAreTheRuleOfLoads) {
  const std::string_view pages[] = {"http://127.0.0.1:47310/app",
                                    "http://LOCALHOST:47310/",
                                    "http://[::1]:5000/",
                                    "http://desk:5000/",
                                    "http://[::ffff:0:0]:47310/",
                                    "http://127.0.0.1/",
                                    "https://localhost/",
                                    "https://cloud.example/?next=http://127.0.0.1:47310/",
                                    "norv://localhost/connect.html",
                                    "about:blank"};
  const std::string_view loads[] = {"http://127.0.0.1:47310/logo.png",
                                    "ws://localhost:47310/live",
                                    "http://a.localhost:5000/x",
                                    "wss://[::ffff:127.0.0.1]:5000/",
                                    "http://[::ffff:0.0.0.0]:5000/",
                                    "http://box.example.org:47310/",
                                    "http://desk.:5000/",
                                    "http://0.0.0.0:47311/",
                                    "http://[::]:47310/",
                                    "http://localhost/x",
                                    "https://127.0.0.1/x",
                                    "http://user@127.0.0.1:47310/x",
                                    "https://cloud.example/x.png",
                                    "https://cloud.example/?u=http://127.0.0.1:5000/"};
  // The own-port sets include the empty set and the default ports 80 and 443, so rules for written
  // and unwritten ports are both exercised.
  const std::set<uint16_t> own_sets[] = {{}, {47310}, {47310, 5000}, {80}, {443}};
  // For every form and own-port set, each load from each page must be blocked as an image and as a
  // frame exactly when loopback_load_allowed refuses it.
  for (LoadsRuleForm form : LOADS_RULE_FORMS) {
    for (const auto& own : own_sets) {
      Json rules = Json::parse(loopback_load_rules(own, form, NAMES));
      for (std::string_view load : loads) {
        const std::string name = std::string(load) + " with form " +
                                 std::to_string(static_cast<int>(form)) + " and " +
                                 std::to_string(own.size()) + " own ports";
        for (std::string_view page : pages) {
          const bool allowed = loopback_load_allowed(page, load, own, NAMES);
          EXPECT_EQ(load_blocked_by_rules(rules, page, load), !allowed) << name << " from " << page;
          EXPECT_EQ(load_blocked_by_rules(rules, page, load, Kind::frame), !allowed)
              << "a frame of " << name << " in " << page;
        }
        const bool top_blocked =
            form == LoadsRuleForm::every_document && !loopback_load_allowed(load, load, own, NAMES);
        // The top page passed is empty because a top page serves as its own top URL.
        EXPECT_EQ(load_blocked_by_rules(rules, "", load, Kind::top_page), top_blocked)
            << "the page " << name;
      }
    }
  }
}

// The names the machine's own /etc/hosts gives this computer are in every rule.
TEST(LoopbackBlockRules, TheMachinesHostsFileNamesAreThisComputer) {
  // The calls below pass no name list, and each expectation still requires the machine's own names
  // to count as this computer.
  const std::vector<std::string>& names = hosts_file_loopback_names();
  if (names.empty()) GTEST_SKIP() << "this machine's /etc/hosts names no host but localhost here";
  const Json block = Json::parse(loopback_block_rules(47310));
  const Json loads = Json::parse(loopback_load_rules({47310}));
  for (const std::string& name : names) {
    const std::string at_port = "http://" + name + ":47310/x";
    EXPECT_EQ(loopback_port_of(at_port), 47310) << name;
    EXPECT_TRUE(blocked_by_rules(block, at_port)) << name;
    // From a page elsewhere the name at the port is blocked; from a page of this computer at 47310
    // the name at 5000 is blocked but at 47310 it is not.
    EXPECT_TRUE(load_blocked_by_rules(loads, "https://cloud.example/", at_port)) << name;
    EXPECT_TRUE(
        load_blocked_by_rules(loads, "http://127.0.0.1:47310/", "http://" + name + ":5000/"))
        << name;
    EXPECT_FALSE(load_blocked_by_rules(loads, "http://127.0.0.1:47310/", at_port)) << name;
  }
}

// A page loads only under a rule in force, and a page of this computer only under one that
// treats its port as asked; where no form compiles, pages of this computer are refused.
TEST(LoopbackBlockRules, TopPagesWaitForTheRuleOfTheirPort) {
  using Ports = std::optional<std::set<uint16_t>>;
  // wanted is the own-port set a rule was asked for, in_force the set of the rule now applied,
  // failed whether no form compiled; none differs from an empty set.
  struct Case {
    const char* uri;
    Ports wanted;
    Ports in_force;
    bool failed;
    TopLoad load;
  };
  const Ports none;
  auto P = [](std::set<uint16_t> ports) { return Ports(std::move(ports)); };
  // A page of this computer goes when wanted and in_force agree on whether its port is own:
  // {47310} against {} makes :47310 wait but lets :5000 go, while {47310, 5000} against {47310}
  // lets :47310 go. With failed set, such a page at a wanted port is refused and every other page
  // goes.
  const Case cases[] = {
      {"http://127.0.0.1:47310/", none, none, false, TopLoad::go},  // no rule asked for
      {"https://cloud.example/", P({}), none, false, TopLoad::wait},
      {"norv://localhost/connect.html", P({}), none, false, TopLoad::wait},
      {"https://cloud.example/", P({47310}), P({}), false, TopLoad::go},
      {"http://127.0.0.1:47310/", P({47310}), P({47310}), false, TopLoad::go},
      {"http://127.0.0.1:47310/", P({47310}), P({}), false, TopLoad::wait},
      {"http://desk:47310/", P({47310}), P({}), false, TopLoad::wait},
      {"http://[::ffff:0:0]:47310/", P({47310}), P({}), false, TopLoad::wait},
      {"http://127.0.0.1:47310/", P({}), P({47310}), false, TopLoad::wait},
      {"http://127.0.0.1:5000/", P({47310}), P({}), false, TopLoad::go},
      {"http://127.0.0.1:47310/", P({47310, 5000}), P({47310}), false, TopLoad::go},
      {"http://127.0.0.1:47310/", P({47310}), none, true, TopLoad::refuse},
      {"http://desk:47310/", P({47310}), none, true, TopLoad::refuse},
      {"https://cloud.example/", P({47310}), none, true, TopLoad::go},
      {"http://127.0.0.1:47310/", P({47310}), P({}), true, TopLoad::refuse},
      {"http://127.0.0.1:5000/", P({47310}), P({}), true, TopLoad::go},
  };
  for (const Case& c : cases) {
    // The braces build the state from wanted, in_force and failed, in that order.
    EXPECT_EQ(top_load_while(c.uri, {c.wanted, c.in_force, c.failed}, NAMES), c.load)
        << c.uri << (c.failed ? " (failed)" : "");
  }
}

}  // namespace
}  // namespace norv
