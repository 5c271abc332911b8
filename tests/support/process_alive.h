// Whether a process still runs, for tests that watch children end. A zombie counts as gone:
// it has ended and only waits for its parent to collect it.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>

namespace norv::testing {

inline bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

}  // namespace norv::testing
