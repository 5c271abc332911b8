#include "agent/agent_process.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "agent/agent_entry.h"
#include "agent/agent_file.h"
#include "agent/agent_lines.h"
#include "base/environment.h"
#include "base/find_program.h"
#include "base/line_reader.h"
#include "base/log.h"
#include "base/process_record.h"
#include "shell/main_thread.h"

namespace norv {
namespace {

constexpr auto WATCH_INTERVAL = std::chrono::seconds(2);
// How long a start waits for an agent that a killed client left to be gone.
constexpr auto LEFTOVER_LIMIT = std::chrono::seconds(1);
// How long after a start the agent's Bun is looked for below its guard (a version
// manager's shim may start it as a child of its own), and the longest pause between looks.
constexpr auto FIND_BUN_WITHIN = std::chrono::seconds(10);
constexpr auto FIND_BUN_PAUSE_MOST = std::chrono::milliseconds(500);

void refresh_tray(Agent& agent) {
  if (agent.hooks.refresh_tray) agent.hooks.refresh_tray();
}

// The lend window's event and the tray follow the log. A burst of lines is folded into
// one refresh: while one is queued, newer lines only replace its payload.
void announce_line(Agent& agent, const std::string& line) {
  agent.last_line.set(line);
  auto announce = [&agent] {
    agent.refresh_queued.store(false);
    std::string latest = agent.last_line.get();
    if (agent.hooks.emit_agent_log) agent.hooks.emit_agent_log(Json(latest));
    refresh_tray(agent);
  };
  if (!agent.hooks.post_main_after_delay) return announce();
  if (agent.refresh_queued.exchange(true)) return;
  agent.hooks.post_main_after_delay(announce);
}

// Removes the record of the agent `pid` once it has gone (a later start's stays).
void forget_agent(Agent& agent, pid_t pid) {
  if (agent.hooks.record_file && pid > 0) remove_process_record(*agent.hooks.record_file, pid);
}

// Ends a stopped agent's process (its handle's end) and forgets it.
void drop_agent(Agent& agent, std::optional<ChildProcess> child) {
  if (!child) return;
  const pid_t pid = child->pid();
  child.reset();
  forget_agent(agent, pid);
}

void read_agent_output(Agent& agent, int fd) {
  read_lines(fd, "lending",
             [&agent](std::string_view line) { on_agent_line(agent, std::string(line)); });
}

// Follows the process of the start that took `ticket`, and ends as soon as `child` holds
// another one (or none), so watchers never pile up across restarts.
void watch_agent_exit(Agent& agent, uint64_t ticket) {
  std::optional<ChildProcess> ended;  // dropped after the lock is released
  std::optional<ExitStatus> status;
  {
    std::unique_lock lock(agent.child_mutex);
    auto replaced = [&] { return !agent.child || agent.child_ticket != ticket; };
    while (!status) {
      if (agent.child_changed.wait_for(lock, WATCH_INTERVAL, replaced)) return;
      status = agent.child->try_wait();
    }
    // The exit is told once: the process leaves `child` here.
    ended = std::move(agent.child);
    agent.child.reset();
  }
  agent.child_changed.notify_all();
  forget_agent(agent, ended->pid());
  agent.set_connected(false);
  on_agent_line(agent, agent_stopped_line(status->text()));
}

// Whether a process below the child runs another program than the child: the Bun that a
// shim started as a child of its own.
bool shim_started_bun(const ProcessRecord& record) {
  auto child = std::find_if(record.found.begin(), record.found.end(),
                            [&](const FoundProcess& found) { return found.pid == record.pid; });
  return std::any_of(record.found.begin(), record.found.end(), [&](const FoundProcess& found) {
    return found.pid != record.pid &&
           (child == record.found.end() || found.program != child->program);
  });
}

// Keeps the agent's record naming the processes below its guard that run the agent's
// command line, so that a start after a killed client finds the Bun also when a shim
// started it (and it left the group with setsid). Looks again, less and less often, until
// that Bun is found or FIND_BUN_WITHIN has passed; ends at once when a stop or another
// start came.
void record_agent_bun(Agent& agent, uint64_t ticket, pid_t pid, pid_t guard,
                      const std::vector<std::string>& args) {
  if (!agent.hooks.record_file) return;
  const auto deadline = std::chrono::steady_clock::now() + FIND_BUN_WITHIN;
  std::optional<ProcessRecord> written;
  for (auto pause = std::chrono::milliseconds(10);;
       pause = std::min<std::chrono::milliseconds>(pause * 2, FIND_BUN_PAUSE_MOST)) {
    std::optional<ProcessRecord> record = process_record_of(pid, processes_running(guard, args));
    std::unique_lock lock(agent.child_mutex);
    auto replaced = [&] { return !agent.child || agent.child_ticket != ticket; };
    // Written while this start's process is the agent, so a stop's removal comes after.
    if (replaced() || !record) return;
    if (record != written) {
      if (Status recorded = write_process_record(*agent.hooks.record_file, *record); !recorded)
        log_line("lending", "couldn't record the agent: " + recorded.error());
      written = record;
    }
    if (shim_started_bun(*record) || std::chrono::steady_clock::now() >= deadline) return;
    if (agent.child_changed.wait_for(lock, pause, replaced)) return;
  }
}

// Takes the next ticket and the running process out of `child`; the process ends when the
// returned handle is dropped.
std::optional<ChildProcess> take_agent(Agent& agent, uint64_t* ticket) {
  std::optional<ChildProcess> child;
  {
    std::lock_guard lock(agent.child_mutex);
    *ticket = ++agent.latest_ticket;
    child.swap(agent.child);
  }
  agent.child_changed.notify_all();
  return child;
}

// The rest of a stop, also when nothing ran.
void after_stop(Agent& agent) {
  agent.set_connected(false);
  if (agent.hooks.on_screen_state) agent.hooks.on_screen_state(R"({"state":"idle"})");
  refresh_tray(agent);
}

// A start that found no entry leaves lending waiting for it, unless a start or stop came
// meanwhile.
void await_entry(Agent& agent, uint64_t ticket) {
  std::lock_guard lock(agent.child_mutex);
  if (agent.latest_ticket == ticket) agent.entry_awaited_by = ticket;
}

void stop_awaiting_entry(Agent& agent, uint64_t ticket) {
  std::lock_guard lock(agent.child_mutex);
  if (agent.entry_awaited_by == ticket) agent.entry_awaited_by = 0;
}

// The start that took `ticket`, and with it `replaced`, the process that ran before.
Status start_taken(Agent& agent, std::optional<ChildProcess> replaced, uint64_t ticket) {
  drop_agent(agent, std::move(replaced));
  after_stop(agent);
  end_leftover_agent(agent);
  if (!read_agent_file().token) return {};

  AgentEntryPlaces places{env_text("NORV_AGENT_ENTRY"), agent.hooks.runtime_dir, std::nullopt};
#ifdef NORV_SOURCE_TREE
  places.source_tree = std::filesystem::path(NORV_SOURCE_TREE);
#endif
  auto entry = choose_agent_entry(places);
  if (!entry && entry.error() == NO_AGENT_ENTRY_TEXT) {
    // Lending waits for the copy that holds the agent. The copy may have become ready just
    // before the wait began, when no one was waiting: looked for once more.
    await_entry(agent, ticket);
    entry = choose_agent_entry(places);
    if (entry) stop_awaiting_entry(agent, ticket);
  }
  if (!entry) return error(entry.error());
  auto found = find_bun(agent.hooks.resource_dir);
  if (!found) return error(found.error());
  const std::optional<FoundBun>& bun = *found;
  if (!bun)
    return error(
        "Lending needs Bun on this computer. Install it from https://bun.sh, then try again.");
  auto folder = agent_working_folder(*entry);
  if (!folder) return error(folder.error());

  ChildSpec spec;
  spec.program = bun->checked;
  spec.argv0 = bun->found.string();
  spec.args = {entry->string(), "run"};
  spec.working_dir = *folder;
  spec.env = {{"PATH", tool_path()}, {"NORV_AGENT_PARENT", std::to_string(::getpid())}};
  spec.out = ChildOutput::pipe;
  spec.err = ChildOutput::pipe;
  auto started = ChildProcess::spawn(spec);
  if (!started) return error("Couldn't start lending: " + started.error());
  const pid_t pid = started->pid();
  const pid_t guard = started->guard_pid();
  if (agent.hooks.record_file) {
    if (Status recorded = write_process_record(*agent.hooks.record_file, pid); !recorded)
      log_line("lending", "couldn't record the agent: " + recorded.error());
  }

  int out = -1, err = -1;
  {
    std::unique_lock lock(agent.child_mutex);
    // A stop or another start came while this one ran: it wins, and this process ends.
    if (agent.latest_ticket != ticket) {
      lock.unlock();
      drop_agent(agent, std::move(*started));
      return {};
    }
    agent.child = std::move(*started);
    agent.child_ticket = ticket;
    out = agent.child->take_stdout();
    err = agent.child->take_stderr();
  }
  spawn_task("agent stdout", [&agent, out] { read_agent_output(agent, out); });
  spawn_task("agent stderr", [&agent, err] { read_agent_output(agent, err); });
  spawn_task("agent exit", [&agent, ticket] { watch_agent_exit(agent, ticket); });
  spawn_task("agent record", [&agent, ticket, pid, guard, args = spec.args] {
    record_agent_bun(agent, ticket, pid, guard, args);
  });
  refresh_tray(agent);
  return {};
}

}  // namespace

std::string agent_stopped_line(const std::string& exit_status) {
  return "Lending stopped (" + exit_status + ").";
}

Status start_agent(Agent& agent) {
  uint64_t ticket = 0;
  std::optional<ChildProcess> replaced = take_agent(agent, &ticket);
  return start_taken(agent, std::move(replaced), ticket);
}

std::optional<Status> start_agent_awaiting_entry(Agent& agent) {
  uint64_t ticket = 0;
  std::optional<ChildProcess> replaced;
  {
    std::lock_guard lock(agent.child_mutex);
    // Only the latest wish counts: a stop or another start since then stands.
    if (agent.entry_awaited_by == 0 || agent.entry_awaited_by != agent.latest_ticket)
      return std::nullopt;
    agent.entry_awaited_by = 0;
    ticket = ++agent.latest_ticket;
    replaced.swap(agent.child);
  }
  agent.child_changed.notify_all();
  return start_taken(agent, std::move(replaced), ticket);
}

void end_leftover_agent(Agent& agent) {
  if (!agent.hooks.record_file) return;
  // Within a run the record names only agents whose handles end them: once is enough.
  std::call_once(agent.leftover_checked, [&agent] {
    // Only the Bun we run counts as the agent; without one, nothing is known to be ours.
    if (auto bun = find_bun(agent.hooks.resource_dir); bun && *bun)
      end_recorded_process(*agent.hooks.record_file, (*bun)->checked, "lending", "the agent",
                           LEFTOVER_LIMIT);
  });
}

void stop_agent(Agent& agent) {
  uint64_t ticket = 0;
  drop_agent(agent, take_agent(agent, &ticket));  // no wait: the guard ends it
  after_stop(agent);
}

void on_agent_line(Agent& agent, std::string line) {
  AgentLine kind = classify_agent_line(line);
  if (kind.kind == AgentLineKind::screen) {
    if (agent.hooks.on_screen_state) agent.hooks.on_screen_state(std::string(kind.rest));
    return;
  }
  if (kind.kind == AgentLineKind::connected) agent.set_connected(true);
  if (kind.kind == AgentLineKind::disconnected) agent.set_connected(false);
  {
    std::lock_guard lock(agent.log_mutex);
    append_agent_log(agent.log, line);
  }
  announce_line(agent, line);
}

}  // namespace norv
