#include "shell/loopback_block_rules.h"

#include <utility>
#include <vector>

#include "base/json.h"
#include "base/url.h"
#include "net/loopback_gate.h"

namespace norv {

bool host_reaches_this_computer(std::string_view host) {
  // A special scheme's host comes lowercased, another scheme's as written; names are
  // the same in any case, as the content filter, which ignores case, takes them.
  std::string lower(host);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  host = lower;
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host == "0.0.0.0" || host == "::" || is_loopback_ip(host);
}

namespace {

// The schemes whose loads connect to a host, with their default ports.
struct NetworkScheme {
  const char* name;
  uint16_t default_port;
};
constexpr NetworkScheme NETWORK_SCHEMES[] = {
    {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}};

}  // namespace

std::optional<uint16_t> loopback_port_of(std::string_view uri) {
  auto url = Url::parse(uri);
  if (!url || !url->host() || !host_reaches_this_computer(*url->host())) return std::nullopt;
  for (const NetworkScheme& scheme : NETWORK_SCHEMES)
    if (url->scheme() == scheme.name) return url->port().value_or(scheme.default_port);
  return std::nullopt;
}

namespace {

// Addresses as WebKit writes them (WHATWG): hosts lowercased, IPv4 in dotted decimal, IPv6
// compressed, the default port left out (then no port follows the host).
constexpr const char* HOSTS[] = {
    R"(127\.[0-9]+\.[0-9]+\.[0-9]+)",
    R"(([^/?#@]*\.)?localhost\.?)",
    R"(\[::1\])",
    R"(\[::ffff:7f[0-9a-f]*:[0-9a-f]*\])",
    R"(0\.0\.0\.0)",
    R"(\[::\])",
};

std::string address_filter(std::string_view scheme, const char* host, std::string_view port) {
  return "^" + std::string(scheme) + "://([^/?#@]*@)?" + host + std::string(port) + "[/?#]";
}

// Every form of this computer's address at `port`, one regular expression each. The port
// is written out unless it is the scheme's default, so that one gets forms without it too.
std::vector<std::string> port_filters(uint16_t port) {
  std::vector<std::pair<std::string, std::string>> forms;
  for (const NetworkScheme& scheme : NETWORK_SCHEMES) {
    forms.emplace_back(scheme.name, ":" + std::to_string(port));
    if (port == scheme.default_port) forms.emplace_back(scheme.name, "");
  }
  std::vector<std::string> filters;
  for (const auto& [scheme, port_text] : forms)
    for (const char* host : HOSTS) filters.push_back(address_filter(scheme, host, port_text));
  return filters;
}

Json rule(const std::string& filter, const char* action) {
  return Json{{"trigger", {{"url-filter", filter}}}, {"action", {{"type", action}}}};
}

}  // namespace

std::string loopback_block_rules(uint16_t port) {
  Json rules = Json::array();
  for (const std::string& filter : port_filters(port)) rules.push_back(rule(filter, "block"));
  return to_compact_json(rules);
}

bool loopback_load_allowed(std::string_view top_page, std::string_view load,
                           const std::set<uint16_t>& own_ports) {
  std::optional<uint16_t> port = loopback_port_of(load);
  return !port || (own_ports.contains(*port) && loopback_port_of(top_page) == port);
}

std::string loopback_load_rules(const std::set<uint16_t>& own_ports) {
  // Everything a page loads besides a top-level document: those are the navigation
  // policy's. Frames are "child-document".
  const Json sub_resources =
      Json::array({"child-document", "image", "style-sheet", "script", "font", "fetch", "websocket",
                   "other", "ping", "csp-report", "svg-document", "media"});
  Json rules = Json::array();
  for (const NetworkScheme& scheme : NETWORK_SCHEMES) {
    for (const char* host : HOSTS) {
      Json block = rule(address_filter(scheme.name, host, "(:[0-9]+)?"), "block");
      block["trigger"]["resource-type"] = sub_resources;
      rules.push_back(std::move(block));
    }
  }
  // Later rules with "ignore-previous-rules" undo the blocks above for the loads that match
  // them; a trigger's "if-top-url" holds when one of its patterns matches the top page.
  for (uint16_t port : own_ports) {
    const std::vector<std::string> filters = port_filters(port);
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

}  // namespace norv
