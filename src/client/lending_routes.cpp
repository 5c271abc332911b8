/*
 * Starts the folder and screen lending flows on spawned tasks, each reporting its outcome to the
 * page as an event, and supplies the blocking folder picker that folder lending uses.
 */
#include "client/lending_routes.h"

#include "agent/agent_file.h"
#include "agent/lending_commands.h"
#include "base/app_paths.h"
#include "client/app.h"
#include "client/app_windows.h"
#include "client/page_events.h"
#include "screen/screen_commands.h"
#include "shell/dialogs.h"
#include "shell/main_thread.h"

namespace norv {

Result<std::optional<std::string>> pick_folder_from_task(const std::string& title) {
  return choose_folder_from_task(title, home_dir().string());
}

void start_lend_folder() {
  spawn_task("lend", [] {
    Json detail = lend_folder(app_lending(), pick_folder_from_task);
    dispatch_page_event("norv-desktop-lent", detail);
  });
}

void start_lend_screen(const std::string& bot, const std::string& name) {
  // bot and name are copied into the task, which runs after this function has returned.
  spawn_task("lend screen", [bot, name] {
    Json detail = lend_screen(app_lending(), app().screen, bot, name, ask_with_buttons_from_task,
                              [] { post_main(open_lend_window); });
    dispatch_page_event("norv-desktop-screen", detail);
  });
}

}  // namespace norv
