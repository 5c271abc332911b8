// The application handle: the states every area reaches from any thread. Created once at
// start-up and never destroyed, so detached tasks never touch a destroyed object.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "call/call_state.h"
#include "local/local_state.h"
#include "screen/screen_state.h"
#include "server/server_state.h"
#include "tray/tray_host.h"
#include "updates/updates.h"

namespace norv {

struct App {
  Updates updates;
  Screen screen;
  Call call;
  Local local;
  UpdateHooks update_hooks;  // filled once by setup_app

  // Made once by setup_app before any window, task or agent starts; never destroyed.
  Server* server = nullptr;

  // Set once by setup_app after the tray is built; null before.
  std::atomic<TrayState*> tray{nullptr};
};

App& app();

// The current server URL; none before setup_app made the Server state.
std::optional<std::string> app_current_server();

}  // namespace norv
