// The client's own windows (connect, lend, the two pills) and the jobs that background
// work posts to the main thread to open, navigate or close windows.
#pragma once

#include <gdk/gdk.h>

#include <optional>
#include <string>

#include "base/json.h"

namespace norv {

// Shows and focuses the window, or creates it on the page "{label}.html": not resizable,
// not minimisable, centred. Main thread.
void open_app_window(const std::string& label, const std::string& title, int width, int height);

// Creates, updates or hides a pill from any thread; none hides it. The payload is a
// PillPayload ({"paused": bool, "text": string}).
void update_pill(const std::string& label, const std::string& title, std::optional<Json> payload);
void show_pill(const std::string& label, const std::string& title,
               const std::optional<Json>& payload, const std::string& page);

// How a new pill finds the monitor it centres on (gdk_display_get_primary_monitor); a
// display can have none, and a test replaces the query to give none. Main thread.
using PrimaryMonitorQuery = GdkMonitor* (*)(GdkDisplay*);
void set_primary_monitor_query(PrimaryMonitorQuery query);

// The connect window ("Welcome to Norv"), whose choices all end in the main window: that
// window's web view is made ahead meanwhile. Main thread.
void open_connect_window();
// The lend window ("Lend this computer"). Main thread.
void open_lend_window();

// Main-thread jobs; post them with post_main.
void open_main_window_job();
void open_main_at_link_job(const std::string& link);
void open_main_at_url_job(const std::string& url);
void close_shell_windows_job();

// Closes the main and connect windows and opens the main window again once the old one
// is gone (a new server gets a fresh window and init script). Any thread.
void restart_main_window();

}  // namespace norv
