#include "agent/agent_process.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <glib.h>

#include "agent/agent_entry.h"
#include "agent/agent_file.h"
#include "agent/agent_lines.h"
#include "agent/find_bun.h"
#include "shell/main_thread.h"

namespace norv {
namespace {

constexpr auto WATCH_INTERVAL = std::chrono::seconds(2);
constexpr size_t READ_BLOCK = 8192;

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
  return std::string(value);
}

void refresh_tray(Agent& agent) {
  if (agent.hooks.refresh_tray) agent.hooks.refresh_tray();
}

// The lend window's event and the tray follow the log. A burst of lines is folded into
// one refresh: while one is queued, newer lines only replace its payload.
void announce_line(Agent& agent, const std::string& line) {
  {
    std::lock_guard lock(agent.last_line_mutex);
    agent.last_line = line;
  }
  auto announce = [&agent] {
    agent.refresh_queued.store(false);
    std::string latest;
    {
      std::lock_guard lock(agent.last_line_mutex);
      latest = agent.last_line;
    }
    if (agent.hooks.emit_agent_log) agent.hooks.emit_agent_log(Json(latest));
    refresh_tray(agent);
  };
  if (!agent.hooks.post_main) return announce();
  if (agent.refresh_queued.exchange(true)) return;
  agent.hooks.post_main(announce);
}

void read_agent_output(Agent& agent, int fd) {
  LineSplitter splitter;
  auto on_line = [&agent](std::string line) { on_agent_line(agent, std::move(line)); };
  char block[READ_BLOCK];
  while (true) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) splitter.finish(on_line);
      break;
    }
    if (!splitter.feed(std::string_view(block, static_cast<size_t>(n)), on_line)) break;
  }
  ::close(fd);
}

void watch_agent_exit(Agent& agent) {
  while (true) {
    std::this_thread::sleep_for(WATCH_INTERVAL);
    std::shared_ptr<ChildProcess> child;
    {
      std::lock_guard lock(agent.child_mutex);
      child = agent.child;
    }
    if (!child) return;
    std::optional<std::string> status = child->exit_status_if_ended();
    if (!status) continue;
    {
      // Only the watcher that still finds this process stored reports its exit.
      std::lock_guard lock(agent.child_mutex);
      if (agent.child != child) return;
      agent.child.reset();
    }
    agent.set_connected(false);
    on_agent_line(agent, agent_stopped_line(*status));
    return;
  }
}

}  // namespace

std::string agent_stopped_line(const std::string& exit_status) {
  return "Lending stopped (" + exit_status + ").";
}

Status start_agent(Agent& agent) {
  stop_agent(agent);
  if (!read_agent_file().token) return {};

  AgentEntryPlaces places{env_text("NORV_AGENT_ENTRY"), agent.hooks.runtime_dir, std::nullopt};
#ifdef NORV_SOURCE_TREE
  places.source_tree = std::filesystem::path(NORV_SOURCE_TREE);
#endif
  auto entry = choose_agent_entry(places);
  if (!entry) return error(entry.error());
  auto bun = find_bun(agent.hooks.resource_dir);
  if (!bun)
    return error("Lending needs Bun on this computer. Install it from https://bun.sh, then try again.");
  auto folder = agent_working_folder(*entry);
  if (!folder) return error(folder.error());

  ChildSpec spec;
  spec.argv = {bun->string(), entry->string(), "run"};
  spec.working_dir = *folder;
  spec.env_set = {{"PATH", tool_path()}, {"NORV_AGENT_PARENT", std::to_string(::getpid())}};
  spec.pipe_output = true;
  auto started = ChildProcess::start(spec);
  if (!started) return error("Couldn't start lending: " + started.error());
  std::shared_ptr<ChildProcess> child = std::move(*started);

  int out = child->take_stdout();
  int err = child->take_stderr();
  spawn_task("agent stdout", [&agent, out] { read_agent_output(agent, out); });
  spawn_task("agent stderr", [&agent, err] { read_agent_output(agent, err); });
  {
    std::lock_guard lock(agent.child_mutex);
    agent.child = std::move(child);  // one still stored is dropped, and so killed
  }
  spawn_task("agent exit", [&agent] { watch_agent_exit(agent); });
  refresh_tray(agent);
  return {};
}

void stop_agent(Agent& agent) {
  std::shared_ptr<ChildProcess> child;
  {
    std::lock_guard lock(agent.child_mutex);
    child.swap(agent.child);
  }
  if (child) child->kill();  // no wait: the handle reaps it when it goes
  child.reset();
  agent.set_connected(false);
  if (agent.hooks.on_screen_state) agent.hooks.on_screen_state(R"({"state":"idle"})");
  refresh_tray(agent);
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
