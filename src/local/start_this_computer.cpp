#include "local/start_this_computer.h"

#include <algorithm>
#include <thread>

#include "base/find_program.h"
#include "base/folder_trust.h"
#include "base/log.h"
#include "base/os_error.h"
#include "base/process_record.h"
#include "base/random_key.h"
#include "base/utf8.h"
#include "local/copy_dir_all.h"
#include "local/port_listeners.h"
#include "local/port_owner.h"
#include "local/server_env.h"
#include "local/server_output.h"
#include "local/server_watch.h"
#include "net/http_client.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

Result<fs::path> server_folder(const LocalHooks& hooks, const FoundBun& bun) {
  auto choice = choose_server_folder(hooks.folders);
  if (!choice) return error(choice.error());
  fs::path folder = choice->folder;
  if (choice->kind == ServerFolderKind::installed_copy) {
    InstallInputs install{hooks.runtime_dir, choice->folder, hooks.version, bun,
                          hooks.install_limit};
    auto installed = prepare_installed_copy(install);
    if (!installed) return installed;
    if (hooks.installed_copy_ready) hooks.installed_copy_ready();
    folder = *installed;
  }
  // What runs as the user must be the user's: others may not have planted or changed it,
  // nor the files Bun looks for in every folder above it. Bun runs in the folder as
  // checked, so no link on the way can be swapped meanwhile.
  auto checked = check_trusted_path(folder, StickyFolders::refused);
  if (!checked) return checked;
  for (const char* script : {"src/db/migrate.ts", "src/index.ts"}) {
    if (auto trusted = check_trusted_path(*checked / script, StickyFolders::refused); !trusted)
      return error(trusted.error());
  }
  return checked;
}

// Bun running one script of the server folder, with the client's environment and `env`.
ChildSpec server_command(const FoundBun& bun, const fs::path& folder, const EnvList& env,
                         const std::string& script, ChildOutput err) {
  return ChildSpec{bun.checked, {script}, folder, env, ChildOutput::null, err, bun.found.string()};
}

Status migrate(const FoundBun& bun, const fs::path& folder, const EnvList& env,
               std::chrono::milliseconds limit) {
  auto ran =
      run_to_end(server_command(bun, folder, env, "src/db/migrate.ts", ChildOutput::pipe), limit);
  if (!ran) return error(ran.error());
  if (ran->timed_out) {
    log_line("this computer", "migrations failed: they took longer than " + time_limit_text(limit));
    return error("Norv couldn't prepare its database on this computer within " +
                 time_limit_text(limit) + ".");
  }
  if (!ran->status.success()) {
    log_line("this computer", "migrations failed: " + to_valid_utf8(ran->err));
    return error(DATABASE_TEXT);
  }
  return {};
}

bool answers_health(uint16_t port, std::chrono::milliseconds limit) {
  auto client = HttpClient::create(limit);
  if (!client) return false;
  auto reply = (*client)->send(HttpRequest{"GET", local_server_url(port) + "/health", {}, {}});
  return reply && reply->ok();
}

// Once the server is up: the settings, the current server and the main window.
// A place chosen after the start began (`since`) wins: the server then keeps running, but
// the settings, the current server and the windows stay with that choice.
Status settle_on_this_computer(uint16_t port, const LocalHooks& hooks, uint64_t since) {
  auto settle = [&]() -> Status {
    Status saved = edit_config(
        [port](Config& config) { return choose_this_computer_in_config(config, port); });
    if (!saved) return saved;
    if (hooks.set_server_url) hooks.set_server_url(local_server_url(port));
    return hooks.restart_main_window ? hooks.restart_main_window() : Status{};
  };
  if (!hooks.places) return settle();
  Status settled;
  if (!hooks.places->choose_unless_chosen_since(since, [&] { settled = settle(); }))
    log_line("this computer", "another place was chosen while Norv started here; it stays chosen");
  return settled;
}

// Once up, the record names what serves the port too: the Bun a version manager's shim
// started below the child, which a killed guard would leave running.
void record_what_serves(Local& local, const fs::path& record, pid_t pid, pid_t guard,
                        uint16_t port) {
  if (local.record.get() != record) return;  // not recorded, or let go meanwhile
  if (Status recorded = write_process_record(record, pid, port_listeners_below(guard, port));
      !recorded)
    log_line("this computer", "couldn't record the server: " + recorded.error());
}

std::string port_taken_text(uint16_t port) {
  return "Another program is listening on port " + std::to_string(port) +
         " of this computer, so Norv didn't start there. Try again.";
}

Status start_local_server(Local& local, const LocalHooks& hooks) {
  const uint64_t since = hooks.places ? hooks.places->count() : 0;
  std::lock_guard one_at_a_time(local.starting);
  Config settings = load_config();
  if (this_computer_running(local)) {
    // It keeps the port it was started on, and is reused only while it runs and is what
    // takes connections there; otherwise it is ended and started afresh.
    std::optional<uint16_t> port = local.port.get();
    if (!port) port = settings.local_port;
    if (port && this_computer_serves(local, *port))
      return settle_on_this_computer(*port, hooks, since);
    log_line("this computer", "the server that ran here is gone; starting it again");
    stop_this_computer(local);
  }

  auto found = hooks.find_bun ? hooks.find_bun() : find_bun(hooks.folders.resource_dir);
  if (!found) return error(found.error());
  if (!*found) return error(NEEDS_BUN_TEXT);
  const std::optional<FoundBun>& bun = *found;
  auto folder = server_folder(hooks, *bun);
  if (!folder) return error(folder.error());

  auto data = hooks.data_dir();
  if (!data) return error(data.error());
  const fs::path base = this_computer_dir(*data);
  if (Status made = make_own_folders(base / "files"); !made) return made;
  // Only the server's data: nothing is run from it.
  if (auto trusted = check_trusted_path(base, StickyFolders::keep_own); !trusted)
    return error(trusted.error());
  // A server that a killed client left running on this database goes first, before the
  // port is chosen: the port it holds is the one this start keeps.
  const fs::path record = server_record_path(*data);
  end_recorded_process(record, bun->checked, "this computer", "the server", hooks.leftover_limit);
  uint16_t port = choose_local_port(settings.local_port, hooks.ports);

  std::string key = random_key();
  EnvList env = server_environment(*data, key, local_user_name(), port,
                                   hooks.tool_path ? hooks.tool_path() : tool_path());

  if (Status migrated = migrate(*bun, *folder, env, hooks.migration_limit); !migrated)
    return migrated;

  auto spawned =
      ChildProcess::spawn(server_command(*bun, *folder, env, "src/index.ts", ChildOutput::pipe));
  if (!spawned) return error("Couldn't start Norv: " + spawned.error());
  const pid_t pid = spawned->pid();
  const pid_t guard = spawned->guard_pid();
  auto child = std::make_shared<ServerProcess>(std::move(*spawned));
  log_server_output(child->process.take_stderr());
  local.child.exchange(child).reset();  // a handle already there is dropped: its process ends
  child.reset();
  if (Status recorded = write_process_record(record, pid); recorded)
    local.record.set(record);
  else
    log_line("this computer", "couldn't record the server: " + recorded.error());
  local.port.set(port);
  local.guarded_ports.with([port](std::set<uint16_t>& ports) { ports.insert(port); });
  if (hooks.served_ports_changed) hooks.served_ports_changed();
  local.key.set(key);

  HealthProbe probe;
  probe.owner = [&] { return loopback_port_owner(port, pid); };
  probe.healthy = [&](std::chrono::milliseconds time_left) {
    return answers_health(port, std::min(hooks.health_request_limit, time_left));
  };
  probe.running = [&] {
    return local.child.with(
        [](const std::shared_ptr<ServerProcess>& held) { return held && !held->ended(); });
  };
  probe.pause = [&] { std::this_thread::sleep_for(hooks.health_pause); };
  switch (wait_for_health(hooks.health_wait, probe)) {
    case HealthOutcome::up:
      record_what_serves(local, record, pid, guard, port);
      if (auto held = local.child.get()) watch_server_exit(local, held, port, hooks.server_stopped);
      // Before the settings and windows move to it, so its pages load.
      if (hooks.served_ports_changed) hooks.served_ports_changed();
      return settle_on_this_computer(port, hooks, since);
    case HealthOutcome::port_taken:
      stop_this_computer(local);
      log_line("this computer", "port " + std::to_string(port) + " is held by another program");
      return error(port_taken_text(port));
    case HealthOutcome::stopped:
      stop_this_computer(local);
      return error(STOPPED_WHILE_STARTING_TEXT);
    case HealthOutcome::timed_out: break;
  }
  stop_this_computer(local);
  return error(NOT_IN_TIME_TEXT);
}

}  // namespace

HealthOutcome wait_for_health(std::chrono::milliseconds time_limit, const HealthProbe& probe) {
  const auto deadline = probe.now() + time_limit;
  auto time_left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - probe.now());
  };
  do {
    PortOwner owner = probe.owner();
    if (owner == PortOwner::someone_else) return HealthOutcome::port_taken;
    if (owner == PortOwner::ours && time_left().count() > 0 && probe.healthy(time_left()))
      return HealthOutcome::up;
    if (!probe.running()) return HealthOutcome::stopped;
    probe.pause();
  } while (time_left().count() > 0);
  return HealthOutcome::timed_out;
}

bool choose_this_computer_in_config(Config& config, uint16_t port) {
  Config before = config;
  if (config.server && *config.server != THIS_COMPUTER_PLACE &&
      std::find(config.servers.begin(), config.servers.end(), *config.server) ==
          config.servers.end()) {
    config.servers.push_back(*config.server);
  }
  config.server = std::string(THIS_COMPUTER_PLACE);
  config.local_port = port;
  return !(config == before);
}

Status start_this_computer(Local& local, const std::string& place, const LocalHooks& hooks) {
  if (place != THIS_COMPUTER_PLACE) {
    if (!hooks.probe_server) return error("Norv can't switch places in this build.");
    auto probed = hooks.probe_server(place);
    if (!probed) return error(probed.error());
    return {};
  }
  return start_local_server(local, hooks);
}

}  // namespace norv
