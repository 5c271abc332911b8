// The application handle: the states every area reaches from any thread. Created once at
// start-up and never destroyed, so detached tasks never touch a destroyed object.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_state.h"
#include "agent/lending_commands.h"
#include "base/json.h"
#include "call/call_state.h"
#include "client/chime.h"
#include "local/local_state.h"
#include "moving/moving.h"
#include "screen/screen_state.h"
#include "server/server_state.h"
#include "signin/browser_signin.h"
#include "tray/tray_host.h"
#include "updates/updates.h"

namespace norv {

struct App {
  Updates updates;
  Agent agent;
  Screen screen;
  Call call;
  Local local;
  Signin signin;
  Moving moving;
  UpdateHooks update_hooks;  // filled once by setup_app
  ChimeGate chime;           // any thread; it has its own lock
  // This run's arguments, argv[0] first, for the restart after an update. Set first thing
  // in client_main, before any thread; read-only after.
  std::vector<std::string> arguments;

  // Made once by setup_app before any window, task or agent starts; never destroyed.
  Server* server = nullptr;

  // Set once by setup_app after the tray is built; null before.
  std::atomic<TrayState*> tray{nullptr};

  // Set by the first quit (quit_norv); later ones do nothing. Any thread.
  std::atomic<bool> quitting{false};

  // Main thread only: how the run ends (request_exit) and whether the launch's own
  // activation has been seen (later ones are second launches).
  bool exiting = false;
  int exit_code = 0;
  bool first_activation = true;
  // A recording view handed to a page but not yet in its window (client/popups.cpp).
  bool recording_popup_pending = false;
  // The payload each pill window last got, by label: the tick sends the same words again
  // when nothing changed, and every script run in the page costs the pill a frame.
  std::map<std::string, Json, std::less<>> pill_words;
};

App& app();

// The current server URL; none before setup_app made the Server state.
std::optional<std::string> app_current_server();

// The states lending works on; after setup_app.
Lending app_lending();

}  // namespace norv
