#include "local/local_state.h"

namespace norv {

bool this_computer_running(Local& local) {
  return local.child.with([](const std::shared_ptr<ServerChild>& child) { return child != nullptr; });
}

void stop_this_computer(Local& local) {
  std::shared_ptr<ServerChild> child = local.child.exchange(nullptr);
  child.reset();  // outside the lock: the handle's end kills the process
}

}  // namespace norv
