#include "agent/agent_lines.h"

namespace norv {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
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

}  // namespace norv
