// Requests to this computer itself (base/loopback_names.h) never go through a proxy:
// the user's proxy would see this computer's server, its key and its cookies. The user's
// proxy and own exceptions are kept for everything else. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

// The hosts that never use a proxy, in the forms libcurl and GLib both read: this
// computer's addresses, localhost and the hosts file's names of this computer.
std::vector<std::string> loopback_hosts();

// Whether `url`'s host is one of this computer's (host_reaches_this_computer): such a
// request uses no proxy at all.
bool url_reaches_this_computer(std::string_view url);

// libcurl's CURLOPT_NOPROXY (which replaces the environment's): the loopback hosts, then
// the entries of the user's no_proxy/NO_PROXY; "*" (no proxy at all) stays "*".
std::string curl_no_proxy(const std::optional<std::string>& user_no_proxy);

// The proxies the environment sets, by the variables libcurl and GLib read: none of them
// set means no proxy is in use.
struct ProxyEnvironment {
  std::optional<std::string> http;   // http_proxy (HTTP_PROXY)
  std::optional<std::string> https;  // https_proxy, HTTPS_PROXY
  std::optional<std::string> all;    // all_proxy, ALL_PROXY
  std::vector<std::string> ignore;   // the loopback hosts, then no_proxy's entries
  bool in_use() const { return http || https || all; }
};
ProxyEnvironment proxy_environment();

// no_proxy, else NO_PROXY, when set and not empty.
std::optional<std::string> user_no_proxy();

}  // namespace norv
