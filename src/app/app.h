// The application handle: the states every area reaches from any thread. Created once at
// start-up and never destroyed, so detached tasks never touch a destroyed object.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "call/call_state.h"
#include "screen/screen_state.h"
#include "tray/tray_host.h"
#include "updates/updates.h"

namespace norv {

struct App {
  Updates updates;
  Screen screen;
  Call call;
  UpdateHooks update_hooks;  // filled once by setup_app

  // The current server URL (normalised), none in this-computer mode until it runs.
  mutable std::mutex server_mutex;
  std::optional<std::string> server_url;

  // Set once by setup_app after the tray is built; null before.
  std::atomic<TrayState*> tray{nullptr};
};

App& app();

std::optional<std::string> app_current_server();

}  // namespace norv
