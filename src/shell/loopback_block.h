// Ports of this computer that no web view may load anything from: no page, no frame, no
// sub-resource, no WebSocket, no pop-up. The caller says which ports, the shell keeps every
// view to it, views made later included. A port's block is compiled ahead of need
// (`prepare_loopback_block`), so that blocking it takes effect at once; until a block is
// compiled, views still refuse to navigate to the port but not yet its sub-resources.
// Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace norv {

// Compiles the block of `port` without applying it. Preparing again does nothing.
void prepare_loopback_block(uint16_t port);

// The ports blocked from now on, exactly these; the others are let through again.
void set_blocked_loopback_ports(const std::set<uint16_t>& ports);

// The ports of this computer whose pages the caller shows: a page at one of them loads
// sub-resources from its own port; every other page, and every other port, none from this
// computer (loopback_load_rules). Navigations and pop-ups are not touched. The rule is in
// force before any page loads: until the first one is compiled, top-level loads wait
// (hold_until_loads_rule). On a change the rule given before stays in force until the new
// one is, and a page whose port the change concerns waits for the new one. Where WebKit
// compiles the rule in no form, pages of this computer are refused, and that is logged
// once. None lifts the rule (as before the first call).
void set_own_loopback_ports(const std::optional<std::set<uint16_t>>& ports);

// Asked with a top-level load a view's policy allows (a page, a frame, a pop-up's page):
// takes the decision and returns true when the load must wait for the rule of loads (it
// is made once the rule is in force) or is refused (top_load_while); false lets the load
// go on.
bool hold_until_loads_rule(WebKitPolicyDecision* decision, const std::string& uri);

// Whether a top-level load of `uri` would be refused for want of the rule of loads.
bool loopback_page_refused(std::string_view uri);

// Whether loading `uri` would connect to a blocked port of this computer.
bool loopback_port_blocked(std::string_view uri);

// Keeps `view` to the block, now and whenever it changes; every view is given to it once,
// before its other policy handlers are connected (configure_view_settings does).
void keep_view_to_loopback_block(WebKitWebView* view);

}  // namespace norv
