/*
 * Handles the tray: builds its menu and state once, maps each clicked item to an action, and shuts
 * down. Only the first call to quit_norv starts the quit task. That task stops the recording,
 * waits for uploads, stops the agent and posts the exit to the main thread.
 */
#include "client/tray_events.h"

#include <thread>

#include "agent/agent_file.h"
#include "agent/agent_process.h"
#include "base/log.h"
#include "call/recording.h"
#include "client/app.h"
#include "client/app_windows.h"
#include "client/exit.h"
#include "client/main_window.h"
#include "client/refresh_tray.h"
#include "manifest/identity.h"
#include "screen/screen_lending.h"
#include "shell/main_thread.h"
#include "tray/tray_menu.h"
#include "updates/updater.h"

namespace norv {

void on_tray_menu_event(const std::string& id) {
  switch (tray_menu_action(id)) {
    case TrayMenuAction::open_main: open_main_window(); break;
    case TrayMenuAction::open_lend: open_lend_window(); break;
    case TrayMenuAction::open_connect: open_connect_window(); break;
    case TrayMenuAction::toggle_screen:
      // Flips screen lending against the state saved in the agent file. On failure the lend window
      // opens, and the check mark is synced either way.
      if (Status switched =
              set_screen_lending(app().agent, app().screen, !read_agent_file().screen.on);
          !switched) {
        log_line("screen", switched.error());
        open_lend_window();
      }
      sync_screen_check();
      break;
    case TrayMenuAction::stop_activity:
      // A running recording is stopped first; screen lending is stopped only when nothing is
      // recording.
      if (is_recording(app().call))
        stop_recording(app().call);
      else
        stop_screen_lending(app().agent, app().screen);
      break;
    case TrayMenuAction::install_update:
      install_pending_update(app().updates, app().update_hooks, running_program_path());
      break;
    case TrayMenuAction::quit: quit_norv(); break;
    case TrayMenuAction::none: break;
  }
}

void quit_after_upload() {
  stop_recording(app().call);
  wait_for_uploads(app().call,
                   [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
  stop_agent(app().agent);
  // The exit is posted because this body runs as a task, not on the main thread.
  post_main([] { request_exit(0); });
}

void quit_norv() {
  if (!app().quitting.exchange(true)) spawn_task("quit", quit_after_upload);
}

void build_tray() {
  auto entries =
      tray_menu_entries(read_agent_file().screen.on,
                        update_item_label(pending_update_version(&app().updates), APP_VERSION));
  auto* state = new TrayState();  // lives for the whole run
  state->host = build_tray_host(entries, on_tray_menu_event, tray_icon_folder());
  app().tray.store(state);
  refresh_tray();
}

}  // namespace norv
