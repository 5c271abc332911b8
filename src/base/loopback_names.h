// The names and addresses that reach this computer itself, in one place: the web views'
// rules of loopback loads, the gate of the client's own connections and the hosts that
// never use a proxy all ask here. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norv {

// Whether `ip` (as text, IPv6 without brackets: "127.0.0.1", "::1", "::ffff:127.0.0.2") is
// an address that connects to this computer: 127.0.0.0/8, ::1, the unspecified 0.0.0.0
// and ::, which Linux connects to this computer too, and the IPv4-mapped forms of 127/8
// and of 0.0.0.0. Other texts (names, IPv4 shorthands such as "127.1") are not addresses.
bool is_loopback_ip(std::string_view ip);

// The names besides localhost that this computer's hosts file maps to one of those
// addresses (Debian maps the machine's own name to 127.0.1.1), as a parsed URL writes them
// (lowercase, no trailing dot). Read once, on the first call; a later change of the file
// is not followed. A DNS name that resolves to a loopback address is not among them.
const std::vector<std::string>& hosts_file_loopback_names();

// Whether a URL's host reaches this computer: localhost and its subdomains, the names of
// hosts_file_loopback_names, and the addresses of is_loopback_ip. `host` as a parsed URL
// has it (IPv6 in brackets); letter case and one trailing dot do not matter.
bool host_reaches_this_computer(std::string_view host);

// The same with the hosts file's names given (a pure rule, for tests).
bool host_reaches_this_computer(std::string_view host, const std::vector<std::string>& names);

}  // namespace norv
