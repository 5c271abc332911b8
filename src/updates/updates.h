// Self-update: the `Updates` state (the verified package that waits for a restart), the
// update task, telling the web app, and the install. What the
// updates do to windows, the tray, notifications and child processes goes through
// `UpdateHooks`, which the client fills.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/update_manifest.h"
#include "updates/updater.h"

namespace norv {

// The downloaded, verified update that waits for a restart.
struct PendingUpdate {
  UpdateRelease release;
  std::vector<uint8_t> bytes;
};

// Application state. Hold `mutex` only for a comparison, a copy or a store.
struct Updates {
  std::mutex mutex;
  std::optional<PendingUpdate> pending;
};

// The rest of the program as the updates see it. Any hook may be left empty; failures
// inside hooks are the hooks' own to ignore.
struct UpdateHooks {
  // Tells the tray that `version` waits for a restart. Any thread.
  std::function<void(const std::string& version)> set_tray_update_item;
  // Evaluates a script in the window "main" when it exists; nothing otherwise. Any thread.
  std::function<void(const std::string& script)> evaluate_in_main_window;
  std::function<void(const std::string& title, const std::string& body)> show_notification;
  // Main thread, called by the install before it replaces the program.
  std::function<void()> stop_agent;
  std::function<void()> stop_this_computer;
  // Ends this process and starts `program` again with the arguments this run was started
  // with (restart_program); it returns only when that failed.
  std::function<void(const std::filesystem::path& program)> restart;
};

// The pending release's version; none when nothing waits or `updates` is null (the state
// isn't registered).
std::optional<std::string> pending_update_version(Updates* updates);

// The script that hands `version` to the web app; the version is a JSON string literal.
std::string update_status_script(std::string_view version);

// Tells the web app in the main window about a pending update; nothing when none waits.
void publish_update_status(Updates* updates, const UpdateHooks& hooks);

// One check: steps from fetching the manifest to announcing a new pending update.
// Failures are logged with the area "updates" and leave the state as it was. Task thread.
void run_update_cycle(Updates& updates, const UpdateHooks& hooks, const UpdaterSettings& settings,
                      std::string_view running_version);

struct UpdateSchedule {
  std::chrono::seconds first_delay{30};
  std::chrono::seconds interval{3600};              // from the end of one cycle to the next
  std::function<void(std::chrono::seconds)> sleep;  // empty: std::this_thread::sleep_for
};

// The update task: wait, check, then check again every interval. Never returns.
[[noreturn]] void check_for_updates(Updates& updates, UpdateHooks hooks, UpdaterSettings settings,
                                    std::string running_version, UpdateSchedule schedule = {});

// Main thread. Takes the pending update out (nothing pending: returns at once), stops the
// agent and the local server, installs the package over `program` and restarts, even
// after a failed install. Resolve `program` (running_program_path) before calling.
void install_pending_update(Updates& updates, const UpdateHooks& hooks,
                            const std::filesystem::path& program);

}  // namespace norv
