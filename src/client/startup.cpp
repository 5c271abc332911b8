/*
 * Runs the client's one-time start-up and its close and second-launch hooks. setup_app resolves
 * the folders and applies a NORV_SERVER override. It then creates the Server and builds the tray.
 * Next it opens the main window, either directly or through this computer's launch, and starts the
 * background tasks. The close hook hides the main window instead of closing it.
 */
#include "client/startup.h"

#include "agent/agent_file.h"
#include "agent/agent_process.h"
#include "base/app_paths.h"
#include "base/environment.h"
#include "base/log.h"
#include "base/start_folder.h"
#include "client/app.h"
#include "client/area_hooks.h"
#include "client/leftover_temporaries.h"
#include "client/main_window.h"
#include "client/this_computer.h"
#include "client/tray_events.h"
#include "config/config.h"
#include "local/server_env.h"
#include "manifest/identity.h"
#include "net/http_client.h"
#include "server/live_session.h"
#include "server/server_address.h"
#include "shell/main_thread.h"
#include "shell/notifications.h"
#include "shell/windows.h"
#include "updates/updater.h"

namespace norv {
namespace {

// The folder of the running program: resources ship beside it.
std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  // Linux-specific: finds the running executable through /proc; any error leaves the resource
  // folder unset.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

// Starts the agent when the agent file holds a token; a failure is logged.
void start_lending_at_startup() {
  end_leftover_agent(app().agent);  // also when this computer is no longer paired
  if (!read_agent_file().token) return;
  if (Status started = start_agent(app().agent); !started) log_line("lending", started.error());
}

}  // namespace

std::optional<std::filesystem::path> RESOURCE_DIR;
std::optional<std::filesystem::path> RUNTIME_DIR;

std::optional<std::string> setup_app() {
  (void)start_folder();  // relative NORV_AGENT_ENTRY and BUN_PATH are taken against it
  // A folder set before this call is kept; only an unset one is filled in.
  if (!RESOURCE_DIR) RESOURCE_DIR = executable_dir();
  if (auto data = app_data_dir(APP_IDENTIFIER); data && !RUNTIME_DIR)
    RUNTIME_DIR = this_computer_dir(*data) / "runtime";
  spawn_task("leftovers", remove_leftover_temporaries);

  std::optional<std::string> saved = load_config().server;
  // A NORV_SERVER value that normalizes is saved to desktop.json and used at once; one that does
  // not is ignored, and the saved server stays.
  if (std::optional<std::string> override_text = env_text("NORV_SERVER")) {
    if (auto normalized = normalize_server_address(*override_text)) {
      (void)edit_config([&](Config& config) {
        config.server = *normalized;
        return true;
      });
      saved = *normalized;
    }
  }
  bool this_computer = saved == THIS_COMPUTER_PLACE;

  auto client = HttpClient::create();
  if (!client) return "Norv couldn't make its HTTP client: " + client.error();
  // On this computer the Server gets no address here; otherwise it gets the saved one, which may
  // also be none.
  app().server = new Server(*client, this_computer ? std::nullopt : saved, server_hooks());
  guard_this_computer_connections();
  keep_web_views_to_own_ports();  // the rule of loads compiles while the first window is made

  fill_app_hooks();
  build_tray();
  if (this_computer) {
    // begin_launch runs on the main thread before the task is spawned, so a use_this_computer call
    // made meanwhile can already join the launch.
    begin_launch();
    spawn_task("this computer", launch_this_computer);  // the main window opens once it answers
  } else {
    open_main_window();
  }
  spawn_task("server", [] { run_server_connection(*app().server); });
  spawn_task("updates", [] {
    check_for_updates(app().updates, app().update_hooks, builtin_updater_settings(),
                      std::string(APP_VERSION));
  });
  start_lending_at_startup();
  return std::nullopt;
}

bool on_main_window_event(const std::string& label) {
  // A close request from any other window goes ahead.
  if (label != "main") return true;
  hide_window("main");
  bool tell = false;
  (void)edit_config([&](Config& config) {
    if (config.told_tray) return false;
    config.told_tray = true;
    tell = true;
    return true;
  });
  if (tell) {
    show_notification(
        "Norv is still running",
        "So it can tell you when a bot needs you. Open it again from its icon in the tray.");
  }
  return false;
}

void on_second_instance() { open_main_window(); }

}  // namespace norv
