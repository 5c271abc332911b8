#include "base/log.h"

#include <cstdio>
#include <string>

namespace norv {

void log_line(std::string_view area, std::string_view message) {
  // One write per line so lines from different threads never interleave.
  std::string line;
  line.reserve(area.size() + message.size() + 10);
  line.append("[norv] ").append(area).append(": ").append(message).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace norv
