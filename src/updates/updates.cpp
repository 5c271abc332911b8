/*
 * Ties the updater to the shared Updates state and to the client's hooks. On the task thread,
 * check_for_updates repeats run_update_cycle. Each cycle checks the manifest, skips a version
 * already pending, downloads and verifies the package, stores it under the mutex and then tells
 * the tray, the web app and the notifications. On the main thread, install_pending_update takes
 * the pending update out, stops the agent and local server, installs and restarts. The mutex is
 * held only for comparisons and stores; network and disk work happen outside it.
 */
#include "updates/updates.h"

#include <thread>

#include "base/json.h"
#include "base/log.h"
#include "manifest/page_event_script.h"

namespace norv {

std::optional<std::string> pending_update_version(Updates* updates) {
  if (!updates) return std::nullopt;
  std::lock_guard lock(updates->mutex);
  if (!updates->pending) return std::nullopt;
  return updates->pending->release.version;
}

std::string update_status_script(std::string_view version) {
  // The version is encoded as a JSON string literal, so quotes or backslashes in it can't break
  // the script.
  std::string v = to_compact_json(Json(std::string(version)));
  // The property is set only when window.__NORV_DESKTOP__ exists; the page event script follows
  // either way.
  return "window.__NORV_DESKTOP__ && (window.__NORV_DESKTOP__.update = " + v + "); " +
         page_event_script("norv-desktop-update", Json(std::string(version))) + ";";
}

void publish_update_status(Updates* updates, const UpdateHooks& hooks) {
  auto version = pending_update_version(updates);
  if (!version || !hooks.evaluate_in_main_window) return;
  hooks.evaluate_in_main_window(update_status_script(*version));
}

void run_update_cycle(Updates& updates, const UpdateHooks& hooks, const UpdaterSettings& settings,
                      std::string_view running_version) {
  auto checked = check_for_release(settings, running_version);
  if (!checked) {
    log_line("updates", checked.error());
    return;
  }
  if (!*checked) return;
  UpdateRelease release = std::move(**checked);

  {
    std::lock_guard lock(updates.mutex);
    // This skips downloading the same version again every interval. A newer, different version is
    // downloaded and then replaces the pending one.
    if (updates.pending && updates.pending->release.version == release.version) return;
  }

  auto bytes = download_release(settings, release);
  if (!bytes) {
    log_line("updates", bytes.error());
    return;
  }

  // The version is copied before the release is moved into the state.
  std::string version = release.version;
  {
    std::lock_guard lock(updates.mutex);
    // Any earlier pending update is replaced.
    updates.pending = PendingUpdate{std::move(release), std::move(*bytes)};
  }

  if (hooks.set_tray_update_item) hooks.set_tray_update_item(version);
  // The version is read back from the state, so the web app is told whatever is pending at that
  // moment.
  publish_update_status(&updates, hooks);
  if (hooks.show_notification) {
    hooks.show_notification("Norv " + version + " is ready",
                            "Restart Norv to update. Pick \"Restart to update\" from its icon "
                            "in the tray.");
  }
}

void check_for_updates(Updates& updates, UpdateHooks hooks, UpdaterSettings settings,
                       std::string running_version, UpdateSchedule schedule) {
  // The default sleeper blocks this thread; a schedule may supply its own.
  auto sleep = schedule.sleep ? schedule.sleep
                              : [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
  sleep(schedule.first_delay);
  while (true) {
    run_update_cycle(updates, hooks, settings, running_version);
    // The interval counts from the end of a cycle, so slow downloads push later checks back.
    sleep(schedule.interval);
  }
}

void install_pending_update(Updates& updates, const UpdateHooks& hooks,
                            const std::filesystem::path& program) {
  std::optional<PendingUpdate> pending;
  {
    std::lock_guard lock(updates.mutex);
    // The swap empties the state, so a second call finds nothing to install.
    pending.swap(updates.pending);
  }
  if (!pending) return;

  if (hooks.stop_agent) hooks.stop_agent();
  if (hooks.stop_this_computer) hooks.stop_this_computer();
  if (auto installed = install_release(pending->bytes, program); !installed) {
    log_line("updates", "install " + pending->release.version + ": " + installed.error());
  }
  // The restart follows even a failed install. The atomic write leaves the old program file in
  // place, so the old version starts again.
  if (hooks.restart) hooks.restart(program);
}

}  // namespace norv
