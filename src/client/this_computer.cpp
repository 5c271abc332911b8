#include "client/this_computer.h"

#include "base/log.h"
#include "base/url.h"
#include "client/app.h"
#include "client/app_windows.h"
#include "client/area_hooks.h"
#include "client/page_events.h"
#include "config/config.h"
#include "local/server_env.h"
#include "net/loopback_gate.h"
#include "shell/loopback_block.h"
#include "shell/main_thread.h"
#include "shell/windows.h"

namespace norv {

namespace {

bool on_origin(const std::string& address, const std::string& origin) {
  auto url = Url::parse(address);
  return url && url->origin() == origin;
}

// Every window showing a page of the stopped server goes, and every pop-up its pages
// opened, wherever it is now: its way back leads to the port that another may now hold.
// When the main window showed it, the connect window opens in its place and says why.
void leave_stopped_server(const std::string& server_url, bool was_current) {
  auto server = Url::parse(server_url);
  if (!server) return;
  const std::string origin = server->origin();
  for (const WindowAddress& window : window_addresses()) {
    bool from_server = on_origin(window.address, origin);
    for (const std::string& opener : window.opened_from)
      from_server = from_server || on_origin(opener, origin);
    if (from_server) destroy_window(window.label);
  }
  if (was_current) open_connect_window();
}

}  // namespace

void guard_this_computer_connections() {
  set_loopback_gate([](const ConnectionEnds& connection) {
    return check_this_computer_connection(app().local, connection);
  });
}

void keep_web_views_off_stopped_servers() {
  set_blocked_loopback_ports(unserved_guarded_ports(app().local));
  keep_web_views_to_own_ports();
}

void keep_web_views_to_own_ports() {
  set_own_loopback_ports(own_page_ports(app().local.guarded_ports.get(), app_current_server()));
}

void on_this_computer_stopped(uint16_t port) {
  const std::string url = local_server_url(port);
  // Nothing goes to that port any more: the live session and the requests see no server.
  // Under the place choices' lock, so a place chosen meanwhile is never said to be gone.
  bool was_current = false;
  app().server->places.lose([&]() -> std::optional<std::string> {
    was_current = app().server->url.with([&](std::optional<std::string>& current) {
      if (current != url) return false;
      current.reset();
      return true;
    });
    if (!was_current) return std::nullopt;
    return std::string(STOPPED_RUNNING_TEXT);
  });
  post_main([url, was_current] {
    keep_web_views_off_stopped_servers();
    leave_stopped_server(url, was_current);
  });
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
  // The connect window that opens for the failure says why, as after "Start Norv" there;
  // kept before the launch ends, so that no page asks in between and finds nothing.
  if (!started)
    app().server->places.failed_unless_chosen_since(app().local.launch.began_at(), started.error());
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
