// Processes a test started (or that its code under test started), killed by pid at the
// end of the scope whatever the outcome, so that a failing test leaves nothing running.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <vector>

namespace norv::testing {

class KilledAtScopeEnd {
 public:
  KilledAtScopeEnd() = default;
  KilledAtScopeEnd(const KilledAtScopeEnd&) = delete;
  KilledAtScopeEnd& operator=(const KilledAtScopeEnd&) = delete;
  ~KilledAtScopeEnd() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
  }
  // Returns `pid`, for use in place.
  pid_t add(pid_t pid) {
    if (pid > 0) pids_.push_back(pid);
    return pid;
  }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace norv::testing
