#include "shell/loopback_block_rules.h"

#include <utility>
#include <vector>

#include "base/json.h"
#include "base/url.h"
#include "net/loopback_gate.h"

namespace norv {

bool host_reaches_this_computer(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host == "0.0.0.0" || host == "::" || is_loopback_ip(host);
}

std::optional<uint16_t> loopback_port_of(std::string_view uri) {
  auto url = Url::parse(uri);
  if (!url || !url->host() || !host_reaches_this_computer(*url->host())) return std::nullopt;
  if (url->port()) return url->port();
  const std::string& scheme = url->scheme();
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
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
  // Any scheme with this port written out; the scheme's own default port is not written,
  // so for it each scheme that has it gets rules of its own.
  std::vector<std::pair<std::string, std::string>> forms{
      {"[a-z][a-z0-9+.-]*", ":" + std::to_string(port)}};
  if (port == 80) forms = {{"http", ""}, {"ws", ""}, forms.front()};
  if (port == 443) forms = {{"https", ""}, {"wss", ""}, forms.front()};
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
