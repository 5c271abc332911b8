// The agent's output lines, as pure rules: what a line's prefix means, and the bounded log
// of the lines shown as the lending activity.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

enum class AgentLineKind {
  screen,        // "@screen " and a screen state: not logged
  connected,     // "Connected to…": logged
  disconnected,  // "Disconnected…" or "The server doesn't know…": logged
  ordinary,      // logged
};

struct AgentLine {
  AgentLineKind kind;
  std::string_view rest;  // for `screen`: the text after the prefix (maybe empty)
};

// Prefixes are compared byte for byte, case-sensitive, at the start of the line.
AgentLine classify_agent_line(std::string_view line);

// The lending log keeps the newest 200 lines, and at most 2 MiB of them in all (a line of
// output may hold 1 MiB); the lend page sees the newest 30.
inline constexpr size_t AGENT_LOG_LIMIT = 200;
inline constexpr size_t AGENT_LOG_BYTES = 2 * 1024 * 1024;
inline constexpr size_t AGENT_LOG_SHOWN = 30;

// The newest lines within both bounds: the oldest go first. A line longer than the byte
// bound on its own is kept, cut at a character boundary at most that many bytes in, so the
// newest line always shows.
class AgentLog {
 public:
  explicit AgentLog(size_t max_lines = AGENT_LOG_LIMIT, size_t max_bytes = AGENT_LOG_BYTES)
      : max_lines_(max_lines), max_bytes_(max_bytes) {}
  void append(std::string line);
  const std::deque<std::string>& lines() const { return lines_; }
  size_t bytes() const { return bytes_; }

 private:
  size_t max_lines_;
  size_t max_bytes_;
  std::deque<std::string> lines_;
  size_t bytes_ = 0;  // of all lines together
};

void append_agent_log(AgentLog& log, std::string line);
std::vector<std::string> newest_lines(const AgentLog& log, size_t count);

}  // namespace norv
