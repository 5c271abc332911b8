// A private X server (1920 x 1080) and session bus for the GTK tests of one process, from
// the same rig as the e2e tests (tests/fixtures/private_desktop.py): started once, shared by
// every suite, and ended with the process, so nothing touches the machine's own display or
// bus.
#pragma once

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "child_process.h"
#include "temporary_settings.h"
#include "test_paths.h"

namespace norv::testing {

// Points DISPLAY and the session bus at the private ones and initialises GTK on them.
// False when Xvfb, the bus or GTK did not start (20 s limit).
inline bool use_private_desktop() {
  static const bool ready = [] {
    // Kept for the whole process: the desktop ends when its stdin closes at exit.
    static ChildProcess* rig =
        new ChildProcess({"/usr/bin/python3", fixtures_dir() + "/private_desktop.py"});
    std::string display, bus;
    for (int i = 0; i < 2; ++i) {
      std::string line = rig->read_line(std::chrono::seconds(20));
      if (line.starts_with("DISPLAY=")) display = line.substr(8);
      if (line.starts_with("DBUS_SESSION_BUS_ADDRESS=")) bus = line.substr(25);
    }
    if (display.empty() || bus.empty()) return false;
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    // No accessibility bus: its daemons would outlive the test holding CTest's output pipe.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    return static_cast<bool>(gtk_init_check(nullptr, nullptr));
  }();
  return ready;
}

// The private desktop for tests of web views, which keep their data in the application's
// folders: those live in temporary folders for the whole process (WebKit's own processes
// may write there until it ends).
inline bool use_private_desktop_for_web_views() {
  static auto* settings = new TemporarySettings();
  (void)settings;
  return use_private_desktop();
}

}  // namespace norv::testing
