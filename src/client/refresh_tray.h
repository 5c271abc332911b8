// Recounts what the tray shows and applies what changed. Any thread; does nothing before
// the tray is built.
#pragma once

namespace norv {

void refresh_tray();
// Makes the screen item's check mark equal to the agent file's screen switch.
void sync_screen_check();

}  // namespace norv
