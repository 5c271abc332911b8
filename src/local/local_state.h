// The `Local` state: this computer's server process and the key it was started with.
// Created once at start-up and never destroyed; any thread. Each field has its own mutex,
// taken only to read or replace the value (or look at the process), never across a wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/child_process.h"
#include "net/loopback_gate.h"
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

// The start-up launch of this computer's server. While it runs, asking for this computer
// waits for its outcome instead of starting the server again.
class Launch {
 public:
  // `place_choices`: the count of place choices when the launch began.
  void begin(uint64_t place_choices);
  void finish(const Status& outcome);
  bool running() const;
  // The count of place choices when the launch that runs (or ran last) began.
  uint64_t began_at() const;
  // Waits for the launch that runs now and gives its outcome; none when no launch runs,
  // or when a place was chosen after it began (the count differs from `place_choices`).
  std::optional<Status> join(uint64_t place_choices);

 private:
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool running_ = false;
  uint64_t began_at_ = 0;
  uint64_t generation_ = 0;
  Status outcome_;
};

// The tasks that watch the server (local/server_watch.cpp). They use the `Local` that holds
// this, so its end wakes them and waits until each has ended; they outlive nothing.
class ServerWatches {
 public:
  ServerWatches() = default;
  ServerWatches(const ServerWatches&) = delete;
  ServerWatches& operator=(const ServerWatches&) = delete;
  ~ServerWatches();

  // A watch begins: the descriptor that turns readable when the watches must end; -1
  // (with errno set) when none could be made, and the watch must not begin.
  int begin();
  // The watch's very last step; it touches nothing of the `Local` afterwards.
  void end();

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;  // guarded by mutex_
  int wake_ = -1;    // an eventfd, made by the first watch; guarded by mutex_
};

struct Local {
  // NORV_LOCAL_KEY of the process started last; never cleared.
  Locked<std::optional<std::string>> key;
  // The running server. It counts as running exactly while this holds a handle; dropping
  // the handle kills the process.
  Locked<std::shared_ptr<ServerProcess>> child;
  // The port the held process was started on.
  Locked<std::optional<uint16_t>> port;
  // Every port a server of ours was started on in this run. The client's connections to
  // them are guarded even after the server has gone (`check_this_computer_connection`).
  Locked<std::set<uint16_t>> guarded_ports;
  // Starts of this computer's server run one at a time. Held across the whole start, and
  // taken before the locks of a place choice (server/server_state.h).
  std::mutex starting;
  // The record of the held process in the data folder, removed when it is stopped.
  Locked<std::optional<std::filesystem::path>> record;
  Launch launch;
  // Last, so that it goes first: the watches may still use the fields above.
  ServerWatches watches;
};

bool this_computer_running(Local& local);

// Whether the held server still runs and is what takes a connection to 127.0.0.1:port
// (a connection is made to see, and closed; see port_owner.h).
bool this_computer_serves(Local& local, uint16_t port);

inline constexpr const char* STOPPED_RUNNING_TEXT = "Norv stopped running on this computer.";

// The ports a server of ours was started on that it does not serve now: nothing of the
// client's may reach them (another account may have taken one).
std::set<uint16_t> unserved_guarded_ports(Local& local);

// The ports of this computer whose pages the client shows, which alone may load from this
// computer, each from itself (shell/loopback_block.h): every port a server of ours was
// started on, and the current server's when its address is this computer's (a server run
// by hand, say).
std::set<uint16_t> own_page_ports(std::set<uint16_t> guarded_ports,
                                  const std::optional<std::string>& current_server);

// The gate for the client's connections to this computer: a port that a server of ours was
// started on may be reached only while the held server runs there and is what took this
// connection.
Status check_this_computer_connection(Local& local, const ConnectionEnds& connection);

// Takes the handle out, kills its process (SIGKILL, no wait) and removes its record;
// nothing when none is held.
void stop_this_computer(Local& local);
// The same, only while `server` is the one held; returns whether it was.
bool stop_this_computer_if_held(Local& local, const std::shared_ptr<ServerProcess>& server);

}  // namespace norv
