#include "local/local_state.h"

#include "local/port_owner.h"

namespace norv {

bool ServerProcess::ended() {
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
    ++generation_;
  }
  ended_.notify_all();
}

bool Launch::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::optional<Status> Launch::join(uint64_t place_choices) {
  std::unique_lock lock(mutex_);
  if (!running_ || began_at_ != place_choices) return std::nullopt;
  uint64_t generation = generation_;
  ended_.wait(lock, [&] { return generation_ != generation; });
  return outcome_;
}

bool this_computer_running(Local& local) {
  return local.child.with(
      [](const std::shared_ptr<ServerProcess>& child) { return child != nullptr; });
}

bool this_computer_serves(Local& local, uint16_t port) {
  pid_t pid = local.child.with([](const std::shared_ptr<ServerProcess>& held) -> pid_t {
    return held && !held->ended() ? held->process.pid() : -1;
  });
  return pid > 0 && loopback_port_owner(port, pid) == PortOwner::ours;
}

void stop_this_computer(Local& local) {
  std::shared_ptr<ServerProcess> child = local.child.exchange(nullptr);
  if (!child) return;
  child.reset();  // outside the lock: the handle's end kills the process
  if (auto record = local.record.exchange(std::nullopt)) {
    std::error_code ec;
    std::filesystem::remove(*record, ec);
  }
}

}  // namespace norv
