// The application handle: the states every area reaches from any thread. Created once at
// start-up and never destroyed, so detached tasks never touch a destroyed object.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace norv {

struct App {
  // The current server URL (normalised), none in this-computer mode until it runs.
  mutable std::mutex server_mutex;
  std::optional<std::string> server_url;
};

App& app();

std::optional<std::string> app_current_server();

}  // namespace norv
