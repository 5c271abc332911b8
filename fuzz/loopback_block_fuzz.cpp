// The block of loopback ports in the web views has two halves that must agree: the
// navigation policy asks `loopback_port_of`, the content filter matches its rules' regular
// expressions against the address as WebKit writes it. For every address the URL parser
// takes: the port it names is blocked by that port's rules, another port's rules leave it
// alone, and an address that reaches no port of this computer is blocked by no rule. The
// first two bytes pick the other port.
//
// The rule of sub-resources has the same two halves: `loopback_load_allowed` in C++ and
// the rule set of `loopback_load_rules`, applied in order as WebKit does. Both must agree,
// in every form of the rule, for every load and top page, with the other port own and with
// the load's own too; the last form, which blocks documents, also lets a top page of this
// computer load only at an own port. The top page is what follows a newline, else the load
// itself. The names of this computer are the addresses and a hosts file's names (fixed
// here, so that a run does not depend on the machine's own).
#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/url.h"
#include "fuzz_check.h"
#include "shell/loopback_block_rules.h"

namespace {

const std::vector<std::string> NAMES = {"desk", "box.example.org", "under_score"};

// WebKit matches url-filter without regard to case unless a rule asks otherwise.
const std::vector<std::regex>& rules_of(uint16_t port) {
  static std::map<uint16_t, std::vector<std::regex>> compiled;
  auto [it, made] = compiled.try_emplace(port);
  if (made) {
    auto rules = norv::parse_json(norv::loopback_block_rules(port, NAMES));
    FUZZ_CHECK(rules && rules->is_array() && !rules->empty());
    for (const norv::Json& rule : *rules) {
      FUZZ_CHECK(rule["action"]["type"] == "block");
      it->second.emplace_back(rule["trigger"]["url-filter"].get<std::string>(),
                              std::regex::ECMAScript | std::regex::icase);
    }
  }
  return it->second;
}

bool blocked_by(uint16_t port, const std::string& address) {
  for (const std::regex& rule : rules_of(port))
    if (std::regex_search(address, rule)) return true;
  return false;
}

// The rules of loads for a set of own ports, each with whether it blocks and the patterns
// of its top page. Their regular expressions are compiled once: the sets share most.
struct LoadRule {
  const std::regex* url;
  bool blocks;
  bool images;         // it takes images (every sub-resource but frames is named alike)
  bool top_pages_too;  // it takes documents in the top frame
  std::vector<const std::regex*> top_pages;
};

bool names(const norv::Json& list, const char* word) {
  for (const norv::Json& item : list)
    if (item == word) return true;
  return false;
}

const std::vector<LoadRule>& load_rules_of(const std::set<uint16_t>& own,
                                           norv::LoadsRuleForm form) {
  static std::map<std::string, std::regex> patterns;
  static std::map<std::pair<std::set<uint16_t>, norv::LoadsRuleForm>, std::vector<LoadRule>> sets;
  if (patterns.size() > 4096) {
    sets.clear();
    patterns.clear();
  }
  auto pattern = [](const norv::Json& text) {
    auto [it, made] = patterns.try_emplace(text.get<std::string>());
    if (made) it->second = std::regex(it->first, std::regex::ECMAScript | std::regex::icase);
    return &it->second;
  };
  auto [it, made] = sets.try_emplace({own, form});
  if (made) {
    auto rules = norv::parse_json(norv::loopback_load_rules(own, form, NAMES));
    FUZZ_CHECK(rules && rules->is_array() && !rules->empty());
    for (const norv::Json& rule : *rules) {
      const norv::Json& trigger = rule["trigger"];
      const bool typed = trigger.contains("resource-type");
      const bool top_frame =
          !trigger.contains("load-context") || names(trigger["load-context"], "top-frame");
      LoadRule made_rule{pattern(trigger["url-filter"]),
                         rule["action"]["type"] == "block",
                         !typed || names(trigger["resource-type"], "image"),
                         !typed || (top_frame && names(trigger["resource-type"], "document")),
                         {}};
      if (!made_rule.blocks) {
        FUZZ_CHECK(rule["action"]["type"] == "ignore-previous-rules");
        for (const norv::Json& top : rule["trigger"]["if-top-url"])
          made_rule.top_pages.push_back(pattern(top));
      }
      it->second.push_back(std::move(made_rule));
    }
  }
  return it->second;
}

// Applied in order as WebKit does: a "block" that matches blocks, a later
// "ignore-previous-rules" that matches, with a pattern matching the top page, undoes it.
// A top page is its own top page while it loads.
bool load_blocked_by(const std::set<uint16_t>& own, norv::LoadsRuleForm form,
                     const std::string& top_page, const std::string& load, bool is_top_page) {
  bool blocked = false;
  for (const LoadRule& rule : load_rules_of(own, form)) {
    if (!(is_top_page ? rule.top_pages_too : rule.images)) continue;
    if (!std::regex_search(load, *rule.url)) continue;
    if (rule.blocks) blocked = true;
    for (const std::regex* top : rule.top_pages)
      if (std::regex_search(top_page, *top)) blocked = false;
  }
  return blocked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // libstdc++'s regex recurses per character: keep addresses to a sane length.
  if (size < 2 || size > 600) return 0;
  uint16_t other = static_cast<uint16_t>(data[0] << 8 | data[1]);
  const std::string text(fuzz_text(data + 2, size - 2));
  const size_t newline = text.find('\n');
  const std::string load_text = text.substr(0, newline);
  auto url = norv::Url::parse(load_text);
  if (!url) return 0;
  const std::string address = url->href();
  const std::optional<uint16_t> port = norv::loopback_port_of(address, NAMES);
  FUZZ_CHECK(port == norv::loopback_port_of(load_text, NAMES));

  // WebKit gives the top page as it writes it; one that does not parse is not a page.
  auto top = newline == std::string::npos ? url : norv::Url::parse(text.substr(newline + 1));
  if (top) {
    std::set<uint16_t> own = {other};
    for (int with_load_port = 0; with_load_port < 2; ++with_load_port) {
      if (with_load_port && port) own.insert(*port);
      const bool allowed = norv::loopback_load_allowed(top->href(), address, own, NAMES);
      for (norv::LoadsRuleForm form : norv::LOADS_RULE_FORMS) {
        FUZZ_CHECK(load_blocked_by(own, form, top->href(), address, false) == !allowed);
        const bool top_page_blocked = form == norv::LoadsRuleForm::every_document &&
                                      !norv::loopback_load_allowed(address, address, own, NAMES);
        FUZZ_CHECK(load_blocked_by(own, form, address, address, true) == top_page_blocked);
      }
    }
  }

  if (port) {
    FUZZ_CHECK(blocked_by(*port, address));
    if (other != *port) FUZZ_CHECK(!blocked_by(other, address));
  } else {
    FUZZ_CHECK(!blocked_by(other, address));
    if (url->port()) FUZZ_CHECK(!blocked_by(*url->port(), address));
  }
  return 0;
}
