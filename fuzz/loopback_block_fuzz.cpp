// The block of loopback ports in the web views has two halves that must agree: the
// navigation policy asks `loopback_port_of`, the content filter matches its rules' regular
// expressions against the address as WebKit writes it. For every address the URL parser
// takes: the port it names is blocked by that port's rules, another port's rules leave it
// alone, and an address that reaches no port of this computer is blocked by no rule. The
// first two bytes pick the other port.
#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/url.h"
#include "fuzz_check.h"
#include "shell/loopback_block_rules.h"

namespace {

// WebKit matches url-filter without regard to case unless a rule asks otherwise.
const std::vector<std::regex>& rules_of(uint16_t port) {
  static std::map<uint16_t, std::vector<std::regex>> compiled;
  auto [it, made] = compiled.try_emplace(port);
  if (made) {
    auto rules = norv::parse_json(norv::loopback_block_rules(port));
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // libstdc++'s regex recurses per character: keep addresses to a sane length.
  if (size < 2 || size > 600) return 0;
  uint16_t other = static_cast<uint16_t>(data[0] << 8 | data[1]);
  auto url = norv::Url::parse(fuzz_text(data + 2, size - 2));
  if (!url) return 0;
  const std::string address = url->href();
  const std::optional<uint16_t> port = norv::loopback_port_of(address);
  FUZZ_CHECK(port == norv::loopback_port_of(fuzz_text(data + 2, size - 2)));

  if (port) {
    FUZZ_CHECK(blocked_by(*port, address));
    if (other != *port) FUZZ_CHECK(!blocked_by(other, address));
  } else {
    FUZZ_CHECK(!blocked_by(other, address));
    if (url->port()) FUZZ_CHECK(!blocked_by(*url->port(), address));
  }
  return 0;
}
