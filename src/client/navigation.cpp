/*
 * Turns one navigation of the main window into a NavigationDecision without side effects.
 * route_navigation sends norv-desktop action links from the main frame to route_action_link.
 * Otherwise it allows the window's own origin, about, blob and data addresses, and https
 * identity-provider hosts, hands other web and mail addresses to the browser, and cancels the
 * rest. Action links are dispatched on their host text, and their query pairs are read through
 * form_value. make_navigation_context builds the fixed context that the cloud and this-computer
 * routes consult.
 */
#include "client/navigation.h"

#include "client/cloud_workspaces.h"
#include "manifest/identity.h"

namespace norv {
namespace {

// An address without a query reads as empty text, so every form reader finds no pairs and reports
// the key as absent.
std::string_view query_of(const Url& address) {
  const auto& query = address.query();
  return query ? std::string_view(*query) : std::string_view();
}

NavigationDecision open_route(const Url& link) {
  auto value = form_value(query_of(link), "url");
  if (!value) return CancelNavigation{};
  auto target = Url::parse(*value);
  if (!target) return CancelNavigation{};
  const std::string& scheme = target->scheme();
  if (scheme != "mailto" && scheme != "https" && scheme != "http") return CancelNavigation{};
  return OpenInBrowser{target->href()};
}

NavigationDecision workspaces_route(const NavigationContext& context, const Url& link) {
  // Only a cloud window may store the workspace list. A missing or unparsable `list` cancels, and
  // the parsed list is trimmed by limit_cloud_workspaces before it goes into the route.
  if (!context.is_cloud) return CancelNavigation{};
  auto text = query_list(link);
  if (!text) return CancelNavigation{};
  auto list = parse_cloud_workspaces(*text);
  if (!list) return CancelNavigation{};
  return WorkspacesRoute{limit_cloud_workspaces(std::move(*list))};
}

// The routes in the order they are tried; the host is compared as exact text.
NavigationDecision route_action_link(const NavigationContext& context, const Url& link) {
  // A link without a host gets the empty route, which matches none of the names below and falls
  // through to the switch route.
  const std::string route = link.host().value_or("");
  const std::string_view query = query_of(link);
  if (route == "update") return UpdateRoute{};
  if (route == "chime") {
    ChimeKind kind = ChimeKind::confirm;
    // Every `on` pair is checked rather than only the first, so on=0&on=1 still gives the begin
    // chime; any other value keeps confirm.
    for (const auto& [key, value] : parse_form_urlencoded(query))
      if (key == "on" && value == "1") kind = ChimeKind::begin;
    return ChimeRoute{kind};
  }
  if (route == "record") {
    // The `meeting` key is required but its value may be empty: ?meeting= gives a RecordRoute with
    // an empty id.
    auto meeting = form_value(query, "meeting");
    if (!meeting) return CancelNavigation{};
    return RecordRoute{std::move(*meeting)};
  }
  if (route == "lend") return LendRoute{};
  // This route never cancels; an absent bot or name becomes an empty string.
  if (route == "lend-screen")
    return LendScreenRoute{query_param(link, "bot"), query_param(link, "name")};
  if (route == "onboarded") return OnboardedRoute{};
  if (route == "open") return open_route(link);
  if (route == "signin") return SigninRoute{};
  if (route == "workspaces") return workspaces_route(context, link);
  if (route == "move") {
    // A move is decided only in a window whose saved server is this computer, and only with a
    // `workspace` pair.
    if (!context.is_this_computer) return CancelNavigation{};
    auto workspace = query_workspace(link);
    if (!workspace) return CancelNavigation{};
    return MoveRoute{std::move(*workspace)};
  }
  if (route == "bring-in") {
    if (!context.is_cloud) return CancelNavigation{};
    // The presence of any `cancel` key sets the flag, whatever its value.
    return BringInRoute{query_has_cancel(link)};
  }
  // Any other route, or none: a switch to another place.
  auto to = form_value(query, "to");
  // The switch needs a `to` pair; the workspace is optional and rides along unchecked.
  if (!to) return CancelNavigation{};
  return SwitchRoute{std::move(*to), query_workspace(link)};
}

}  // namespace

NavigationContext make_navigation_context(std::string server, const Url& main_url,
                                          const std::optional<std::string>& saved_server) {
  NavigationContext context;
  // An exact text comparison: an address that differs from CLOUD_URL in any character, such as a
  // trailing slash, is not treated as the cloud.
  context.is_cloud = server == CLOUD_URL;
  context.server = std::move(server);
  std::string origin = main_url.origin();
  // An opaque origin serializes as "null"; leaving main_origin unset means that no address can be
  // taken as the window's own.
  if (origin != "null") context.main_origin = std::move(origin);
  // This uses the saved setting rather than the current server text passed in.
  context.is_this_computer = saved_server == THIS_COMPUTER_PLACE;
  return context;
}

NavigationDecision route_navigation(const NavigationContext& context, const Url& address,
                                    bool is_main_frame) {
  const std::string& scheme = address.scheme();
  if (scheme == ACTION_LINK_SCHEME) {
    // Only the web app itself may ask for work; a frame it embeds may not.
    if (!is_main_frame) return CancelNavigation{};
    return route_action_link(context, address);
  }
  // The same-origin check comes before the scheme checks, so the window's own http(s) pages load
  // in place instead of going to the browser.
  if (context.main_origin && address.origin() == *context.main_origin) return AllowNavigation{};
  if (scheme == "about" || scheme == "blob" || scheme == "data") return AllowNavigation{};
  // Identity providers stay in the window only over https; the same host over http goes to the
  // browser.
  if (scheme == "https" && address.host() && is_identity_provider_host(*address.host()))
    return AllowNavigation{};
  if (scheme == "http" || scheme == "https" || scheme == "mailto")
    return OpenInBrowser{address.href()};
  // Any other scheme, for example file, is cancelled in every frame.
  return CancelNavigation{};
}

NavigationDecision route_navigation(const NavigationContext& context, std::string_view address,
                                    bool is_main_frame) {
  auto parsed = Url::parse(address);
  if (!parsed) return CancelNavigation{};
  return route_navigation(context, *parsed, is_main_frame);
}

std::string query_param(const Url& address, std::string_view key) {
  return form_value(query_of(address), key).value_or("");
}

std::optional<std::string> query_list(const Url& address) {
  return form_value(query_of(address), "list");
}

std::optional<std::string> query_workspace(const Url& address) {
  return form_value(query_of(address), "workspace");
}

// Unlike the value readers, this needs only the key: ?cancel with no value counts.
bool query_has_cancel(const Url& address) {
  for (const auto& pair : parse_form_urlencoded(query_of(address)))
    if (pair.first == "cancel") return true;
  return false;
}

// Any alternative not named here, AllowNavigation included, counts as needing the main frame.
bool needs_main_frame(const NavigationDecision& decision) {
  return !(std::holds_alternative<CancelNavigation>(decision) ||
           std::holds_alternative<ChimeRoute>(decision) ||
           std::holds_alternative<OnboardedRoute>(decision) ||
           std::holds_alternative<WorkspacesRoute>(decision));
}

}  // namespace norv
