/*
 * Builds the no-proxy lists from the loopback hosts and the environment. loopback_hosts leads
 * every list and the user's comma-separated no_proxy entries follow, while proxy_environment reads
 * each proxy variable lower-case name first.
 */
#include "net/loopback_proxy.h"

#include <cstdlib>

#include "base/loopback_names.h"
#include "base/url.h"

namespace norv {
namespace {

// The lower-case name is tried first, and an empty value counts as unset, so an empty lower-case
// variable falls through to the upper-case one.
std::optional<std::string> env_value(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    if (!name) continue;
    const char* value = std::getenv(name);
    if (value && *value) return std::string(value);
  }
  return std::nullopt;
}

// Splits on commas and trims spaces and tabs, dropping entries that are blank after trimming, so
// "a, ,b," gives a and b.
std::vector<std::string> split_list(const std::string& list) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string entry =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t first = entry.find_first_not_of(" \t");
    size_t last = entry.find_last_not_of(" \t");
    if (first != std::string::npos) entries.push_back(entry.substr(first, last - first + 1));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return entries;
}

}  // namespace

std::vector<std::string> loopback_hosts() {
  // The addresses of is_loopback_ip; an exact IPv6 address is written without a length.
  std::vector<std::string> hosts = {
      "127.0.0.0/8", "::1", "localhost", "0.0.0.0", "::", "::ffff:127.0.0.0/104", "::ffff:0.0.0.0"};
  // The hosts file's names for this computer follow the fixed addresses.
  for (const std::string& name : hosts_file_loopback_names()) hosts.push_back(name);
  return hosts;
}

bool url_reaches_this_computer(std::string_view url) {
  auto parsed = Url::parse(url);
  return parsed && parsed->host() && host_reaches_this_computer(*parsed->host());
}

std::string curl_no_proxy(const std::optional<std::string>& user) {
  std::vector<std::string> entries = user ? split_list(*user) : std::vector<std::string>{};
  // Only a list that is exactly one "*" after trimming keeps its meaning of no proxy at all; a "*"
  // among other entries is joined like any host.
  if (entries.size() == 1 && entries[0] == "*") return "*";
  std::vector<std::string> all = loopback_hosts();
  all.insert(all.end(), entries.begin(), entries.end());
  std::string joined;
  for (const std::string& entry : all) joined += (joined.empty() ? "" : ",") + entry;
  return joined;
}

std::optional<std::string> user_no_proxy() { return env_value("no_proxy", "NO_PROXY"); }

ProxyEnvironment proxy_environment() {
  ProxyEnvironment proxies;
  proxies.http = env_value("http_proxy", "HTTP_PROXY");
  proxies.https = env_value("https_proxy", "HTTPS_PROXY");
  proxies.all = env_value("all_proxy", "ALL_PROXY");
  proxies.ignore = loopback_hosts();
  if (auto user = user_no_proxy()) {
    for (std::string& entry : split_list(*user)) proxies.ignore.push_back(std::move(entry));
  }
  return proxies;
}

}  // namespace norv
