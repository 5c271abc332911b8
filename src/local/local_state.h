// The `Local` state: this computer's server process and the key it was started with.
// Created once at start-up and never destroyed; any thread. Each field has its own mutex,
// taken only to read or replace the value (or look at the process), never across a wait.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "local/local_process.h"
#include "server/server_state.h"

namespace norv {

struct Local {
  // NORV_LOCAL_KEY of the process started last; never cleared.
  Locked<std::optional<std::string>> key;
  // The running server. It counts as running exactly while this holds a handle; dropping
  // the handle kills the process.
  Locked<std::shared_ptr<ServerChild>> child;
  // The port the held process was started on.
  Locked<std::optional<uint16_t>> port;
  // Starts of this computer's server run one at a time.
  std::mutex starting;
};

bool this_computer_running(Local& local);

// Takes the handle out and kills its process (SIGKILL, no wait); nothing when none is held.
void stop_this_computer(Local& local);

}  // namespace norv
