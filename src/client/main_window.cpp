/*
 * Opens the main window, or raises it if it exists, pointing it at the current server's address
 * and wiring its navigation, action links, pop-ups and load events to route handling. Without a
 * current server, or when this computer's port is not the client's own server, the connect window
 * opens instead. route_hooks supplies the work routes trigger, one set shared by the navigation
 * and action-link callbacks.
 */
#include "client/main_window.h"

#include "base/log.h"
#include "base/url.h"
#include "call/recording.h"
#include "client/app.h"
#include "client/app_windows.h"
#include "client/area_hooks.h"
#include "client/init_script.h"
#include "client/lending_routes.h"
#include "client/main_window_address.h"
#include "client/navigation.h"
#include "client/open_in_browser.h"
#include "client/popups.h"
#include "client/route_effects.h"
#include "client/this_computer.h"
#include "config/config.h"
#include "moving/moving.h"
#include "server/places.h"
#include "shell/main_thread.h"
#include "shell/windows.h"
#include "signin/browser_signin.h"
#include "updates/updater.h"

namespace norv {
namespace {

// What the routes start, every route's work; work that may block runs on a task or a
// thread of its own.
RouteHooks route_hooks() {
  RouteHooks hooks;
  // Installing is posted to the main thread rather than run inside the route's callback.
  hooks.install_update = [] {
    post_main(
        [] { install_pending_update(app().updates, app().update_hooks, running_program_path()); });
  };
  hooks.open_in_browser = open_in_browser;
  hooks.start_browser_signin = [] {
    start_browser_signin(app().signin, app_current_server(), client_signin_hooks());
  };
  hooks.places_json = places_json;
  hooks.start_recording = [](const std::string& meeting) {
    start_recording(app().call, *app().server, meeting);
  };
  hooks.lend_folder = start_lend_folder;
  hooks.lend_screen = start_lend_screen;
  // Switching, moving and bringing in run on spawned tasks, so the navigation callback returns
  // without waiting.
  hooks.switch_place = [](const std::string& to) {
    spawn_task("switch", [to] { run_switch_route(to); });
  };
  hooks.move_to_cloud = [](const std::string& server, const std::string& slug) {
    spawn_task("move", [server, slug] {
      move_to_cloud(app().moving, client_moving_hooks(), server, slug);
    });
  };
  hooks.bring_in = [] {
    spawn_task("bring in", [] { bring_in(app().moving, client_moving_hooks()); });
  };
  hooks.finish_moving = [] { finish_moving(client_moving_hooks().move_file_path()); };
  return hooks;
}

}  // namespace

void open_main_window() {
  // The current server may have changed since the web views were last told.
  keep_web_views_to_own_ports();
  if (find_window("main")) {
    show_window("main");
    return;
  }
  std::optional<std::string> server = app_current_server();
  Config settings = load_config();
  if (!server) {
    // While the start-up launch runs, the connect page shows that Norv is starting here.
    open_connect_window();
    return;
  }
  std::optional<std::string> address =
      main_window_address(*server, settings, app().local.key.get(),
                          [](uint16_t port) { return this_computer_serves(app().local, port); });
  if (!address) {
    // A missing local_port prints as port 0 in this line.
    log_line("this computer", "port " + std::to_string(settings.local_port.value_or(0)) +
                                  " isn't Norv's own server any more; the main window waits");
    open_connect_window();
    return;
  }
  auto url = Url::parse(*address);
  if (!url) return;
  NavigationContext context = make_navigation_context(*server, *url, settings.server);

  std::string init = main_init_script(places_json(settings), settings, context.is_cloud);
  // The slug is already in init; it is cleared from the settings before create_window, so even a
  // failed window creation uses it up.
  if (settings.open_workspace) {
    // The slug goes to exactly one main window.
    (void)edit_config([](Config& config) {
      bool had = config.open_workspace.has_value();
      config.open_workspace.reset();
      return had;
    });
  }

  WindowSpec spec;
  spec.label = "main";
  spec.title = "Norv";
  spec.uri = url->href();
  spec.width = 1280;
  spec.height = 820;
  spec.min_size = std::pair{720, 480};
  spec.center = true;
  spec.init_script = init + "\n" + window_open_script();
  // One shared RouteHooks serves both callbacks and lives as long as either of them.
  auto hooks = std::make_shared<RouteHooks>(route_hooks());
  spec.on_navigate = [context, hooks](const NavigationRequest& request) {
    return perform_navigation(route_navigation(context, request.uri, /*is_main_frame=*/true),
                              context, *hooks);
  };
  spec.on_action_link = [context, hooks](const std::string& uri, ActionFrame frame) {
    NavigationDecision decision = route_navigation(context, uri, frame != ActionFrame::sub);
    // When the frame is unknown and the decision needs the main frame, false leaves the link
    // unhandled rather than acting on what may be a sub-frame.
    if (frame == ActionFrame::unknown && needs_main_frame(decision)) return false;
    perform_navigation(decision, context, *hooks);
    return true;
  };
  spec.on_new_window = [main_origin = context.main_origin](WebKitWebView* opener,
                                                           const std::string& uri) {
    return handle_new_window(opener, uri, main_origin);
  };
  spec.on_load = [](LoadEvent event, const std::string&) {
    // Each finished load republishes the update status to the page.
    if (event == LoadEvent::finished) publish_update_status(&app().updates, app().update_hooks);
  };
  if (auto created = create_window(std::move(spec)); !created) {
    // A failure is only logged; no connect window opens in its place.
    log_line("main window", created.error());
  }
}

}  // namespace norv
