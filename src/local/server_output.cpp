#include "local/server_output.h"

#include <cerrno>
#include <unistd.h>

#include <glib.h>

#include "base/log.h"
#include "shell/main_thread.h"

namespace norv {

std::vector<std::string> OutputLines::feed(std::string_view block) {
  std::vector<std::string> lines;
  pending_.append(block);
  size_t start = 0;
  for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = pending_.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  pending_.erase(0, start);
  return lines;
}

std::optional<std::string> OutputLines::finish() {
  if (pending_.empty()) return std::nullopt;
  std::string line = std::move(pending_);
  pending_.clear();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool is_loggable_line(std::string_view line) {
  return g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr);
}

void log_server_output(int fd) {
  spawn_task("this computer log", [fd] {
    OutputLines lines;
    char block[8192];
    for (;;) {
      ssize_t got = read(fd, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      std::vector<std::string> ready;
      if (got > 0) {
        ready = lines.feed(std::string_view(block, static_cast<size_t>(got)));
      } else if (got == 0) {
        if (auto last = lines.finish()) ready.push_back(*last);
      }
      for (const std::string& line : ready) {
        if (!is_loggable_line(line)) {
          close(fd);
          return;
        }
        log_line("this computer", line);
      }
      if (got <= 0) break;
    }
    close(fd);
  });
}

}  // namespace norv
