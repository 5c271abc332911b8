/*
 * Carries out a NavigationDecision. perform_navigation returns true only for AllowNavigation. For
 * every other alternative it runs that alternative's effect: it starts work through the optional
 * RouteHooks, plays a chime inline, or edits the saved config. The set_* helpers are the edits
 * passed to edit_config, and each returns whether it changed the settings.
 */
#include "client/route_effects.h"

#include <type_traits>

#include "client/chime.h"
#include "client/cloud_workspaces.h"
#include "manifest/identity.h"

namespace norv {

bool set_onboarded(Config& settings) {
  // A repeat mark finds the flag already set and reports no change.
  if (settings.onboarded) return false;
  settings.onboarded = true;
  return true;
}

bool set_cloud_workspaces(Config& settings, const std::vector<CloudWorkspace>& list) {
  // An equal list, as judged by cloud_workspaces_differ, reports no change and leaves the stored
  // list alone.
  if (!cloud_workspaces_differ(settings.cloud_workspaces, list)) return false;
  settings.cloud_workspaces = list;
  return true;
}

bool set_workspace_to_open(Config& settings, const SwitchRoute& route) {
  // Only a switch to exactly CLOUD_URL with a workspace already in the saved list is remembered.
  // For example, workspace=a with a saved slug a sets open_workspace to a, and a second identical
  // switch returns false.
  if (!route.workspace || route.to != CLOUD_URL) return false;
  if (!has_workspace_slug(settings.cloud_workspaces, *route.workspace)) return false;
  if (settings.open_workspace == route.workspace) return false;
  settings.open_workspace = route.workspace;
  return true;
}

Status mark_onboarded() { return edit_config(set_onboarded); }

Status store_cloud_workspaces(const std::vector<CloudWorkspace>& list) {
  return edit_config([&](Config& settings) { return set_cloud_workspaces(settings, list); });
}

Status remember_workspace_to_open(const SwitchRoute& route) {
  return edit_config([&](Config& settings) { return set_workspace_to_open(settings, route); });
}

bool is_place_id(const Json& places, std::string_view to) {
  // A places value that is not an array, or entries without a string id, never match.
  if (!places.is_array()) return false;
  for (const Json& place : places) {
    if (std::optional<std::string> id = string_member(place, "id"); id && *id == to) return true;
  }
  return false;
}

namespace {

// Starts a route's work; an unset hook (as in tests) starts nothing.
template <class... Args>
void start(const std::function<void(Args...)>& work, const std::remove_cvref_t<Args>&... args) {
  if (work) work(args...);
}

}  // namespace

bool perform_navigation(const NavigationDecision& decision, const NavigationContext& context,
                        const RouteHooks& hooks) {
  return std::visit(
      [&](const auto& d) -> bool {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, AllowNavigation>) {
          return true;
        } else if constexpr (std::is_same_v<D, CancelNavigation>) {
        } else if constexpr (std::is_same_v<D, OpenInBrowser>) {
          start(hooks.open_in_browser, d.address);
        } else if constexpr (std::is_same_v<D, UpdateRoute>) {
          start(hooks.install_update);
        } else if constexpr (std::is_same_v<D, ChimeRoute>) {
          play_chime(d.kind);
        } else if constexpr (std::is_same_v<D, RecordRoute>) {
          start(hooks.start_recording, d.meeting);
        } else if constexpr (std::is_same_v<D, LendRoute>) {
          start(hooks.lend_folder);
        } else if constexpr (std::is_same_v<D, LendScreenRoute>) {
          start(hooks.lend_screen, d.bot, d.name);
        } else if constexpr (std::is_same_v<D, OnboardedRoute>) {
          (void)mark_onboarded();
        } else if constexpr (std::is_same_v<D, SigninRoute>) {
          start(hooks.start_browser_signin);
        } else if constexpr (std::is_same_v<D, WorkspacesRoute>) {
          (void)store_cloud_workspaces(d.list);
        } else if constexpr (std::is_same_v<D, MoveRoute>) {
          // The slug is checked against freshly loaded settings, not against the settings the
          // window was created with.
          auto slug = known_cloud_workspace(d.workspace, context.is_this_computer, load_config());
          if (slug) start(hooks.move_to_cloud, context.server, *slug);
        } else if constexpr (std::is_same_v<D, BringInRoute>) {
          // Both the window's cloud flag and the saved `moving` flag must hold; without `moving`
          // the link does nothing.
          if (context.is_cloud && load_config().moving) {
            if (d.cancel)
              start(hooks.finish_moving);
            else
              start(hooks.bring_in);
          }
        } else if constexpr (std::is_same_v<D, SwitchRoute>) {
          (void)remember_workspace_to_open(d);
          // The workspace is remembered even when `to` names no place. Without a places_json hook,
          // no switch starts.
          if (hooks.places_json && is_place_id(hooks.places_json(load_config()), d.to))
            start(hooks.switch_place, d.to);
        } else {
          // The condition depends on D, so it fails to compile only when an unhandled alternative
          // instantiates this branch.
          static_assert(!sizeof(D), "every decision is handled");
        }
        // Every alternative except AllowNavigation ends here, so the caller cancels the
        // navigation.
        return false;
      },
      decision);
}

}  // namespace norv
