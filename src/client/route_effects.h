// Carrying out a navigation decision: the routes' changes to desktop.json and the hand-off
// to the work that other areas start. Main thread (the navigation hook).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "client/navigation.h"
#include "config/config.h"

namespace norv {

// The routes' changes to a loaded record; each returns whether it changed anything.
bool set_onboarded(Config& settings);
bool set_cloud_workspaces(Config& settings, const std::vector<CloudWorkspace>& list);
// The switch route's first step: a `workspace` with `to` equal to the cloud URL is
// remembered for the next main window on the cloud, when the settings list its slug.
bool set_workspace_to_open(Config& settings, const SwitchRoute& route);

// Each of the above as one load-change-save cycle (edit_config). The routes drop a save
// error: the page's link has nothing to show it on, and the next change saves again.
Status mark_onboarded();
Status store_cloud_workspaces(const std::vector<CloudWorkspace>& list);
Status remember_workspace_to_open(const SwitchRoute& route);

// True when some place of a places list (a JSON array of objects) has `id` equal to `to`.
bool is_place_id(const Json& places, std::string_view to);

// The work that routes hand on. Each is called on the main thread and must return at
// once: the task routes start a task, install_update posts its job, finish_moving is
// the one that works inline. An unset one (as in tests) starts nothing: its route does
// nothing more.
struct RouteHooks {
  std::function<void()> install_update;  // posts the install of the waiting update
  std::function<void(const std::string& address)> open_in_browser;
  std::function<void(const std::string& meeting)> start_recording;
  std::function<void()> lend_folder;
  std::function<void(const std::string& bot, const std::string& name)> lend_screen;
  std::function<void()> start_browser_signin;  // does nothing without a current server
  std::function<void(const std::string& server, const std::string& slug)> move_to_cloud;
  std::function<void()> finish_moving;
  std::function<void()> bring_in;
  std::function<Json(const Config& settings)> places_json;
  std::function<void(const std::string& to)> switch_place;
};

// Performs `decision` for the window of `context`: settings changes inline, everything
// else through `hooks`. Returns true when the navigation is to go on.
bool perform_navigation(const NavigationDecision& decision, const NavigationContext& context,
                        const RouteHooks& hooks);

}  // namespace norv
