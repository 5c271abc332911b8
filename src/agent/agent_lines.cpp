/*
 * Sorts agent output lines by their leading prefix and keeps the bounded lending log: an oversized
 * line is cut first, then the oldest lines go until both the line count and the byte total fit.
 */
#include "agent/agent_lines.h"

#include "base/line_reader.h"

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

void AgentLog::append(std::string line) {
  if (line.size() > max_bytes_) {
    // cut_at_character gives at most max_bytes_ bytes, so this line alone fits the byte bound and
    // the loop below stops before reaching it.
    line.resize(cut_at_character(line, max_bytes_).size());
    line.shrink_to_fit();
  }
  bytes_ += line.size();
  lines_.push_back(std::move(line));
  while (lines_.size() > max_lines_ || bytes_ > max_bytes_) {
    bytes_ -= lines_.front().size();
    lines_.pop_front();
  }
}

void append_agent_log(AgentLog& log, std::string line) { log.append(std::move(line)); }

std::vector<std::string> newest_lines(const AgentLog& log, size_t count) {
  const std::deque<std::string>& lines = log.lines();
  // With 200 lines and count 30, skip is 170; with fewer lines than count, all of them are
  // returned.
  size_t skip = lines.size() > count ? lines.size() - count : 0;
  return {lines.begin() + static_cast<std::ptrdiff_t>(skip), lines.end()};
}

}  // namespace norv
