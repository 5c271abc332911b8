#include "agent/agent_lines.h"

#include <glib.h>

namespace norv {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool valid_utf8(std::string_view text) {
  return g_utf8_validate_len(text.data(), static_cast<gsize>(text.size()), nullptr);
}

}  // namespace

AgentLine classify_agent_line(std::string_view line) {
  constexpr std::string_view screen = "@screen ";
  if (starts_with(line, screen)) return {AgentLineKind::screen, line.substr(screen.size())};
  if (starts_with(line, "Connected to")) return {AgentLineKind::connected, {}};
  if (starts_with(line, "Disconnected") || starts_with(line, "The server doesn't know"))
    return {AgentLineKind::disconnected, {}};
  return {AgentLineKind::ordinary, {}};
}

void append_agent_log(std::deque<std::string>& log, std::string line) {
  log.push_back(std::move(line));
  while (log.size() > AGENT_LOG_LIMIT) log.pop_front();
}

std::vector<std::string> newest_lines(const std::deque<std::string>& log, size_t count) {
  size_t skip = log.size() > count ? log.size() - count : 0;
  return {log.begin() + static_cast<std::ptrdiff_t>(skip), log.end()};
}

bool LineSplitter::feed(std::string_view bytes, const std::function<void(std::string)>& on_line) {
  size_t start = 0;
  for (size_t nl = bytes.find('\n'); nl != std::string_view::npos; nl = bytes.find('\n', start)) {
    std::string line = std::move(pending_);
    pending_.clear();
    line.append(bytes.substr(start, nl - start));
    start = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!valid_utf8(line)) return false;
    on_line(std::move(line));
  }
  pending_.append(bytes.substr(start));
  return true;
}

bool LineSplitter::finish(const std::function<void(std::string)>& on_line) {
  if (pending_.empty()) return true;
  std::string line = std::move(pending_);
  pending_.clear();
  if (!valid_utf8(line)) return false;
  on_line(std::move(line));
  return true;
}

}  // namespace norv
