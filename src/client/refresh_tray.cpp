/*
 * Brings the tray up to date from the agent file and the app state. Both entry points return early
 * while app().tray is still null.
 */
#include "client/refresh_tray.h"

#include "agent/agent_file.h"
#include "agent/lending_summary.h"
#include "call/call_pill.h"
#include "client/app.h"
#include "screen/screen_pill.h"
#include "tray/tray_refresh.h"

namespace norv {

void sync_screen_check() {
  TrayState* tray = app().tray.load();
  if (!tray) return;
  post_tray_screen_check(tray->host, read_agent_file().screen.on);
}

void refresh_tray() {
  TrayState* tray = app().tray.load();
  if (!tray) return;
  AgentFile agent = read_agent_file();
  TrayShown now;
  // When there is no current server, the needs count is zero; otherwise it is counted inside
  // threads.with.
  now.needs =
      app().server
          ? app().server->threads.with([](const auto& threads) { return count_needs_you(threads); })
          : 0;
  now.summary = agent_summary(agent, app().agent);
  now.activity =
      tray_activity(call_pill_text(app().call.started(), std::chrono::steady_clock::now()),
                    screen_pill_text(app().screen.get()));
  // The screen check mark is posted on every refresh, apart from the cached state that
  // refresh_tray_host compares with `now`.
  post_tray_screen_check(tray->host, agent.screen.on);
  refresh_tray_host(tray->host, tray->cache, now);
}

}  // namespace norv
