// The `Local` state: this computer's server process and the key it was started with.
// Created once at start-up and never destroyed; any thread. Each field has its own mutex,
// taken only to read or replace the value (or look at the process), never across a wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/child_process.h"
#include "server/server_state.h"

namespace norv {

// The server's process handle; remembers that the process ended once that was seen.
struct ServerProcess {
  explicit ServerProcess(ChildProcess child) : process(std::move(child)) {}
  // Whether the process has ended; a state that cannot be read counts as running.
  bool ended();

  ChildProcess process;  // dropping it kills the process
  bool seen_ended = false;
};

struct Local {
  // NORV_LOCAL_KEY of the process started last; never cleared.
  Locked<std::optional<std::string>> key;
  // The running server. It counts as running exactly while this holds a handle; dropping
  // the handle kills the process.
  Locked<std::shared_ptr<ServerProcess>> child;
  // The port the held process was started on.
  Locked<std::optional<uint16_t>> port;
  // Starts of this computer's server run one at a time.
  std::mutex starting;
  // The start-up launch is still under way: the main window waits for it.
  std::atomic<bool> launching{false};
};

bool this_computer_running(Local& local);

// Takes the handle out and kills its process (SIGKILL, no wait); nothing when none is held.
void stop_this_computer(Local& local);

}  // namespace norv
