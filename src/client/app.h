// The application handle: the states every area reaches from any thread. Created once at
// start-up and never destroyed, so detached tasks never touch a destroyed object.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "agent/agent_state.h"
#include "agent/lending_commands.h"
#include "call/call_state.h"
#include "client/chime.h"
#include "local/local_state.h"
#include "screen/screen_state.h"
#include "server/server_state.h"
#include "tray/tray_host.h"
#include "updates/updates.h"

namespace norv {

struct App {
  Updates updates;
  Agent agent;
  Screen screen;
  Call call;
  Local local;
  UpdateHooks update_hooks;  // filled once by setup_app
  ChimeGate chime;           // any thread; it has its own lock

  // Made once by setup_app before any window, task or agent starts; never destroyed.
  Server* server = nullptr;

  // Set once by setup_app after the tray is built; null before.
  std::atomic<TrayState*> tray{nullptr};

  // Main thread only: how the run ends (request_exit) and whether the launch's own
  // activation has been seen (later ones are second launches).
  bool exiting = false;
  int exit_code = 0;
  bool first_activation = true;
};

App& app();

// The current server URL; none before setup_app made the Server state.
std::optional<std::string> app_current_server();

// The states lending works on; after setup_app.
Lending app_lending();

}  // namespace norv
