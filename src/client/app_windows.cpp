/*
 * Opens, refreshes and closes the client's GTK windows on the main thread. show_pill creates a
 * hidden pill on first use, placed from the primary monitor's width and scale. It remembers each
 * pill's last payload in app().pill_words, so an unchanged payload is not sent again. update_pill
 * and restart_main_window may be called from any thread because they only post work to the main
 * loop.
 */
#include "client/app_windows.h"

#include "base/log.h"
#include "base/url.h"
#include "client/app.h"
#include "client/main_window.h"
#include "client/pill_position.h"
#include "shell/local_origin.h"
#include "shell/main_thread.h"
#include "shell/windows.h"

namespace norv {
namespace {

PrimaryMonitorQuery primary_monitor_query = gdk_display_get_primary_monitor;

std::optional<MonitorSize> primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? primary_monitor_query(display) : nullptr;
  if (!monitor) return std::nullopt;  // the pill then goes to its fixed x
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  int scale = gdk_monitor_get_scale_factor(monitor);
  // The width is in device pixels: a monitor 1920 wide at scale 2 gives 3840, and the scale 2.0
  // goes to pill_x alongside it.
  return MonitorSize{geometry.width * scale, static_cast<double>(scale)};
}

}  // namespace

void set_primary_monitor_query(PrimaryMonitorQuery query) { primary_monitor_query = query; }

void open_app_window(const std::string& label, const std::string& title, int width, int height) {
  if (find_window(label)) {
    show_window(label);
    return;
  }
  WindowSpec spec;
  spec.label = label;
  spec.title = title;
  spec.uri = local_page_url(label + ".html");
  spec.width = width;
  spec.height = height;
  spec.resizable = false;
  spec.minimizable = false;
  spec.center = true;
  spec.local_page = true;
  (void)create_window(std::move(spec));  // a failure leaves no window and no log line
}

void update_pill(const std::string& label, const std::string& title, std::optional<Json> payload) {
  post_main([label, title, payload = std::move(payload)] {
    show_pill(label, title, payload, "pill.html");
  });
}

void show_pill(const std::string& label, const std::string& title,
               const std::optional<Json>& payload, const std::string& page) {
  if (!find_window(label)) {
    // With no window and no payload there is nothing to hide, so nothing is created.
    if (!payload) return;
    WindowSpec spec;
    spec.label = label;
    spec.title = title;
    spec.uri = local_page_url(page);
    spec.width = PILL_WIDTH;
    spec.height = PILL_HEIGHT;
    spec.position = std::pair{pill_x(primary_monitor()), PILL_Y};
    spec.resizable = false;
    spec.decorated = false;
    spec.transparent = true;
    spec.always_on_top = true;
    spec.all_workspaces = true;
    spec.skip_taskbar = true;
    spec.focus_on_first_show = false;
    spec.visible = false;
    spec.local_page = true;
    if (auto created = create_window(std::move(spec)); !created) {
      log_line("pill", created.error());
      return;
    }
    // A new window has received no payload yet, so an entry left by an earlier window of this
    // label must not suppress its first emit.
    app().pill_words.erase(label);
  }
  if (!payload) {
    hide_window(label);
    return;
  }
  if (auto last = app().pill_words.find(label);
      last == app().pill_words.end() || last->second != *payload) {
    emit_to_window(label, "pill", *payload);
    app().pill_words[label] = *payload;
  }
  auto* w = find_window(label);
  // The window is created invisible, so it appears only once a payload has reached it, and it
  // reappears when a payload follows a hide.
  if (w && !gtk_widget_get_visible(GTK_WIDGET(w->window)))
    gtk_widget_show_all(GTK_WIDGET(w->window));
}

void open_connect_window() {
  open_app_window("connect", "Welcome to Norv", 820, 640);
  // Whatever the user chooses there ends in the main window: its web process starts now,
  // and ends with the connect window when no choice took it.
  prepare_window_view("main", "", "connect");
}

void open_lend_window() { open_app_window("lend", "Lend this computer", 480, 680); }

void open_main_window_job() { open_main_window(); }

void open_main_at_link_job(const std::string& link) {
  open_main_window();
  auto url = Url::parse(link);
  // A link that does not parse still leaves the main window opened, just not navigated.
  if (!url || !find_window("main")) return;
  navigate_window("main", url->href());
}

void open_main_at_url_job(const std::string& url) {
  open_main_window();
  if (find_window("main")) navigate_window("main", url);
}

void close_shell_windows_job() {
  destroy_window("main");
  close_window("connect");
}

namespace {

// Polled every 50 ms on the main thread, at most 40 times, until the old window is gone.
gboolean reopen_when_main_is_gone(gpointer polls) {
  // After 40 polls, about two seconds, it stops waiting and opens the main window anyway.
  if (window_exists("main") && ++*static_cast<int*>(polls) < 40) return G_SOURCE_CONTINUE;
  open_main_window();
  return G_SOURCE_REMOVE;
}

}  // namespace

void restart_main_window() {
  post_main([] {
    close_shell_windows_job();
    if (!window_exists("main")) {
      open_main_window();
      return;
    }
    // The poll counter lives on the heap, and the destroy notify frees it once the source is
    // removed.
    g_timeout_add_full(G_PRIORITY_DEFAULT, 50, reopen_when_main_is_gone, new int(0),
                       [](gpointer polls) { delete static_cast<int*>(polls); });
  });
}

}  // namespace norv
