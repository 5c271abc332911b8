#include "base/loopback_names.h"

#include <arpa/inet.h>

#include "base/hosts_file.h"
#include "base/log.h"

namespace norv {

bool is_loopback_ip(std::string_view ip) {
  const std::string text(ip);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    const uint32_t address = ntohl(v4.s_addr);
    return (address >> 24) == 127 || address == 0;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6)) return true;
  if (!IN6_IS_ADDR_V4MAPPED(&v6)) return false;
  const uint8_t* v4_part = v6.s6_addr + 12;
  return v4_part[0] == 127 ||
         (v4_part[0] == 0 && v4_part[1] == 0 && v4_part[2] == 0 && v4_part[3] == 0);
}

const std::vector<std::string>& hosts_file_loopback_names() {
  static const std::vector<std::string>* const names = [] {
    auto read = read_hosts_file_loopback_names("/etc/hosts");
    if (!read) {
      // Without the file the resolver maps no name to this computer either.
      log_line("names", read.error());
      return new std::vector<std::string>();
    }
    return new std::vector<std::string>(std::move(*read));
  }();
  return *names;
}

bool host_reaches_this_computer(std::string_view host, const std::vector<std::string>& names) {
  // A special scheme's host comes lowercased, another scheme's as written; names are
  // the same in any case, as the content filter, which ignores case, takes them.
  std::string lower(host);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view name = lower;
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  for (const std::string& known : names)
    if (name == known) return true;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  return is_loopback_ip(name);
}

bool host_reaches_this_computer(std::string_view host) {
  return host_reaches_this_computer(host, hosts_file_loopback_names());
}

}  // namespace norv
