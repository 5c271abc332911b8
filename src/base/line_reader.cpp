#include "base/line_reader.h"

#include <unistd.h>

#include <cerrno>

#include <glib.h>

namespace norv {
namespace {

bool hand_over(std::string_view line, const std::function<void(std::string_view)>& on_line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) return false;
  on_line(line);
  return true;
}

}  // namespace

bool LineSplitter::feed(std::string_view block,
                        const std::function<void(std::string_view)>& on_line) {
  size_t start = 0;
  for (size_t newline; (newline = block.find('\n', start)) != std::string_view::npos;
       start = newline + 1) {
    std::string_view piece = block.substr(start, newline - start);
    bool ok;
    if (pending_.empty()) {
      ok = hand_over(piece, on_line);
    } else {
      pending_.append(piece);
      ok = hand_over(pending_, on_line);
      pending_.clear();
    }
    if (!ok) return false;
  }
  pending_.append(block.substr(start));
  return true;
}

bool LineSplitter::finish(const std::function<void(std::string_view)>& on_line) {
  if (pending_.empty()) return true;
  // The last piece is a line unchanged: no "\r" is taken from it.
  std::string last = std::move(pending_);
  pending_.clear();
  if (!g_utf8_validate(last.data(), static_cast<gssize>(last.size()), nullptr)) return false;
  on_line(last);
  return true;
}

void read_lines(int fd, const std::function<void(std::string_view line)>& on_line) {
  LineSplitter splitter;
  char block[8192];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      splitter.finish(on_line);
      break;
    }
    if (!splitter.feed(std::string_view(block, static_cast<size_t>(n)), on_line)) break;
  }
  close(fd);
}

}  // namespace norv
