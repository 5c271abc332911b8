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

std::string loopback_block_rules(uint16_t port) {
  // Addresses as WebKit writes them (WHATWG): hosts lowercased, IPv4 in dotted decimal,
  // IPv6 compressed, the default port left out (then no port follows the host).
  static constexpr const char* HOSTS[] = {
      R"(127\.[0-9]+\.[0-9]+\.[0-9]+)",
      R"(([^/?#@]*\.)?localhost\.?)",
      R"(\[::1\])",
      R"(\[::ffff:7f[0-9a-f]*:[0-9a-f]*\])",
      R"(0\.0\.0\.0)",
      R"(\[::\])",
  };
  // The port is written out unless it is the scheme's default, so that one gets rules
  // without it as well.
  std::vector<std::pair<std::string, std::string>> forms;
  for (const NetworkScheme& scheme : NETWORK_SCHEMES) {
    forms.emplace_back(scheme.name, ":" + std::to_string(port));
    if (port == scheme.default_port) forms.emplace_back(scheme.name, "");
  }
  Json rules = Json::array();
  for (const auto& [scheme, port_text] : forms) {
    for (const char* host : HOSTS) {
      std::string filter = "^" + scheme + "://([^/?#@]*@)?" + host + port_text + "[/?#]";
      rules.push_back(Json{{"trigger", {{"url-filter", filter}}}, {"action", {{"type", "block"}}}});
    }
  }
  return to_compact_json(rules);
}

}  // namespace norv
