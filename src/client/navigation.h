// The main window's navigation rule and the norv-desktop action-link router, as a pure
// decision: what to do with one navigation. The window glue performs the decision
// (route_effects.h). No state, no I/O; callable from any thread, used on the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/url.h"
#include "client/chime.h"
#include "config/config.h"
#include "shell/link_click.h"
#include "signin/identity_provider_hosts.h"

namespace norv {

inline constexpr std::string_view ACTION_LINK_SCHEME = "norv-desktop";

// What the navigation hook knows of its window; fixed when the main window is created.
struct NavigationContext {
  // The current server address when the window was created.
  std::string server;
  // The serialized origin of the address the window was created with; none when that
  // origin is opaque (an opaque origin equals no other address's origin).
  std::optional<std::string> main_origin;
  bool is_cloud = false;          // `server` is the cloud URL, as exact text
  bool is_this_computer = false;  // the saved settings' server was "this-computer"
};

// Fills the context the way the main window does when it is created: `server` is the
// current server text, `main_url` the parsed address the window opens, `saved_server`
// the settings' `server`.
NavigationContext make_navigation_context(std::string server, const Url& main_url,
                                          const std::optional<std::string>& saved_server);

// The decision. Every alternative except AllowNavigation cancels the navigation; the
// glue cancels it and then carries out what the alternative names.
struct AllowNavigation {};
struct CancelNavigation {};  // nothing else happens
// The desktop's URL opener gets `address` (rule for foreign web and mail addresses, and
// the open route).
struct OpenInBrowser {
  std::string address;
};
struct UpdateRoute {};  // install the waiting update
struct ChimeRoute {     // play_chime(kind)
  ChimeKind kind = ChimeKind::confirm;
};
struct RecordRoute {  // task: start_recording(meeting); the id may be empty
  std::string meeting;
};
struct LendRoute {};      // task: lend_folder
struct LendScreenRoute {  // task: lend_screen(bot, name); a missing key gives ""
  std::string bot;
  std::string name;
};
struct OnboardedRoute {};  // mark_onboarded()
struct SigninRoute {};     // start_browser_signin when a current server exists
struct WorkspacesRoute {   // store_cloud_workspaces(list); the list is already limited
  std::vector<CloudWorkspace> list;
};
// Only decided in a window on this computer with a `workspace` pair. The glue starts
// move_to_cloud(server, slug) when known_cloud_workspace accepts the slug.
struct MoveRoute {
  std::string workspace;
};
// Only decided in a window on the cloud. The glue acts only when the settings' `moving`
// is set: `cancel` calls finish_moving inline, otherwise a task runs bring_in.
struct BringInRoute {
  bool cancel = false;
};
// Any other route (or none) with a `to` pair: remember_workspace_to_open, then start
// switch_place(to) when `to` is the id of one of the places.
struct SwitchRoute {
  std::string to;
  std::optional<std::string> workspace;
};

using NavigationDecision =
    std::variant<AllowNavigation, CancelNavigation, OpenInBrowser, UpdateRoute, ChimeRoute,
                 RecordRoute, LendRoute, LendScreenRoute, OnboardedRoute, SigninRoute,
                 WorkspacesRoute, MoveRoute, BringInRoute, SwitchRoute>;

inline bool allows(const NavigationDecision& decision) {
  return std::holds_alternative<AllowNavigation>(decision);
}

// The navigation rule for one navigation of the main window. `is_main_frame` is false
// for a navigation inside a subframe: a subframe cannot run action links (they are
// cancelled without effect); every other rule is the same for all frames.
NavigationDecision route_navigation(const NavigationContext& context, const Url& address,
                                    bool is_main_frame);
// The same for an address as text; text that does not parse is cancelled.
NavigationDecision route_navigation(const NavigationContext& context, std::string_view address,
                                    bool is_main_frame);

// Whether a decision may only be carried out for the main frame's own navigation: every
// route that starts work or opens something. Chime, onboarded and workspaces only touch
// the client's own state and are taken from any frame, so following them never has to
// wait until WebKit names the frame (which costs the page its loads in flight).
bool needs_main_frame(const NavigationDecision& decision);

// Query readers of action links. Pairs are form-encoded ("+" is a space, percent escapes
// decoded); where a key occurs more than once the first pair counts.
std::string query_param(const Url& address, std::string_view key);  // "" when absent
std::optional<std::string> query_list(const Url& address);
std::optional<std::string> query_workspace(const Url& address);
bool query_has_cancel(const Url& address);

}  // namespace norv
