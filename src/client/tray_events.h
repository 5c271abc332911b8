// What a click on a tray menu item does. Main thread.
#pragma once

#include <string>

namespace norv {

void on_tray_menu_event(const std::string& id);
// Builds the tray (menu, icon, entry) and registers its state. Main thread, once.
void build_tray();
// The tray's quit: stops the recording, waits a bounded time for its uploads, stops the
// agent, then exits with code 0. A task's body.
void quit_after_upload();
// Starts that quit once, whatever asks for it: "Quit Norv", SIGTERM, SIGINT, SIGHUP or the
// display going away. Later asks change nothing. Any thread.
void quit_norv();

}  // namespace norv
