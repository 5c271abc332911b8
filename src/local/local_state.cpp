#include "local/local_state.h"

namespace norv {

bool ServerProcess::ended() {
  if (!seen_ended && process.try_wait()) seen_ended = true;
  return seen_ended;
}

bool this_computer_running(Local& local) {
  return local.child.with([](const std::shared_ptr<ServerProcess>& child) { return child != nullptr; });
}

void stop_this_computer(Local& local) {
  std::shared_ptr<ServerProcess> child = local.child.exchange(nullptr);
  child.reset();  // outside the lock: the handle's end kills the process
}

}  // namespace norv
