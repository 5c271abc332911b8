/*
 * Wires the client's areas together by filling each area's hook struct with lambdas that reach the
 * shared App, post jobs to the main thread or start tasks. fill_app_hooks writes into App's own
 * states. Several hooks dereference app().server when called, and client_local_hooks does so while
 * it is being built, so setup_app must have made the Server first. The other builders return their
 * structs by value for the caller to hand on.
 */
#include "client/area_hooks.h"

#include <glib.h>

#include "agent/agent_process.h"
#include "base/app_paths.h"
#include "base/environment.h"
#include "base/log.h"
#include "base/url.h"
#include "call/recording.h"
#include "client/app.h"
#include "client/app_windows.h"
#include "client/main_window.h"
#include "client/navigation.h"
#include "client/open_in_browser.h"
#include "client/page_events.h"
#include "client/refresh_tray.h"
#include "client/startup.h"
#include "client/this_computer.h"
#include "manifest/command_access.h"
#include "manifest/identity.h"
#include "screen/screen_lending.h"
#include "server/probe_server.h"
#include "shell/cookies.h"
#include "shell/main_thread.h"
#include "shell/notifications.h"
#include "shell/windows.h"
#include "tray/tray_menu.h"
#include "updates/restart.h"

#ifndef NORV_SOURCE_SERVER_DIR
// With this empty default, client_local_hooks leaves the source server folder unset.
#define NORV_SOURCE_SERVER_DIR ""
#endif

namespace norv {

namespace fs = std::filesystem;

namespace {

// How long a burst of agent lines is gathered before the lend window and the tray hear
// of it: a flood of output costs the main thread at most ten refreshes a second.
constexpr guint LINE_REFRESH_DELAY_MS = 100;

void emit_agent_log(const Json& payload) {
  // The payload is captured by value, so the posted job holds its own copy until the main loop
  // runs it.
  post_main([payload] { emit_to_window("lend", "agent-log", payload); });
}

void post_main_after_delay(std::function<void()> job) {
  // The job moves to the heap for the C callback. It runs once and returns G_SOURCE_REMOVE, and
  // GLib then calls the destroy notify, which deletes it.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, LINE_REFRESH_DELAY_MS,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void fill_update_hooks() {
  UpdateHooks& hooks = app().update_hooks;
  hooks.set_tray_update_item = [](const std::string& version) {
    // The tray pointer stays null until setup_app has built the tray, so an update found before
    // then sets no menu item.
    if (TrayState* tray = app().tray.load())
      post_tray_update_item(tray->host, update_item_label(version, APP_VERSION));
  };
  hooks.evaluate_in_main_window = [](const std::string& script) {
    post_main([script] { eval_in_window("main", script); });
  };
  hooks.show_notification = show_notification;
  hooks.stop_agent = [] { stop_agent(app().agent); };
  hooks.stop_this_computer = [] {
    stop_this_computer(app().local);
    // Stopping runs on the caller's thread; only the web-view follow-up is posted to the main
    // thread.
    post_main(keep_web_views_off_stopped_servers);
  };
  hooks.restart = [](const std::filesystem::path& program) {
    if (Status restarted = restart_program(program, app().arguments); !restarted)
      log_line("updates", "restart: " + restarted.error());
  };
}

void fill_call_hooks() {
  CallHooks& hooks = app().call.hooks;
  hooks.update_call_pill = [](const std::optional<Json>& payload) {
    update_pill(CALL_PILL_LABEL, CALL_PILL_TITLE, payload);
  };
  hooks.refresh_tray = refresh_tray;
  hooks.show_notification = show_notification;
}

void fill_agent_hooks() {
  AgentHooks& hooks = app().agent.hooks;
  hooks.refresh_tray = refresh_tray;
  hooks.emit_agent_log = emit_agent_log;
  hooks.on_screen_state = [](const std::string& text) { on_screen_state(app().screen, text); };
  hooks.post_main_after_delay = post_main_after_delay;
  hooks.resource_dir = RESOURCE_DIR;
  hooks.runtime_dir = RUNTIME_DIR;
  // Without a data folder the record file path is not set.
  if (auto data = app_data_dir(APP_IDENTIFIER)) hooks.record_file = agent_record_path(*data);
}

// The copy of this computer's server holds the agent: lending that could not start
// without it starts now, beside the server's start.
void start_lending_awaiting_copy() {
  // The start runs on its own task, not on the thread that reported the copy ready.
  spawn_task("lending", [] {
    // No value means nothing was waiting to start, so only a start that was attempted and failed
    // is logged.
    if (std::optional<Status> started = start_agent_awaiting_entry(app().agent);
        started && !*started)
      log_line("lending", started->error());
  });
}

void fill_screen_hooks() {
  ScreenHooks& hooks = app().screen.hooks;
  hooks.update_pill = [](const std::optional<Json>& payload) {
    update_pill(SCREEN_PILL_LABEL, SCREEN_PILL_TITLE, payload);
  };
  hooks.refresh_tray = refresh_tray;
  hooks.emit_agent_log = emit_agent_log;
}

}  // namespace

ShellHooks shell_hooks_from(const AppContext& context) {
  ShellHooks hooks;
  hooks.identifier = std::string(APP_IDENTIFIER);
  hooks.product_name = std::string(PRODUCT_NAME);
  hooks.action_scheme = std::string(ACTION_LINK_SCHEME);
  hooks.local_file = [&context](std::string_view path) { return context.assets.get(path); };
  hooks.page_policy = [&context](std::string_view page) {
    return page_security_policy(context, page);
  };
  hooks.command_access = check_command_access;
  hooks.window_icon = context.window_icon;
  return hooks;
}

ServerHooks server_hooks() {
  ServerHooks hooks;
  hooks.main_window_cookies = [](const std::string& url, CookieScope scope) {
    return web_view_cookies("main", url, scope);
  };
  hooks.refresh_tray = refresh_tray;
  hooks.show_notification = show_notification;
  hooks.restart_main_window = [] {
    restart_main_window();
    // The restart is only posted, so this success means the restart was queued, not that the
    // window has reopened.
    return Status{};
  };
  hooks.open_main_window = [] {
    post_main(open_main_window_job);
    return Status{};
  };
  return hooks;
}

void fill_app_hooks() {
  fill_update_hooks();
  fill_call_hooks();
  fill_agent_hooks();
  fill_screen_hooks();
}

LocalHooks client_local_hooks() {
  LocalHooks hooks;
  hooks.folders.env_server_dir = env_text("NORV_SERVER_DIR");
  hooks.folders.resource_dir = RESOURCE_DIR;
  // An empty build-time folder leaves source_server_dir unset.
  if (std::string_view source = NORV_SOURCE_SERVER_DIR; !source.empty())
    hooks.folders.source_server_dir = fs::path(source);
  hooks.runtime_dir = RUNTIME_DIR;
  hooks.data_dir = []() -> Result<fs::path> {
    // The folder is looked up at every call, not once when the hooks are built.
    if (auto data = app_data_dir(APP_IDENTIFIER)) return *data;
    return error("Norv couldn't find its data folder.");
  };
  hooks.version = std::string(APP_VERSION);
  hooks.probe_server = [](const std::string& address) {
    return probe_server(*app().server, address);
  };
  hooks.set_server_url = [](const std::string& url) { app().server->url.set(url); };
  hooks.restart_main_window = [] {
    restart_main_window();
    return Status{};
  };
  // This pointer is taken when the hooks are built, so app().server must already exist here.
  hooks.places = &app().server->places;
  hooks.served_ports_changed = [] { post_main(keep_web_views_off_stopped_servers); };
  hooks.server_stopped = on_this_computer_stopped;
  hooks.installed_copy_ready = start_lending_awaiting_copy;
  return hooks;
}

MovingHooks client_moving_hooks() {
  MovingHooks hooks;
  hooks.cloud_url = std::string(CLOUD_URL);
  // Without a config folder there is no move file path.
  hooks.move_file_path = []() -> std::optional<fs::path> {
    auto folder = app_config_dir(APP_IDENTIFIER);
    if (!folder) return std::nullopt;
    return *folder / "move.json";
  };
  hooks.webview_cookie_header = [](const std::string& address) -> Result<std::string> {
    auto url = Url::parse(address);
    // A bad address or a cookie failure comes back as an error rather than as an empty header.
    if (!url) return error(url.error());
    auto cookies = web_view_cookies("main", url->href(), CookieScope::for_url);
    if (!cookies) return error(cookies.error());
    return cookie_header_text(*cookies);
  };
  hooks.dispatch_page_event = dispatch_page_event;
  hooks.start_this_computer = switch_to_place;
  return hooks;
}

SigninHooks client_signin_hooks() {
  SigninHooks hooks;
  hooks.open_in_browser = open_in_browser;
  hooks.current_server = app_current_server;
  hooks.hand_back = [](const std::string& base, const std::string& link) {
    // Checked again here, where the main window loads it: a code goes only to the server
    // it was asked for, and only while that server is still the current one.
    post_main([base, link] {
      if (is_current_signin_server(base, app_current_server())) open_main_at_link_job(link);
    });
  };
  return hooks;
}

}  // namespace norv
