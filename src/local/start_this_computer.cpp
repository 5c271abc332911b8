#include "local/start_this_computer.h"

#include <algorithm>
#include <thread>

#include "base/log.h"
#include "base/os_error.h"
#include "base/random_key.h"
#include "base/url_percent.h"
#include "local/server_env.h"
#include "local/server_output.h"
#include "net/http_client.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

Result<fs::path> server_folder(const LocalSetup& setup, const fs::path& bun) {
  auto choice = choose_server_folder(setup.folders);
  if (!choice) return error(choice.error());
  if (choice->kind != ServerFolderKind::installed_copy) return choice->folder;
  InstallSetup install{setup.runtime_dir, choice->folder, setup.version, bun, setup.install_limit};
  return prepare_installed_copy(install);
}

// Bun running one script of the server folder, with the client's environment and `env`.
ChildSpec server_command(const fs::path& bun, const fs::path& folder, const EnvList& env,
                         const std::string& script, ChildOutput err) {
  return ChildSpec{bun, {script}, folder, env, ChildOutput::null, err};
}

Status migrate(const fs::path& bun, const fs::path& folder, const EnvList& env,
               std::chrono::milliseconds limit) {
  auto ran = run_to_end(server_command(bun, folder, env, "src/db/migrate.ts", ChildOutput::pipe), limit);
  if (!ran) return error(ran.error());
  if (ran->timed_out) {
    log_line("this computer", "migrations failed: they took longer than " + time_limit_text(limit));
    return error("Norv couldn't prepare its database on this computer within " + time_limit_text(limit) + ".");
  }
  if (!ran->status.success()) {
    log_line("this computer", "migrations failed: " + url_detail::to_valid_utf8(ran->err));
    return error(DATABASE_TEXT);
  }
  return {};
}

bool answers_health(uint16_t port, std::chrono::milliseconds limit) {
  auto client = HttpClient::create(limit);
  if (!client) return false;
  auto reply = (*client)->send(HttpRequest{"GET", local_server_url(port) + "/health", {}, {}});
  return reply && reply->status >= 200 && reply->status < 300;
}

// Step 10: the settings, the current server and the main window.
Status settle_on_this_computer(uint16_t port, const LocalSetup& setup) {
  Status saved = edit_config([port](Config& config) { return choose_this_computer_in_config(config, port); });
  if (!saved) return saved;
  if (setup.set_server_url) setup.set_server_url(local_server_url(port));
  return setup.restart_main_window ? setup.restart_main_window() : Status{};
}

Status start_local_server(Local& local, const LocalSetup& setup) {
  std::lock_guard one_at_a_time(local.starting);
  Config settings = load_config();
  if (this_computer_running(local)) {
    // It keeps the port it was started on.
    std::optional<uint16_t> port = local.port.get();
    if (!port) port = settings.local_port;
    if (port) return settle_on_this_computer(*port, setup);
  }

  uint16_t port = choose_local_port(settings.local_port, setup.ports);
  std::optional<fs::path> bun = setup.find_bun ? setup.find_bun() : std::nullopt;
  if (!bun) return error(NEEDS_BUN_TEXT);
  auto folder = server_folder(setup, *bun);
  if (!folder) return error(folder.error());

  auto data = setup.data_dir();
  if (!data) return error(data.error());
  std::error_code ec;
  fs::create_directories(*data / "this-computer" / "files", ec);
  if (ec) return error(os_error_text(ec.value()));
  std::string key = random_key();
  EnvList env = server_environment(*data, key, local_user_name(), port, setup.tool_path());

  if (Status migrated = migrate(*bun, *folder, env, setup.migration_limit); !migrated) return migrated;

  auto spawned = ChildProcess::spawn(server_command(*bun, *folder, env, "src/index.ts", ChildOutput::pipe));
  if (!spawned) return error("Couldn't start Norv: " + spawned.error());
  auto child = std::make_shared<ServerProcess>(std::move(*spawned));
  log_server_output(child->process.take_stderr());
  local.child.exchange(child).reset();  // a handle already there is dropped: its process ends
  child.reset();
  local.port.set(port);
  local.key.set(key);

  HealthOutcome health = wait_for_health(
      setup.health_tries, [&] { return answers_health(port, setup.health_request_limit); },
      [&] {
        return local.child.with([](const std::shared_ptr<ServerProcess>& held) { return held && !held->ended(); });
      },
      [&] { std::this_thread::sleep_for(setup.health_pause); });
  if (health == HealthOutcome::stopped) {
    stop_this_computer(local);
    return error(STOPPED_WHILE_STARTING_TEXT);
  }
  if (health == HealthOutcome::timed_out) {
    stop_this_computer(local);
    return error(NOT_IN_TIME_TEXT);
  }
  return settle_on_this_computer(port, setup);
}

}  // namespace

HealthOutcome wait_for_health(int tries, const std::function<bool()>& healthy,
                              const std::function<bool()>& running, const std::function<void()>& pause) {
  for (int i = 0; i < tries; ++i) {
    if (healthy()) return HealthOutcome::up;
    if (!running()) return HealthOutcome::stopped;
    pause();
  }
  return HealthOutcome::timed_out;
}

bool choose_this_computer_in_config(Config& config, uint16_t port) {
  Config before = config;
  if (config.server && *config.server != THIS_COMPUTER_PLACE &&
      std::find(config.servers.begin(), config.servers.end(), *config.server) == config.servers.end()) {
    config.servers.push_back(*config.server);
  }
  config.server = std::string(THIS_COMPUTER_PLACE);
  config.local_port = port;
  return !(config == before);
}

Status start_this_computer(Local& local, const std::string& place, const LocalSetup& setup) {
  if (place != THIS_COMPUTER_PLACE) {
    if (!setup.probe_server) return error("Norv can't switch places in this build.");
    auto probed = setup.probe_server(place);
    if (!probed) return error(probed.error());
    return {};
  }
  return start_local_server(local, setup);
}

}  // namespace norv
