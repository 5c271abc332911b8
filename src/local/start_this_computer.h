// Switching the client to a place. "this-computer" starts (or reuses) the service's own
// server on 127.0.0.1: port, server folder and its install, migration, run, health wait,
// settings. Any other place goes to the server probe. Blocking: run it in a task.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/find_program.h"
#include "base/json.h"
#include "base/result.h"
#include "config/config.h"
#include "local/local_port.h"
#include "local/local_state.h"
#include "local/port_owner.h"
#include "local/server_folder.h"

namespace norv {

// The health wait asks often, so the page follows the server closely, and gives a slow
// server 30 s in all, whatever each request costs.
inline constexpr std::chrono::seconds LOCAL_HEALTH_WAIT{30};
// Generous: a migration may rewrite a large database.
inline constexpr std::chrono::minutes MIGRATION_TIME_LIMIT{10};

// Everything a start reads from outside: folders, Bun, the ports, the time limits and the
// client's other parts. The client fills it once; tests fill it with their own folders.
struct LocalHooks {
  ServerFolderInputs folders;
  std::optional<std::filesystem::path> runtime_dir;  // this-computer/runtime
  std::function<Result<std::filesystem::path>()> data_dir;
  // Bun and the children's PATH; unset: `find_bun` with the resource folder and `tool_path`
  // (base/find_program.h). Tests set their own.
  std::function<Result<std::optional<FoundBun>>()> find_bun;
  std::function<std::string()> tool_path;
  std::string version;
  PortProbes ports = loopback_port_probes();

  std::chrono::milliseconds install_limit = INSTALL_TIME_LIMIT;
  std::chrono::milliseconds migration_limit = MIGRATION_TIME_LIMIT;
  // Each health request's own limit, so a server that accepts and never answers cannot
  // hold the start beyond its tries.
  std::chrono::milliseconds health_request_limit{2'000};
  std::chrono::milliseconds health_pause{25};
  std::chrono::milliseconds health_wait = LOCAL_HEALTH_WAIT;
  // How long a server left by a killed client may take to go.
  std::chrono::milliseconds leftover_limit{5'000};
  // Place choices, so that one made while this computer starts stays chosen; none in tests
  // that do not choose places.
  PlaceChoices* places = nullptr;

  // Any other place: the server probe's result (its value is dropped).
  std::function<Result<Json>(const std::string& address)> probe_server;
  // The `Server` state's current URL.
  std::function<void(const std::string& url)> set_server_url;
  // Closes the main and connect windows and reopens the main window.
  std::function<Status()> restart_main_window;
  // The ports our server serves changed: one was guarded before the server listens on it,
  // or the server is up on its port (`unserved_guarded_ports` tells which are not served).
  std::function<void()> served_ports_changed;
  // The server, once up, ended by itself (it has been let go); runs on a task of its own.
  std::function<void(uint16_t port)> server_stopped;
  // The installed copy is ready for this version (just installed, or found so), and with
  // it the agent it holds. Called on the start's task, which goes on at once.
  std::function<void()> installed_copy_ready;
};

inline constexpr const char* NEEDS_BUN_TEXT =
    "Norv on this computer needs Bun. Install it from bun.sh, then try again.";
inline constexpr const char* STOPPED_WHILE_STARTING_TEXT =
    "Norv stopped while starting on this computer.";
inline constexpr const char* NOT_IN_TIME_TEXT = "Norv didn't start on this computer in time.";
inline constexpr const char* DATABASE_TEXT = "Norv couldn't prepare its database on this computer.";

Status start_this_computer(Local& local, const std::string& place, const LocalHooks& hooks);

// The health wait, within `time_limit` from its start. Each try asks who takes a connection
// to the port: another program ends the wait at once; our own server that answers health (within
// what is left of the time) ends it well; else the wait ends when our server has stopped,
// or pauses and tries again. Only our own server is ever asked. Pure apart from what it is
// given, the clock included.
enum class HealthOutcome { up, port_taken, stopped, timed_out };
struct HealthProbe {
  std::function<PortOwner()> owner;
  std::function<bool(std::chrono::milliseconds time_left)> healthy;
  std::function<bool()> running;
  std::function<void()> pause;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};
HealthOutcome wait_for_health(std::chrono::milliseconds time_limit, const HealthProbe& probe);

// If the saved `server` is another address not in `servers`, it goes to their end; then
// `server` is "this-computer" and `local_port` the port. Returns whether anything changed.
bool choose_this_computer_in_config(Config& config, uint16_t port);

}  // namespace norv
