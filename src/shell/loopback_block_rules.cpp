#include "shell/loopback_block_rules.h"

#include <iterator>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/url.h"

namespace norv {

namespace {

// The schemes whose loads connect to a host, with their default ports.
struct NetworkScheme {
  const char* name;
  uint16_t default_port;
};
constexpr NetworkScheme NETWORK_SCHEMES[] = {
    {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}};

}  // namespace

std::optional<uint16_t> loopback_port_of(std::string_view uri,
                                         const std::vector<std::string>& names) {
  auto url = Url::parse(uri);
  if (!url || !url->host() || !host_reaches_this_computer(*url->host(), names)) return std::nullopt;
  for (const NetworkScheme& scheme : NETWORK_SCHEMES)
    if (url->scheme() == scheme.name) return url->port().value_or(scheme.default_port);
  return std::nullopt;
}

namespace {

// Addresses as WebKit writes them (WHATWG): hosts lowercased, IPv4 in dotted decimal, IPv6
// compressed, the default port left out (then no port follows the host). Every address of
// is_loopback_ip, the IPv4-mapped ones as "::ffff:7f00:1" and "::ffff:0:0".
constexpr const char* ADDRESS_HOSTS[] = {
    R"(127\.[0-9]+\.[0-9]+\.[0-9]+)",
    R"(([^/?#@]*\.)?localhost\.?)",
    R"(\[::1\])",
    R"(\[::ffff:7f[0-9a-f][0-9a-f]:[0-9a-f]+\])",
    R"(0\.0\.0\.0)",
    R"(\[::\])",
    R"(\[::ffff:0:0\])",
};

// The hosts file's names of this computer, each exactly (a trailing dot aside); they hold
// only letters, digits, "-", "_" and ".".
std::string name_host(const std::string& name) {
  std::string pattern;
  for (char c : name) pattern += c == '.' ? std::string(R"(\.)") : std::string(1, c);
  return pattern + R"(\.?)";
}

// Every form of this computer's host, one regular expression each: the content filter's
// dialect has no alternation.
std::vector<std::string> hosts(const std::vector<std::string>& names) {
  std::vector<std::string> all(std::begin(ADDRESS_HOSTS), std::end(ADDRESS_HOSTS));
  for (const std::string& name : names) all.push_back(name_host(name));
  return all;
}

std::string address_filter(std::string_view scheme, const std::string& host,
                           std::string_view port) {
  return "^" + std::string(scheme) + "://([^/?#@]*@)?" + host + std::string(port) + "[/?#]";
}

// Every form of this computer's address at `port`, one regular expression each. The port
// is written out unless it is the scheme's default, so that one gets forms without it too.
std::vector<std::string> port_filters(uint16_t port, const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> forms;
  for (const NetworkScheme& scheme : NETWORK_SCHEMES) {
    forms.emplace_back(scheme.name, ":" + std::to_string(port));
    if (port == scheme.default_port) forms.emplace_back(scheme.name, "");
  }
  std::vector<std::string> filters;
  for (const auto& [scheme, port_text] : forms)
    for (const std::string& host : hosts(names))
      filters.push_back(address_filter(scheme, host, port_text));
  return filters;
}

Json rule(const std::string& filter, const char* action) {
  return Json{{"trigger", {{"url-filter", filter}}}, {"action", {{"type", action}}}};
}

}  // namespace

std::string loopback_block_rules(uint16_t port, const std::vector<std::string>& names) {
  Json rules = Json::array();
  for (const std::string& filter : port_filters(port, names))
    rules.push_back(rule(filter, "block"));
  return to_compact_json(rules);
}

bool loopback_load_allowed(std::string_view top_page, std::string_view load,
                           const std::set<uint16_t>& own_ports,
                           const std::vector<std::string>& names) {
  std::optional<uint16_t> port = loopback_port_of(load, names);
  return !port || (own_ports.contains(*port) && loopback_port_of(top_page, names) == port);
}

std::string loopback_load_rules(const std::set<uint16_t>& own_ports, LoadsRuleForm form,
                                const std::vector<std::string>& names) {
  // Everything a page loads besides a top-level document: those are the navigation
  // policy's. Frames are "child-document" where WebKit knows it, else documents loaded
  // in a child frame, else every document: a top page of an own port then loads by the
  // rules below, as its own top page, and one of another port not at all.
  Json sub_resources = Json::array({"image", "style-sheet", "script", "font", "fetch", "websocket",
                                    "other", "ping", "csp-report", "svg-document", "media"});
  if (form == LoadsRuleForm::child_document) sub_resources.push_back("child-document");
  if (form == LoadsRuleForm::every_document) sub_resources.push_back("document");
  Json rules = Json::array();
  for (const NetworkScheme& scheme : NETWORK_SCHEMES) {
    for (const std::string& host : hosts(names)) {
      const std::string filter = address_filter(scheme.name, host, "(:[0-9]+)?");
      Json block = rule(filter, "block");
      block["trigger"]["resource-type"] = sub_resources;
      rules.push_back(std::move(block));
      if (form == LoadsRuleForm::child_frame_document) {
        Json frames = rule(filter, "block");
        frames["trigger"]["resource-type"] = Json::array({"document"});
        frames["trigger"]["load-context"] = Json::array({"child-frame"});
        rules.push_back(std::move(frames));
      }
    }
  }
  // Later rules with "ignore-previous-rules" undo the blocks above for the loads that match
  // them; a trigger's "if-top-url" holds when one of its patterns matches the top page.
  for (uint16_t port : own_ports) {
    const std::vector<std::string> filters = port_filters(port, names);
    Json top_pages = Json::array();
    for (const std::string& filter : filters) top_pages.push_back(filter);
    for (const std::string& filter : filters) {
      Json own = rule(filter, "ignore-previous-rules");
      own["trigger"]["if-top-url"] = top_pages;
      rules.push_back(std::move(own));
    }
  }
  return to_compact_json(rules);
}

TopLoad top_load_while(std::string_view uri, const LoadsRuleState& state,
                       const std::vector<std::string>& names) {
  if (!state.wanted) return TopLoad::go;
  const std::optional<uint16_t> port = loopback_port_of(uri, names);
  const bool same_for_page =
      state.in_force && (!port || state.in_force->contains(*port) == state.wanted->contains(*port));
  if (same_for_page) return TopLoad::go;
  if (!state.failed) return TopLoad::wait;
  return port ? TopLoad::refuse : TopLoad::go;
}

}  // namespace norv
