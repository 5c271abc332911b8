// Whether a process still runs, for tests that watch children end. A zombie counts as gone:
// it has ended and only waits for its parent to collect it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/atomic_file.h"

namespace norv::testing {

inline bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  // Read without streams: a process that ends while it is read fails the read (ESRCH), which
  // a stream would throw.
  std::string text = read_whole_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Whether `pid` has ended within `limit` (looked at every 5 ms).
inline bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit;;) {
    if (!process_alive(pid)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace norv::testing
