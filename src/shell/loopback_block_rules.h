// Which addresses reach a port of this computer, as pure rules: for the web views' block
// of loopback ports (shell/loopback_block.h). No state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace norv {

// Whether a URL's host reaches this computer: localhost and its subdomains, 127.0.0.0/8,
// ::1, an IPv4-mapped 127 address, and the unspecified 0.0.0.0 and ::, which Linux connects
// to this computer too. `host` as a parsed URL has it (IPv6 in brackets).
bool host_reaches_this_computer(std::string_view host);

// The port that loading `uri` (http, https, ws or wss) connects to on this computer (the
// scheme's default when the URL names none); none when it goes elsewhere or is not one of
// those schemes, which connect to nothing.
std::optional<uint16_t> loopback_port_of(std::string_view uri);

// A WebKit content-filter rule set (JSON) that blocks every load, of any kind, from every
// form of this computer's address at `port`. Its regular expressions have no alternation,
// so there is one rule per form of the host.
std::string loopback_block_rules(uint16_t port);

// Whether a page whose top-level document is at `top_page` may load `load` as a
// sub-resource (an image, a frame, a fetch, a WebSocket, a beacon...): cookies ignore
// ports, so a load of any port of this computer carries the cookies of all of them. Only a
// page of this computer at one of `own_ports` loads from this computer, and only from its
// own port (under any of its names).
bool loopback_load_allowed(std::string_view top_page, std::string_view load,
                           const std::set<uint16_t>& own_ports);

// The same rule as a WebKit content-filter rule set (JSON): every sub-resource of this
// computer is blocked, then let through again for each own port when the top page is at
// that port. Top-level documents (navigations, pop-ups) are not its business.
std::string loopback_load_rules(const std::set<uint16_t>& own_ports);

}  // namespace norv
