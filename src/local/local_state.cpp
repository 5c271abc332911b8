/*
 * Holds the shared state of this computer's server: the launch rendezvous, the shutdown handshake
 * of the watch tasks, and the checks that tie guarded loopback ports to the held server process.
 * `Launch` lets later callers wait for the start-up launch by a generation counter.
 * `ServerWatches` gives each watch one eventfd, and its destructor signals that eventfd, then
 * waits until every watch has called `end`. The port checks read the held child under its lock and
 * ask port_owner whether the server's process tree owns the connection; stopping takes the handle
 * out under the lock and drops it outside.
 */
#include "local/local_state.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "local/port_owner.h"
#include "shell/loopback_block_rules.h"

namespace norv {

bool ServerProcess::ended() {
  // Once the end has been seen it is remembered, and try_wait is not asked again.
  if (!seen_ended && process.try_wait()) seen_ended = true;
  return seen_ended;
}

void Launch::begin(uint64_t place_choices) {
  std::lock_guard lock(mutex_);
  running_ = true;
  began_at_ = place_choices;
}

void Launch::finish(const Status& outcome) {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    outcome_ = outcome;
    // Joiners wait on the generation, not running_: if a new begin follows at once and sets
    // running_ again, joiners of the earlier launch still see a new generation.
    ++generation_;
  }
  ended_.notify_all();
}

bool Launch::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

uint64_t Launch::began_at() const {
  std::lock_guard lock(mutex_);
  return began_at_;
}

std::optional<Status> Launch::join(uint64_t place_choices) {
  std::unique_lock lock(mutex_);
  // E.g. a launch begun at count 3 is not joined by a caller who passes 4: that caller's place was
  // chosen after the launch began.
  if (!running_ || began_at_ != place_choices) return std::nullopt;
  uint64_t generation = generation_;
  ended_.wait(lock, [&] { return generation_ != generation; });
  return outcome_;
}

ServerWatches::~ServerWatches() {
  std::unique_lock lock(mutex_);
  // No watch ever began, so there is nothing to wake or wait for.
  if (wake_ < 0) return;
  const uint64_t one = 1;
  // Level-triggered and never read: every watch sees it, those yet to poll included.
  while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  // The wait releases mutex_, so `end` can count each watch down.
  ended_.wait(lock, [this] { return running_ == 0; });
  close(wake_);
}

int ServerWatches::begin() {
  std::lock_guard lock(mutex_);
  // The first watch makes the eventfd; every later watch shares it.
  if (wake_ < 0) wake_ = eventfd(0, EFD_CLOEXEC);
  if (wake_ < 0) return -1;
  ++running_;
  return wake_;
}

void ServerWatches::end() {
  std::lock_guard lock(mutex_);
  --running_;
  // Under the lock: once it is released the waiting destructor may go on and free it.
  ended_.notify_all();
}

bool this_computer_running(Local& local) {
  return local.child.with(
      [](const std::shared_ptr<ServerProcess>& child) { return child != nullptr; });
}

namespace {

// The held server's pid while it runs; -1 otherwise.
pid_t running_server(Local& local) {
  return local.child.with([](const std::shared_ptr<ServerProcess>& held) -> pid_t {
    // -1 both when nothing is held and when the held process has ended, so callers test pid > 0.
    return held && !held->ended() ? held->process.pid() : -1;
  });
}

}  // namespace

bool this_computer_serves(Local& local, uint16_t port) {
  pid_t pid = running_server(local);
  return pid > 0 && loopback_port_owner(port, pid) == PortOwner::ours;
}

std::set<uint16_t> unserved_guarded_ports(Local& local) {
  std::set<uint16_t> ports = local.guarded_ports.get();
  // The held server's port leaves the set only while that server still serves it; every other
  // guarded port stays.
  if (auto port = local.port.get();
      port && ports.contains(*port) && this_computer_serves(local, *port))
    ports.erase(*port);
  return ports;
}

std::set<uint16_t> own_page_ports(std::set<uint16_t> guarded_ports,
                                  const std::optional<std::string>& current_server) {
  if (current_server)
    if (std::optional<uint16_t> port = loopback_port_of(*current_server))
      guarded_ports.insert(*port);
  return guarded_ports;
}

Status check_this_computer_connection(Local& local, const ConnectionEnds& connection) {
  const uint16_t port = connection.peer_port;
  bool guarded = local.guarded_ports.with(
      [port](const std::set<uint16_t>& ports) { return ports.contains(port); });
  // Ports that no server of ours was started on pass without a check.
  if (!guarded) return {};
  auto local_end = socket_address(connection.local_ip, connection.local_port);
  auto peer_end = socket_address(connection.peer_ip, port);
  pid_t pid = running_server(local);
  // All must hold: the port is the held server's current one, the server runs, both ends parse,
  // and the far end is a socket of the server's process tree. A port of an earlier server fails
  // the first test.
  if (local.port.get() == port && pid > 0 && local_end && peer_end &&
      connection_owner({*local_end, *peer_end}, pid) == PortOwner::ours)
    return {};
  return error(STOPPED_RUNNING_TEXT);
}

namespace {

void let_go(Local& local, std::shared_ptr<ServerProcess> child) {
  if (!child) return;
  // This drops only this reference; another shared_ptr copy, such as the `server` argument of
  // `stop_this_computer_if_held`, keeps the handle alive until it goes too.
  child.reset();  // outside the lock: the handle's end kills the process
  // The record is taken out under its lock; a failed removal is ignored through ec.
  if (auto record = local.record.exchange(std::nullopt)) {
    std::error_code ec;
    std::filesystem::remove(*record, ec);
  }
}

}  // namespace

void stop_this_computer(Local& local) { let_go(local, local.child.exchange(nullptr)); }

bool stop_this_computer_if_held(Local& local, const std::shared_ptr<ServerProcess>& server) {
  std::shared_ptr<ServerProcess> child =
      local.child.with([&](std::shared_ptr<ServerProcess>& held) -> std::shared_ptr<ServerProcess> {
        // A null `server` never matches, even when nothing is held.
        if (!server || held != server) return nullptr;
        return std::exchange(held, nullptr);
      });
  bool stopped = child != nullptr;
  let_go(local, std::move(child));
  return stopped;
}

}  // namespace norv
