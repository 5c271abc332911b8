#include "base/hosts_file.h"

#include <arpa/inet.h>

#include <fstream>
#include <set>

#include "base/loopback_names.h"
#include "base/os_error.h"
#include "base/url_host.h"

namespace norv {
namespace {

constexpr size_t MAX_HOSTS_FILE_BYTES = size_t{4} << 20;

// The resolver splits a line at any white space.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_space(line[at])) ++at;
    size_t end = at;
    while (end < line.size() && !is_space(line[end])) ++end;
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// The resolver reads the address with inet_pton for IPv6 and inet_aton for IPv4, which
// also takes "127.1" and "0x7f000001".
bool address_is_this_computer(std::string_view field) {
  const std::string text(field);
  char written[INET6_ADDRSTRLEN] = {};
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1)
    return inet_ntop(AF_INET6, &v6, written, sizeof written) && is_loopback_ip(written);
  in_addr v4{};
  if (inet_aton(text.c_str(), &v4) == 0) return false;
  return inet_ntop(AF_INET, &v4, written, sizeof written) && is_loopback_ip(written);
}

// The name as a URL's host that the resolver looks up as this name; none when no such
// host does (a percent sign is decoded by the URL parser, a non-ASCII name is looked up in
// its punycode form, one ending in a number is an address).
std::optional<std::string> url_host_of(std::string_view name) {
  std::string host;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                         c == '.' || (c >= 'A' && c <= 'Z');
    if (!allowed) return std::nullopt;
    host += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (host.ends_with('.')) host.pop_back();
  // An empty label is no host name ("a..b", ".a", "a..").
  if (host.empty() || host.front() == '.' || host.back() == '.' ||
      host.find("..") != std::string::npos || url_detail::ends_in_a_number(host))
    return std::nullopt;
  if (host == "localhost" || host.ends_with(".localhost")) return std::nullopt;
  return host;
}

}  // namespace

std::vector<std::string> hosts_file_loopback_names_in(std::string_view text) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (size_t comment = line.find('#'); comment != std::string_view::npos)
      line = line.substr(0, comment);
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.size() < 2 || !address_is_this_computer(fields[0])) continue;
    for (size_t i = 1; i < fields.size(); ++i) {
      std::optional<std::string> host = url_host_of(fields[i]);
      if (host && seen.insert(*host).second) names.push_back(std::move(*host));
    }
  }
  return names;
}

Result<std::vector<std::string>> read_hosts_file_loopback_names(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return error("Couldn't read " + path.string() + ": " + os_error_text(errno));
  std::string text(MAX_HOSTS_FILE_BYTES, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) return error("Couldn't read " + path.string() + ": " + os_error_text(errno));
  text.resize(static_cast<size_t>(file.gcount()));
  // A file cut short keeps only its whole lines, so no name is read in part.
  if (text.size() == MAX_HOSTS_FILE_BYTES) text.resize(text.rfind('\n') + 1);
  return hosts_file_loopback_names_in(text);
}

}  // namespace norv
