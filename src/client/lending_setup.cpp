#include "client/lending_setup.h"

#include <glib.h>

#include "agent/agent_file.h"
#include "agent/agent_process.h"
#include "base/app_paths.h"
#include "base/log.h"
#include "client/app.h"
#include "client/app_windows.h"
#include "client/refresh_tray.h"
#include "manifest/identity.h"
#include "screen/screen_lending.h"
#include "shell/main_thread.h"
#include "shell/windows.h"

namespace norv {
namespace {

// How long a burst of agent lines is gathered before the lend window and the tray hear
// of it: a flood of output costs the main thread at most ten refreshes a second.
constexpr guint LINE_REFRESH_DELAY_MS = 100;

void emit_agent_log(const Json& payload) {
  post_main([payload] { emit_to_window("lend", "agent-log", payload); });
}

void post_main_after_delay(std::function<void()> job) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, LINE_REFRESH_DELAY_MS,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

void connect_lending(const std::optional<std::filesystem::path>& resource_dir,
                     const std::optional<std::filesystem::path>& runtime_dir) {
  AgentHooks& agent = app().agent.hooks;
  agent.refresh_tray = refresh_tray;
  agent.emit_agent_log = emit_agent_log;
  agent.on_screen_state = [](const std::string& text) { on_screen_state(app().screen, text); };
  agent.post_main_after_delay = post_main_after_delay;
  agent.resource_dir = resource_dir;
  agent.runtime_dir = runtime_dir;
  if (auto data = app_data_dir(APP_IDENTIFIER)) agent.record_file = *data / "agent.pid";

  ScreenHooks& screen = app().screen.hooks;
  screen.update_pill = [](const std::optional<Json>& payload) {
    update_pill(SCREEN_PILL_LABEL, SCREEN_PILL_TITLE, payload);
  };
  screen.refresh_tray = refresh_tray;
  screen.emit_agent_log = emit_agent_log;

  app().update_hooks.stop_agent = [] { stop_agent(app().agent); };
}

void start_lending_at_startup() {
  end_leftover_agent(app().agent);  // also when this computer is no longer paired
  if (!read_agent_file().token) return;
  if (Status started = start_agent(app().agent); !started) log_line("lending", started.error());
}

}  // namespace norv
