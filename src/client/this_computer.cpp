#include "client/this_computer.h"

#include "agent/find_bun.h"
#include "base/app_paths.h"
#include "base/environment.h"
#include "base/log.h"
#include "base/url.h"
#include "client/app.h"
#include "client/app_windows.h"
#include "client/page_events.h"
#include "client/startup.h"
#include "manifest/identity.h"
#include "server/probe_server.h"
#include "shell/cookies.h"
#include "shell/main_thread.h"
#include "shell/windows.h"

#ifndef NORV_SOURCE_SERVER_DIR
#define NORV_SOURCE_SERVER_DIR ""
#endif

namespace norv {

namespace fs = std::filesystem;

LocalHooks client_local_hooks() {
  LocalHooks hooks;
  hooks.folders.env_server_dir = env_text("NORV_SERVER_DIR");
  hooks.folders.resource_dir = RESOURCE_DIR;
  if (std::string_view source = NORV_SOURCE_SERVER_DIR; !source.empty())
    hooks.folders.source_server_dir = fs::path(source);
  hooks.runtime_dir = RUNTIME_DIR;
  hooks.data_dir = []() -> Result<fs::path> {
    if (auto data = app_data_dir(APP_IDENTIFIER)) return *data;
    return error("Norv couldn't find its data folder.");
  };
  hooks.find_bun = [] { return find_bun(RESOURCE_DIR); };
  hooks.tool_path = [] { return tool_path(); };
  hooks.version = std::string(APP_VERSION);
  hooks.probe_server = [](const std::string& address) {
    return probe_server(*app().server, address);
  };
  hooks.set_server_url = [](const std::string& url) { app().server->url.set(url); };
  hooks.restart_main_window = [] {
    restart_main_window();
    return Status{};
  };
  hooks.places = &app().server->places;
  return hooks;
}

MovingHooks client_moving_hooks() {
  MovingHooks hooks;
  hooks.cloud_url = std::string(CLOUD_URL);
  hooks.move_file_path = []() -> std::optional<fs::path> {
    auto folder = app_config_dir(APP_IDENTIFIER);
    if (!folder) return std::nullopt;
    return *folder / "move.json";
  };
  hooks.webview_cookie_header = [](const std::string& address) -> Result<std::string> {
    auto url = Url::parse(address);
    if (!url) return error(url.error());
    auto cookies = web_view_cookies(url->href());
    if (!cookies) return error(cookies.error());
    return cookie_header_text(*cookies);
  };
  hooks.dispatch_page_event = dispatch_page_event;
  hooks.start_this_computer = switch_to_place;
  return hooks;
}

Status switch_to_place(const std::string& place) {
  if (place != THIS_COMPUTER_PLACE)
    return start_this_computer(app().local, place, client_local_hooks());
  // The new main window's web process starts while Bun does its part (unless the connect
  // page has it started already); after a failed start it stays only with the connect
  // page, and ends with it.
  post_main([] { prepare_window_view("main", "127.0.0.1"); });
  Status started = start_this_computer(app().local, place, client_local_hooks());
  if (!started) {
    post_main([] {
      if (find_window("connect"))
        prepare_window_view("main", "", "connect");
      else
        drop_prepared_view("main");
    });
  }
  return started;
}

Status use_this_computer() {
  if (auto launched = app().local.launch.join(app().server->places.count())) return *launched;
  return switch_to_place(std::string(THIS_COMPUTER_PLACE));
}

void begin_launch() { app().local.launch.begin(app().server->places.count()); }

void launch_this_computer() {
  Status started = switch_to_place(std::string(THIS_COMPUTER_PLACE));
  app().local.launch.finish(started);
  if (!started) {
    log_line("this computer", started.error());
    post_main(open_connect_window);
  }
}

void run_switch_route(const std::string& to) {
  if (Status switched = switch_to_place(to); !switched) {
    log_line("switch", switched.error());
    dispatch_page_event("norv-desktop-error", switched.error());
  }
}

}  // namespace norv
