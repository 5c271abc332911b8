// The `Agent` state: the agent process, its recent output and whether it says it is
// connected. Created once at start-up and never destroyed; any thread. Each field has its
// own mutex, taken briefly and one at a time, never across a wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "agent/agent_lines.h"
#include "base/child_process.h"
#include "base/json.h"
#include "base/locked.h"

namespace norv {

// What the rest of the client lends the agent. Filled once at start-up, before the first
// start; an empty function is "not there".
struct AgentHooks {
  // Recounts what the tray shows. Any thread; called with no lock of this state held.
  std::function<void()> refresh_tray;
  // The event "agent-log" to the windows labelled "lend", with `payload`. Any thread.
  std::function<void(const Json& payload)> emit_agent_log;
  // A screen state the agent reported (the text after "@screen "), or the idle state at
  // a stop. Any thread.
  std::function<void(const std::string& text)> on_screen_state;
  // Runs `job` on the main thread after a short delay (100 ms), so that a burst of lines
  // folds into one refresh. Any thread.
  std::function<void(std::function<void()> job)> post_main_after_delay;
  // The installed client's resource folder and the local server's runtime folder.
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::filesystem::path> runtime_dir;
  // The record of the running agent (base/process_record.h), so that a start after a
  // killed client ends the agent it left; none: no record is kept.
  std::optional<std::filesystem::path> record_file;
};

// The client's record of its agent: agent.pid in the application's data folder `data_dir`.
inline std::filesystem::path agent_record_path(const std::filesystem::path& data_dir) {
  return data_dir / "agent.pid";
}

struct Agent {
  std::mutex child_mutex;
  std::optional<ChildProcess> child;  // guarded by child_mutex; killed when dropped
  // Every start and stop takes the next ticket; a start stores its process only when no
  // later start or stop has come meanwhile, so a stop during a start wins. Guarded by
  // child_mutex, like the ticket of the start whose process `child` holds.
  uint64_t latest_ticket = 0;
  uint64_t child_ticket = 0;
  // The ticket of a start that found no agent entry: while no start or stop has come
  // after it (it is still `latest_ticket`), lending waits for this computer's copy of the
  // server, which holds the agent. 0: none. Guarded by child_mutex.
  uint64_t entry_awaited_by = 0;
  // Wakes the exit watchers when `child` changes (with child_mutex).
  std::condition_variable child_changed;

  std::mutex log_mutex;
  AgentLog log;  // guarded by log_mutex; the newest 200 lines, at most 2 MiB

  Locked<bool> connected{false};

  // Set when a refresh for new lines is queued and has not run yet (see on_agent_line).
  std::atomic<bool> refresh_queued{false};
  Locked<std::string> last_line;  // the payload of the next event

  AgentHooks hooks;  // set once before the first start
  // Whether the agent a killed client left has been looked for (end_leftover_agent).
  std::once_flag leftover_checked;

  bool running() {
    std::lock_guard lock(child_mutex);
    return child.has_value();
  }
  bool is_connected() { return connected.get(); }
  void set_connected(bool value) { connected.set(value); }
};

}  // namespace norv
