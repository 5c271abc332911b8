// Which addresses reach a port of this computer, as pure rules: for the web views' block
// of loopback ports (shell/loopback_block.h). The names of this computer are those of
// base/loopback_names.h; each rule takes the hosts file's names (the ones read at start
// unless given). No state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/loopback_names.h"

namespace norv {

// The port that loading `uri` (http, https, ws or wss) connects to on this computer (the
// scheme's default when the URL names none); none when it goes elsewhere or is not one of
// those schemes, which connect to nothing.
std::optional<uint16_t> loopback_port_of(
    std::string_view uri, const std::vector<std::string>& names = hosts_file_loopback_names());

// A WebKit content-filter rule set (JSON) that blocks every load, of any kind, from every
// form of this computer's address at `port`. Its regular expressions have no alternation,
// so there is one rule per form of the host.
std::string loopback_block_rules(
    uint16_t port, const std::vector<std::string>& names = hosts_file_loopback_names());

// Whether a page whose top-level document is at `top_page` may load `load` as a
// sub-resource (an image, a frame, a fetch, a WebSocket, a beacon...): cookies ignore
// ports, so a load of any port of this computer carries the cookies of all of them. Only a
// page of this computer at one of `own_ports` loads from this computer, and only from its
// own port (under any of its names).
bool loopback_load_allowed(std::string_view top_page, std::string_view load,
                           const std::set<uint16_t>& own_ports,
                           const std::vector<std::string>& names = hosts_file_loopback_names());

// How the rule of loads names frames, from the most exact to what any WebKit compiles:
// "child-document" (WebKit 2.50 knows it, older ones may not), a document loaded in a
// child frame ("load-context"), or every document (a top page of this computer then loads
// only at an own port, as if it were its own frame).
enum class LoadsRuleForm { child_document, child_frame_document, every_document };
constexpr LoadsRuleForm LOADS_RULE_FORMS[] = {LoadsRuleForm::child_document,
                                              LoadsRuleForm::child_frame_document,
                                              LoadsRuleForm::every_document};

// The same rule as a WebKit content-filter rule set (JSON): every sub-resource of this
// computer is blocked, then let through again for each own port when the top page is at
// that port. Top-level documents (navigations, pop-ups) are not its business.
std::string loopback_load_rules(
    const std::set<uint16_t>& own_ports, LoadsRuleForm form = LoadsRuleForm::child_document,
    const std::vector<std::string>& names = hosts_file_loopback_names());

// What becomes of a top-level load (a page, a pop-up's page) while the rule of loads is
// being put in force.
enum class TopLoad { go, wait, refuse };

// Where the rule of loads stands: the own ports asked for last (none: no rule is asked
// for, every page loads), those of the rule in force (none: no rule in force yet), and
// whether the one asked for could not be compiled in any form.
struct LoadsRuleState {
  std::optional<std::set<uint16_t>> wanted;
  std::optional<std::set<uint16_t>> in_force;
  bool failed = false;
};

// A page loads only once a rule is in force, and a page of this computer only under a rule
// that treats its port as the rule asked for does (a window whose port became own waits
// for the rule that lets its page load from it). Where the rule cannot be compiled, pages
// of this computer are refused rather than shown without it; other pages load.
TopLoad top_load_while(std::string_view uri, const LoadsRuleState& state,
                       const std::vector<std::string>& names = hosts_file_loopback_names());

}  // namespace norv
