// What a click on a tray menu item does. Main thread.
#pragma once

#include <string>

namespace norv {

void on_tray_menu_event(const std::string& id);
// Builds the tray (menu, icon, entry) and registers its state. Main thread, once.
void build_tray();

}  // namespace norv
